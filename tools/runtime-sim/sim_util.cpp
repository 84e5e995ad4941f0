/*
 * Shared helpers with no state outside an Rng's own counter: an FNV-1a hash and hex formatter that
 * turn inputs into stable seeds and ids, the splitmix64 step behind Rng, base64 with data URL
 * parsing, and byte-wise text routines. Case folding and whitespace tests are ASCII-only, and only
 * shorten pays attention to UTF-8.
 */
#include "sim_util.h"

#include <algorithm>
#include <cctype>

namespace reelwright::sim {

// Each byte is XORed in and the sum multiplied by the 64-bit FNV prime, wrapping mod 2^64. Passing
// an earlier hash as `seed` chains inputs. Empty input returns the seed.
std::uint64_t hashBytes(std::string_view bytes, std::uint64_t seed) {
    std::uint64_t h = seed;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 1099511628211ULL;
    }
    return h;
}

// Fills from the right, one nibble per digit, so short values are zero-padded and bits beyond
// `digits` are dropped: hexOf(255, 4) gives "00ff".
std::string hexOf(std::uint64_t value, int digits) {
    static const char* hex = "0123456789abcdef";
    std::string out(static_cast<std::size_t>(digits), '0');
    for (int i = digits - 1; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = hex[value & 15];
        value >>= 4;
    }
    return out;
}

// Adds the splitmix64 increment, then mixes the new state. Each call advances the state once, so
// the sequence depends only on the seed and the call count.
std::uint64_t Rng::next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

namespace {
const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Also takes the URL-safe '-' and '_' as 62 and 63. Any other byte gives -1, which fails the
// decode.
int decodeChar(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+' || c == '-') return 62;
    if (c == '/' || c == '_') return 63;
    return -1;
}
}  // namespace

std::string base64Encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        std::uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) |
                          (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // One or two leftover bytes are zero-padded and end in '=': "Ma" gives "TWE=", "M" gives
    // "TQ==".
    if (i < bytes.size()) {
        std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::optional<std::string> base64Decode(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t acc = 0;
    int bits = 0;
    // Bits gather six at a time; once eight are ready the top byte is emitted. Stops at the first
    // '=', skips spaces and line breaks, and drops any partial byte left over.
    for (char c : text) {
        if (c == '=' ) break;
        if (c == '\n' || c == '\r' || c == ' ') continue;
        int d = decodeChar(c);
        if (d < 0) return std::nullopt;
        acc = (acc << 6) | static_cast<std::uint32_t>(d);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    return out;
}

std::optional<DataUrl> parseDataUrl(std::string_view text) {
    if (!startsWith(toLower(text.substr(0, 5)), "data:")) return std::nullopt;
    auto comma = text.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    std::string meta(text.substr(5, comma - 5));
    // The seven characters of ";base64" are cut off to leave the media type:
    // "data:image/png;base64,..." yields "image/png". A bad payload fails the whole URL.
    if (!endsWith(toLower(meta), ";base64")) return std::nullopt;
    auto bytes = base64Decode(text.substr(comma + 1));
    if (!bytes) return std::nullopt;
    return DataUrl{meta.substr(0, meta.size() - 7), std::move(*bytes)};
}

std::string toLower(std::string_view text) {
    std::string out(text);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string trim(std::string_view text) {
    std::size_t b = 0, e = text.size();
    while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
    return std::string(text.substr(b, e - b));
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool containsInsensitive(std::string_view text, std::string_view needle) {
    return toLower(text).find(toLower(needle)) != std::string::npos;
}

std::vector<std::string> splitLines(std::string_view text) { return splitOn(text, '\n'); }

// Empty pieces are kept: "a,,b" gives three parts, a trailing separator adds an empty one, and
// empty text gives one empty string.
std::vector<std::string> splitOn(std::string_view text, char separator) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        auto pos = text.find(separator, start);
        if (pos == std::string_view::npos) {
            out.emplace_back(text.substr(start));
            return out;
        }
        out.emplace_back(text.substr(start, pos - start));
        start = pos + 1;
    }
}

// Cuts at the last space at or before maxChars unless it lies in the first half. With maxChars 10,
// "hello wonderful world" cuts at 5 and gives "hello...".
std::string shorten(std::string_view text, std::size_t maxChars) {
    std::string t = trim(text);
    if (t.size() <= maxChars) return t;
    std::size_t cut = t.rfind(' ', maxChars);
    if (cut == std::string::npos || cut < maxChars / 2) cut = maxChars;
    // Never split a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>(t[cut]) & 0xC0) == 0x80) --cut;
    return trim(t.substr(0, cut)) + "...";
}

std::string capitalise(std::string text) {
    if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    return text;
}

std::string withArticle(std::string_view phrase) {
    const bool vowel = !phrase.empty() && std::string_view("aeiouAEIOU").find(phrase.front()) != std::string_view::npos;
    return std::string(vowel ? "an " : "a ") + std::string(phrase);
}

}  // namespace reelwright::sim
