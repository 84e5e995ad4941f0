#pragma once
// SHA-256 of media, which come by the hundred megabytes with a library archive: computed with the
// processor's own instructions where it has them.
#include <array>
#include <cstddef>
#include <initializer_list>
#include <string_view>

namespace reelwright::platform {

inline constexpr std::size_t SHA256_BYTES = 32;

// The digest of the parts one after the other.
std::array<unsigned char, SHA256_BYTES> sha256(std::initializer_list<std::string_view> parts);

}  // namespace reelwright::platform
