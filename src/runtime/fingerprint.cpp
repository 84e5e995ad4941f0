/*
 * Decodes UTF-8 by hand into code points, turning anything malformed into U+FFFD one byte at a
 * time. On that decoding it builds a UTF-16 conversion with surrogate pairs above U+FFFF, a prefix
 * cut by UTF-16 unit count, and a fingerprint. The fingerprint is the unit count in base 36, a
 * dash, then a 32-bit FNV-1a hash of the units in hex.
 */
#include "runtime/fingerprint.h"

#include <cstdint>

namespace reelwright::runtime {
namespace {

// Decodes one code point at `i`; advances `i`. Malformed input gives U+FFFD and one byte.
std::uint32_t nextCodePoint(std::string_view s, std::size_t& i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
        ++i;
        return c;
    }
    // The lead byte decides the length: 110xxxxx adds one continuation byte, 1110xxxx two and
    // 11110xxx three; a stray continuation byte or a byte of F8 and up is malformed.
    int extra = (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
    // `>=` rejects a sequence whose last byte would fall past the end.
    if (extra < 0 || i + static_cast<std::size_t>(extra) >= s.size()) {
        ++i;
        return 0xFFFD;
    }
    // 0x3F >> extra keeps the payload bits of the lead byte: 5 for two-byte sequences, 4 for three
    // and 3 for four.
    std::uint32_t cp = c & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
        auto d = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
        if ((d & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (d & 0x3F);
    }
    static const std::uint32_t minimum[] = {0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms (C0 80 decodes to 0, below 0x80), values past U+10FFFF and surrogate
    // code points.
    if (cp < minimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return 0xFFFD;
    }
    i += static_cast<std::size_t>(extra) + 1;
    return cp;
}

}  // namespace

std::u16string toUtf16(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        std::uint32_t cp = nextCodePoint(utf8, i);
        // For example, U+1F600 becomes 0xF600 after the subtraction, giving the units D83D and
        // DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::string firstCodeUnits(std::string_view utf8, std::size_t count) {
    std::size_t units = 0;
    std::size_t i = 0;
    while (i < utf8.size()) {
        std::size_t before = i;
        std::uint32_t cp = nextCodePoint(utf8, i);
        std::size_t width = cp >= 0x10000 ? 2 : 1;
        // Stops before a character that would overrun count, so a surrogate pair is never split
        // and the cut lands on a UTF-8 boundary; each malformed byte counts as one unit.
        if (units + width > count) return std::string(utf8.substr(0, before));
        units += width;
    }
    return std::string(utf8);
}

std::string fingerprint(std::string_view utf8) {
    // FNV-1a over the UTF-16 code units, using the 32-bit offset basis and prime, one unit per
    // step.
    std::uint32_t hash = 2166136261u;
    std::u16string units = toUtf16(utf8);
    for (char16_t unit : units) {
        hash ^= static_cast<std::uint32_t>(unit);
        hash *= 16777619u;  // unsigned wrap-around is the modulo 2^32
    }
    static const char* digits = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string length;
    std::size_t n = units.size();
    // do/while so that a length of zero still writes one digit. For example, 40 units give "14"
    // (1×36+4).
    do {
        length.insert(length.begin(), digits[n % 36]);
        n /= 36;
    } while (n != 0);
    std::string hex;
    std::uint32_t h = hash;
    do {
        // Lowercase hex without leading zeros, so the hash part is 1 to 8 characters.
        hex.insert(hex.begin(), digits[h & 15]);
        h >>= 4;
    } while (h != 0);
    return length + "-" + hex;
}

}  // namespace reelwright::runtime
