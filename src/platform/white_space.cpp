/*
 * Recognises the white-space characters listed in the header in UTF-8 text and trims them.
 * whiteSpaceAt matches one character by its exact bytes. whiteSpaceBefore finds a character ending
 * at a position by trying each possible width. The two trims repeat those steps from each end.
 */
#include "platform/white_space.h"

namespace reelwright::platform {

// Returns a byte length (1, 2 or 3) rather than a flag so callers can step past a whole multi-byte
// character; a position at or past the end yields 0.
std::size_t whiteSpaceAt(std::string_view text, std::size_t pos) {
    if (pos >= text.size()) return 0;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    // left counts the bytes from pos on, and each multi-byte test checks it first so no byte past
    // the end is read.
    const std::size_t left = text.size() - pos;
    const unsigned char c = byte(pos);
    if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
    if (c == 0xc2 && left >= 2 && byte(pos + 1) == 0xa0) return 2;                            // U+00A0
    // Every match below is three bytes long, so with fewer than three bytes left nothing can
    // match; for example a lone trailing 0xe3 returns 0.
    if (left < 3) return 0;
    const unsigned char b1 = byte(pos + 1), b2 = byte(pos + 2);
    if (c == 0xe1 && b1 == 0x9a && b2 == 0x80) return 3;                                      // U+1680
    if (c == 0xe2 && b1 == 0x80 && ((b2 >= 0x80 && b2 <= 0x8a) || b2 == 0xa8 || b2 == 0xa9 || b2 == 0xaf)) return 3;
    if (c == 0xe2 && b1 == 0x81 && b2 == 0x9f) return 3;                                      // U+205F
    if (c == 0xe3 && b1 == 0x80 && b2 == 0x80) return 3;                                      // U+3000
    if (c == 0xef && b1 == 0xbb && b2 == 0xbf) return 3;                                      // U+FEFF
    return 0;
}

// Tries widths 1, 2 and 3 and takes the first whose character starts width bytes back and is
// exactly that long; width <= end keeps the start from going below zero. For example "a\xc2\xa0"
// with end 3: width 1 sees 0xa0 (no match), width 2 sees 0xc2 0xa0 and returns 2.
std::size_t whiteSpaceBefore(std::string_view text, std::size_t end) {
    for (std::size_t width = 1; width <= 3 && width <= end; ++width)
        if (whiteSpaceAt(text, end - width) == width) return width;
    return 0;
}

std::string_view trimWhiteSpaceLeft(std::string_view text) {
    // n is set inside the condition, so a zero match ends the loop, and each pass removes one
    // whole character.
    for (std::size_t n; !text.empty() && (n = whiteSpaceAt(text, 0)) > 0;) text.remove_prefix(n);
    return text;
}

std::string_view trimWhiteSpace(std::string_view text) {
    text = trimWhiteSpaceLeft(text);
    for (std::size_t n; !text.empty() && (n = whiteSpaceBefore(text, text.size())) > 0;) text.remove_suffix(n);
    return text;
}

}  // namespace reelwright::platform
