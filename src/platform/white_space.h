#pragma once
// White space as a script engine's trim() and \s know it: tab to carriage return, space, U+00A0,
// U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000 and the byte order mark U+FEFF,
// in UTF-8. Models, chat windows and browsers all hand such text over.
#include <cstddef>
#include <string_view>

namespace reelwright::platform {

// The length of the white-space character that starts at pos, or 0.
std::size_t whiteSpaceAt(std::string_view text, std::size_t pos);
// The length of the white-space character that ends at end (exclusive), or 0.
std::size_t whiteSpaceBefore(std::string_view text, std::size_t end);
std::string_view trimWhiteSpaceLeft(std::string_view text);
std::string_view trimWhiteSpace(std::string_view text);

}  // namespace reelwright::platform
