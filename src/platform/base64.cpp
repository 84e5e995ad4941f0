/*
 * Encodes and strictly decodes standard base64 and reads data URLs. Encoding writes groups of four
 * characters with "=" padding. Decoding checks length, alphabet, padding position and zero padding
 * bits, so each byte string has exactly one accepted text. Data URLs are split at the first comma,
 * their header is read for a ";base64" marker and a media type, and the payload is decoded as
 * base64 or by percent escapes.
 */
#include "platform/base64.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "platform/text_case.h"

namespace reelwright::platform {

namespace {

constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> makeDecodeTable() {
    std::array<std::int8_t, 256> table{};
    // Every byte outside the alphabet, "=" included, maps to -1 so a single sign test rejects it.
    for (auto& entry : table) entry = -1;
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(ALPHABET[i])] = static_cast<std::int8_t>(i);
    return table;
}

constexpr auto DECODE = makeDecodeTable();

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // An escape needs two characters after "%": "a%2" at the end throws, while "a%20b" decodes
        // to "a b".
        if (i + 2 >= text.size()) throw Base64Error("Malformed percent escape in data URL");
        int high = hexValue(text[i + 1]);
        int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0) throw Base64Error("Malformed percent escape in data URL");
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return out;
}

// Splits "data:<header>,<payload>"; throws when the text is not one.
std::pair<std::string_view, std::string_view> splitDataUrl(std::string_view text) {
    if (!startsWithNoCase(text, "data:")) throw Base64Error("Not a data URL");
    std::size_t comma = text.find(',');
    if (comma == std::string_view::npos) throw Base64Error("Data URL without a comma");
    // The header starts at offset 5, just past "data:", and the payload is everything after the
    // first comma.
    return {text.substr(5, comma - 5), text.substr(comma + 1)};
}

// On a match the ";base64" suffix is removed from the caller's header, so the media type is read
// without it; the match ignores case.
bool headerIsBase64(std::string_view& header) {
    constexpr std::string_view marker = ";base64";
    if (header.size() >= marker.size() &&
        startsWithNoCase(header.substr(header.size() - marker.size()), marker)) {
        header.remove_suffix(marker.size());
        return true;
    }
    return false;
}

}  // namespace

void base64EncodeTo(std::string_view bytes, std::string& out) {
    // Every started group of three bytes takes four characters, so 4 bytes need 8.
    out.resize((bytes.size() + 2) / 3 * 4);
    char* to = out.data();
    const auto* from = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3, to += 4) {
        std::uint32_t n = (from[i] << 16) | (from[i + 1] << 8) | from[i + 2];
        to[0] = ALPHABET[(n >> 18) & 63];
        to[1] = ALPHABET[(n >> 12) & 63];
        to[2] = ALPHABET[(n >> 6) & 63];
        to[3] = ALPHABET[n & 63];
    }
    std::size_t rest = bytes.size() - i;
    if (rest == 0) return;
    // A leftover of one byte gives two characters and "=="; two bytes give three characters and
    // "=".
    std::uint32_t n = (from[i] << 16) | (rest == 2 ? from[i + 1] << 8 : 0);
    to[0] = ALPHABET[(n >> 18) & 63];
    to[1] = ALPHABET[(n >> 12) & 63];
    to[2] = rest == 2 ? ALPHABET[(n >> 6) & 63] : '=';
    to[3] = '=';
}

std::string base64Encode(std::string_view bytes) {
    std::string out;
    base64EncodeTo(bytes, out);
    return out;
}

