#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace reelwright::runtime {

// UTF-8 to UTF-16 code units; a malformed byte becomes U+FFFD, as a text decoder would.
std::u16string toUtf16(std::string_view utf8);

// The first `count` UTF-16 code units of a UTF-8 text, never splitting a surrogate pair.
std::string firstCodeUnits(std::string_view utf8, std::size_t count);

// FNV-1a (32 bits) over the UTF-16 code units: "<length in base 36>-<hash in hex>".
std::string fingerprint(std::string_view utf8);

}  // namespace reelwright::runtime