namespace {

// Decodes the text into `to` (nothing is written when it is null), checking all of it: the
// standard alphabet, padding only at the end, zero bits under the padding, so every byte string
// has exactly one encoding. Returns the decoded size; throws Base64Error.
std::size_t decodeChecked(std::string_view text, char* to) {
    if (text.size() % 4 != 0) throw Base64Error("Base64 text has a length that is not a multiple of 4");
    if (text.empty()) return 0;
    const auto* from = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t last = text.size() - 4;
    std::size_t i = 0;
    // Every group but the last must be free of padding; an "=" there reads as -1 and throws.
    for (; i < last; i += 4) {
        const int a = DECODE[from[i]], b = DECODE[from[i + 1]], c = DECODE[from[i + 2]], d = DECODE[from[i + 3]];
        if ((a | b | c | d) < 0) throw Base64Error("Base64 text contains a character outside the alphabet");
        if (to) {
            const auto n = static_cast<std::uint32_t>((a << 18) | (b << 12) | (c << 6) | d);
            to[0] = static_cast<char>(n >> 16);
            to[1] = static_cast<char>(n >> 8);
            to[2] = static_cast<char>(n);
            to += 3;
        }
    }
    // Only a final "=" counts as padding; "A=B=" is taken as padding 1, and its "=" at the second
    // position then fails the alphabet check.
    const int padding = from[i + 3] != '=' ? 0 : from[i + 2] == '=' ? 2 : 1;
    std::uint32_t n = 0;
    for (int k = 0; k < 4; ++k) {
        std::int8_t value = 0;
        if (k < 4 - padding) {
            value = DECODE[from[i + k]];
            if (value < 0) throw Base64Error("Base64 text contains a character outside the alphabet");
        }
        // Padded positions add zero bits, so n always holds four sextets.
        n = (n << 6) | static_cast<std::uint32_t>(value);
    }
    // The bits under padding must be zero: "QQ==" passes, but "QR==" leaves 0x1000 in the low 16
    // bits and throws.
    if ((padding == 1 && (n & 0xFF) != 0) || (padding == 2 && (n & 0xFFFF) != 0)) {
        throw Base64Error("Base64 text has non-zero padding bits");
    }
    if (to) {
        to[0] = static_cast<char>((n >> 16) & 0xFF);
        if (padding < 2) to[1] = static_cast<char>((n >> 8) & 0xFF);
        if (padding < 1) to[2] = static_cast<char>(n & 0xFF);
    }
    // Each group of four yields three bytes minus the padding count, so "QQ==" decodes to one
    // byte.
    return text.size() / 4 * 3 - static_cast<std::size_t>(padding);
}

}  // namespace

std::string base64Decode(std::string_view text) {
    // The buffer is sized for the unpadded maximum and shrunk to the real decoded length.
    std::string out(text.size() / 4 * 3, '\0');
    out.resize(decodeChecked(text, out.data()));
    return out;
}

std::string base64DecodePrefix(std::string_view text, std::size_t count) {
    // The whole text is validated first, so a bad tail throws even when only a prefix is wanted.
    decodeChecked(text, nullptr);
    // Whole groups of four cover the prefix; the text is known good, so a cut of it decodes too.
    const std::size_t groups = std::min(text.size() / 4, (count + 2) / 3);
    std::string out = base64Decode(text.substr(0, groups * 4));
    if (out.size() > count) out.resize(count);
    return out;
}

std::string makeDataUrl(std::string_view mediaType, std::string_view bytes) {
    std::string out = "data:";
    out.append(mediaType).append(";base64,").append(base64Encode(bytes));
    return out;
}

// Only the "data:" prefix and a comma are checked; the header and payload are not.
bool isDataUrl(std::string_view text) {
    try {
        splitDataUrl(text);
        return true;
    } catch (const Base64Error&) {
        return false;
    }
}

DataUrlHead parseDataUrlHead(std::string_view text) {
    auto [header, payload] = splitDataUrl(text);
    DataUrlHead head;
    head.base64 = headerIsBase64(header);
    head.payload = payload;
    // An empty header means "text/plain;charset=US-ASCII".
    if (header.empty()) {
        head.mediaType = "text/plain;charset=US-ASCII";
    } else if (header.front() == ';') {
        head.mediaType = "text/plain";
        head.mediaType.append(header);
    } else {
        // Any other media type must contain a "/", so "data:image,..." throws.
        if (header.find('/') == std::string_view::npos) throw Base64Error("Data URL media type lacks a subtype");
        head.mediaType = std::string(header);
    }
    return head;
}

DataUrl parseDataUrl(std::string_view text) {
    DataUrlHead head = parseDataUrlHead(text);
    DataUrl result;
    result.mediaType = std::move(head.mediaType);
    result.base64 = head.base64;
    if (result.base64) {
        // Padding and alphabet are checked strictly; percent escapes are not expected in base64 data.
        result.data = base64Decode(head.payload);
    } else {
        result.data = percentDecode(head.payload);
    }
    return result;
}

}  // namespace reelwright::platform
