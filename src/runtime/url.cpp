/*
 * Parses absolute URLs into scheme, host, port, path, query and fragment along the URL Standard's
 * basic parsing rules, and also provides encodeURIComponent and decodeURIComponent. parseUrl
 * strips control characters, reads the scheme, cuts off the fragment and then the query, splits
 * the authority into host and port, and finally builds the path with dot segments resolved. Hosts
 * go through parseHost: bracketed text goes to parseIpv6, hosts of non-special schemes are only
 * checked for forbidden characters, and special hosts are percent-decoded and lower-cased, then
 * rewritten as dotted IPv4 when their last label is numeric. Each component is percent-encoded
 * through encodeInto, with an extra set of characters chosen per component.
 */
#include "runtime/url.h"

#include <array>
#include <cstdint>
#include <vector>

namespace reelwright::runtime {
namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// -1 marks a non-hex character; parseIpv4Number also uses the value as a digit and checks it
// against its radix.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

const char* HEX = "0123456789ABCDEF";

// Upper-case hex, e.g. a space (0x20) becomes "%20".
void appendEscaped(std::string& out, unsigned char c) {
    out += '%';
    out += HEX[c >> 4];
    out += HEX[c & 15];
}

// Lenient byte-wise percent-decoding, as the URL Standard does for hosts.
std::string percentDecodeBytes(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A "%" without two hex digits after it stays literal: "%41" becomes "A", "%zz" stays
        // "%zz".
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Rejects truncated sequences, overlong forms, surrogates and values above U+10FFFF; e.g. C3 A9
// decodes to 0xE9 and passes, while C0 80 decodes to 0 in two bytes and fails as overlong.
bool validUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        int extra;
        std::uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + extra >= s.size()) return false;
        for (int k = 1; k <= extra; ++k) {
            auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        if ((extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) ||
            cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

// Reads up to eight 16-bit pieces from the unbracketed text. compress holds the piece index where
// "::" stood; afterwards the pieces read after it are moved to the end, and the gap they leave is
// zeros.
std::optional<std::string> parseIpv6(std::string_view input) {
    std::array<std::uint16_t, 8> address{};
    int pieceIndex = 0;
    int compress = -1;
    std::size_t p = 0;
    auto at = [&](std::size_t i) -> char { return i < input.size() ? input[i] : '\0'; };
    if (at(p) == ':') {
        if (at(p + 1) != ':') return std::nullopt;
        p += 2;
        compress = ++pieceIndex;
    }
    while (p < input.size()) {
        if (pieceIndex == 8) return std::nullopt;
        if (at(p) == ':') {
            if (compress != -1) return std::nullopt;
            ++p;
            compress = ++pieceIndex;
            continue;
        }
        std::uint32_t value = 0;
        int length = 0;
        // At most four hex digits per piece; a fifth leaves p on a hex digit and fails at the
        // final else.
        while (length < 4 && hexValue(at(p)) >= 0) {
            value = value * 16 + static_cast<std::uint32_t>(hexValue(at(p)));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            if (length == 0) return std::nullopt;
            p -= static_cast<std::size_t>(length);
            if (pieceIndex > 6) return std::nullopt;
            int numbersSeen = 0;
            while (p < input.size()) {
                int ipv4Piece = -1;
                if (numbersSeen > 0) {
                    if (at(p) == '.' && numbersSeen < 4) {
                        ++p;
                    } else {
                        return std::nullopt;
                    }
                }
                if (!isDigit(at(p))) return std::nullopt;
                while (isDigit(at(p))) {
                    int number = at(p) - '0';
                    if (ipv4Piece == -1) {
                        ipv4Piece = number;
                    } else if (ipv4Piece == 0) {
                        return std::nullopt;
                    } else {
                        ipv4Piece = ipv4Piece * 10 + number;
                    }
                    if (ipv4Piece > 255) return std::nullopt;
                    ++p;
                }
                address[pieceIndex] = static_cast<std::uint16_t>(address[pieceIndex] * 0x100 + ipv4Piece);
                ++numbersSeen;
                if (numbersSeen == 2 || numbersSeen == 4) ++pieceIndex;
            }
            if (numbersSeen != 4) return std::nullopt;
            break;
        } else if (at(p) == ':') {
            ++p;
            // A piece followed by a lone ":" at the end of the input fails.
            if (p >= input.size()) return std::nullopt;
        } else if (p < input.size()) {
            return std::nullopt;
        }
        address[pieceIndex] = static_cast<std::uint16_t>(value);
        ++pieceIndex;
    }
    if (compress != -1) {
        // For "1::2": piece 0 is 1, compress is 1, and 2 lands in piece 1, so pieceIndex is 2. The
        // one swap moves piece 1 to piece 7, giving 1:0:0:0:0:0:0:2.
        int swaps = pieceIndex - compress;
        pieceIndex = 7;
        while (pieceIndex != 0 && swaps > 0) {
            std::swap(address[pieceIndex], address[compress + swaps - 1]);
            --pieceIndex;
            --swaps;
        }
    } else if (pieceIndex != 8) {
        return std::nullopt;
    }
    // Serialise, compressing the first longest run of two or more zero pieces.
    int bestStart = -1, bestLen = 1;
    for (int i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && address[j] == 0) ++j;
        if (j - i > bestLen) {
            bestStart = i;
            bestLen = j - i;
        }
        i = j;
    }
    std::string out = "[";
    bool ignore0 = false;
    for (int i = 0; i < 8; ++i) {
        if (ignore0 && address[i] == 0) continue;
        ignore0 = false;
        if (bestStart == i) {
            // A run that does not start at piece 0 gets one ":", because the piece before it
            // already wrote its own; "1::2" comes back as "[1::2]".
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        // Lower-case hex without leading zeros, e.g. 0x00ab is written "ab".
        static const char* hex = "0123456789abcdef";
        std::string piece;
        std::uint16_t v = address[i];
        do {
            piece.insert(piece.begin(), hex[v & 15]);
            v >>= 4;
        } while (v != 0);
        out += piece;
        if (i != 7) out += ':';
    }
    return out + "]";
}

// One dotted part of an IPv4 host: decimal, 0x hex or 0 octal.
std::optional<std::uint64_t> parseIpv4Number(std::string_view part) {
    // "0x" alone and "0" give 0, and "08" fails because 8 is not an octal digit. The cap stops the
    // accumulator from growing without bound; a value above 32 bits that stays under the cap is
    // refused later in parseIpv4.
    if (part.empty()) return std::nullopt;
    int radix = 10;
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        part.remove_prefix(2);
        radix = 16;
    } else if (part.size() >= 2 && part[0] == '0') {
        part.remove_prefix(1);
        radix = 8;
    }
    if (part.empty()) return 0;
    std::uint64_t value = 0;
    for (char c : part) {
        int d = hexValue(c);
        if (d < 0 || d >= radix) return std::nullopt;
        value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
        if (value > 0xFFFFFFFFFFull) return std::nullopt;
    }
    return value;
}

// Empty parts are kept: "a..b." gives "a", "", "b", "".
std::vector<std::string_view> splitDots(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= s.size(); ++i) {
        if (i == s.size() || s[i] == '.') {
            parts.push_back(s.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

// Decides whether a special host is read as IPv4. It checks the last label, ignoring one trailing
// empty label: "example.com" gives false, while "example.0x1f" gives true and then fails in
// parseIpv4 on "example".
bool endsInNumber(std::string_view host) {
    auto parts = splitDots(host);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    std::string_view last = parts.back();
    if (!last.empty()) {
        bool allDigits = true;
        for (char c : last) allDigits = allDigits && isDigit(c);
        if (allDigits) return true;
    }
    return parseIpv4Number(last).has_value();
}

std::optional<std::string> parseIpv4(std::string_view host) {
    auto parts = splitDots(host);
    // A single trailing dot is allowed, so "1.2.3.4." reads as four parts.
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto n = parseIpv4Number(part);
        if (!n) return std::nullopt;
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return std::nullopt;
    // Every part but the last must fit in a byte, and the last fills the remaining bytes, e.g.
    // "1.65535" gives 1*256^3 + 65535, which is 1.0.255.255.
    std::uint64_t limit = 1;
    for (std::size_t i = 0; i < 5 - numbers.size(); ++i) limit *= 256;
    if (numbers.back() >= limit) return std::nullopt;
    std::uint64_t ipv4 = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        std::uint64_t factor = 1;
        for (std::size_t k = 0; k < 3 - i; ++k) factor *= 256;
        ipv4 += numbers[i] * factor;
    }
    return std::to_string((ipv4 >> 24) & 255) + "." + std::to_string((ipv4 >> 16) & 255) + "." +
           std::to_string((ipv4 >> 8) & 255) + "." + std::to_string(ipv4 & 255);
}

std::optional<std::string> parseHost(std::string_view input, bool special) {
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']') return std::nullopt;
        return parseIpv6(input.substr(1, input.size() - 2));
    }
    if (!special) {
        for (char c : input) {
            // The view length of 17 keeps the embedded NUL in the set. An opaque host is returned
            // as typed, neither decoded nor lower-cased.
            if (std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17).find(c) != std::string_view::npos)
                return std::nullopt;
        }
        return std::string(input);
    }
    std::string domain = percentDecodeBytes(input);
    if (domain.empty()) return std::nullopt;
    for (char& c : domain) {
        auto u = static_cast<unsigned char>(c);
        // Internationalised names need IDNA mapping, which runtime addresses never use.
        if (u >= 0x80 || u <= 0x20 || u == 0x7F) return std::nullopt;
        if (std::string_view("#%/:<>?@[\\]^|").find(c) != std::string_view::npos) return std::nullopt;
        c = lower(c);
    }
    if (endsInNumber(domain)) return parseIpv4(domain);
    return domain;
}

std::string defaultPort(const std::string& scheme) {
    if (scheme == "http" || scheme == "ws") return "80";
    if (scheme == "https" || scheme == "wss") return "443";
    if (scheme == "ftp") return "21";
    return "";
}

bool isSpecial(const std::string& scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
           scheme == "file";
}

void encodeInto(std::string& out, std::string_view text, std::string_view alsoEncode) {
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        // C0 controls, DEL and every non-ASCII byte are escaped byte by byte, along with the extra
        // set; an existing "%xx" is copied unchanged.
        if (c < 0x20 || c >= 0x7F || alsoEncode.find(ch) != std::string_view::npos) {
            appendEscaped(out, c);
        } else {
            out += ch;
        }
    }
}

bool isSingleDot(std::string_view s) {
    return s == "." || s == "%2e" || s == "%2E";
}

// Matches case-insensitively, so "%2E%2e" counts as "..".
bool isDoubleDot(std::string_view s) {
    if (s.size() < 2) return false;
    std::string l;
    for (char c : s) l += lower(c);
    return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// E.g. "/a/./b/../c" gives the pieces a, ., b, .., c and the path "/a/c", while ".." at the root
// changes nothing.
std::string normalisePath(std::string_view raw, bool special) {
    std::vector<std::string> segments;
    std::string segment;
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    // raw starts after the authority and is empty or begins with "/" (or "\" for special).
    if (!raw.empty()) raw.remove_prefix(1);
    for (std::size_t i = 0; i <= raw.size(); ++i) {
        if (i == raw.size() || raw[i] == '/' || (special && raw[i] == '\\')) {
            pieces.push_back(raw.substr(start, i - start));
            start = i + 1;
        }
    }
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        bool last = i + 1 == pieces.size();
        if (isDoubleDot(pieces[i])) {
            if (!segments.empty()) segments.pop_back();
            // A dot segment at the end keeps the trailing slash: "/a/b/.." gives "/a/".
            if (last) segments.emplace_back();
        } else if (isSingleDot(pieces[i])) {
            if (last) segments.emplace_back();
        } else {
            std::string encoded;
            encodeInto(encoded, pieces[i], " \"#<>?`{}");
            segments.push_back(encoded);
        }
    }
    std::string out;
    for (auto& s : segments) out += "/" + s;
    return out.empty() ? "/" : out;
}

}  // namespace

std::string ParsedUrl::origin() const {
    // "file" and every non-special scheme give "null".
    if (scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp") {
        return scheme + "://" + host + (port.empty() ? "" : ":" + port);
    }
    return "null";
}

std::optional<ParsedUrl> parseUrl(std::string_view text) {
    // Leading and trailing C0 controls and spaces go; tabs and newlines go everywhere.
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
    std::string input;
    for (char c : text)
        if (c != '\t' && c != '\n' && c != '\r') input += c;

    ParsedUrl url;
    std::size_t p = 0;
    if (input.empty() || !isAlpha(input[0])) return std::nullopt;
    while (p < input.size() && (isAlpha(input[p]) || isDigit(input[p]) || input[p] == '+' || input[p] == '-' ||
                                input[p] == '.'))
        url.scheme += lower(input[p++]);
    if (p >= input.size() || input[p] != ':') return std::nullopt;
    ++p;
    std::string_view rest = std::string_view(input).substr(p);

    // Fragment and query come off the end first.
    if (auto hash = rest.find('#'); hash != std::string_view::npos) {
        url.hasFragment = true;
        encodeInto(url.fragment, rest.substr(hash + 1), " \"<>`");
        rest = rest.substr(0, hash);
    }
    bool special = isSpecial(url.scheme);
    auto isSlash = [&](char c) { return c == '/' || (special && c == '\\'); };

    bool hasAuthority = false;
    if (special && url.scheme != "file") {
        while (!rest.empty() && isSlash(rest.front())) rest.remove_prefix(1);
        hasAuthority = true;
    } else if (rest.size() >= 2 && isSlash(rest[0]) && isSlash(rest[1])) {
        rest.remove_prefix(2);
        hasAuthority = true;
    }

    std::string_view pathAndQuery = rest;
    if (hasAuthority) {
        std::size_t end = 0;
        while (end < rest.size() && !isSlash(rest[end]) && rest[end] != '?') ++end;
        std::string_view authority = rest.substr(0, end);
        pathAndQuery = rest.substr(end);
        // User info up to the last "@" is dropped and not stored.
        if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
        std::string_view hostText = authority;
        std::string_view portText;
        bool hasPort = false;
        bool inBrackets = false;
        for (std::size_t i = 0; i < authority.size(); ++i) {
            if (authority[i] == '[') inBrackets = true;
            if (authority[i] == ']') inBrackets = false;
            // A colon inside brackets belongs to an IPv6 host, not to the port.
            if (authority[i] == ':' && !inBrackets) {
                hostText = authority.substr(0, i);
                portText = authority.substr(i + 1);
                hasPort = true;
                break;
            }
        }
        if (hostText.empty()) {
            if (special && url.scheme != "file") return std::nullopt;
            if (hasPort) return std::nullopt;
        } else {
            auto host = parseHost(hostText, special);
            if (!host) return std::nullopt;
            url.host = *host;
        }
        if (hasPort && !portText.empty()) {
            std::uint32_t port = 0;
            for (char c : portText) {
                if (!isDigit(c)) return std::nullopt;
                port = port * 10 + static_cast<std::uint32_t>(c - '0');
                if (port > 65535) return std::nullopt;
            }
            url.port = std::to_string(port);
            if (url.port == defaultPort(url.scheme)) url.port.clear();
        }
    }

    std::string_view pathText = pathAndQuery;
    if (auto q = pathAndQuery.find('?'); q != std::string_view::npos) {
        pathText = pathAndQuery.substr(0, q);
        encodeInto(url.query, pathAndQuery.substr(q + 1), special ? " \"#<>'" : " \"#<>");
    }
    if (special || (!pathText.empty() && pathText.front() == '/')) {
        if (!pathText.empty() && !isSlash(pathText.front())) {
            url.path = normalisePath("/" + std::string(pathText), special);
        } else if (pathText.empty() && !special) {
            url.path.clear();
        } else {
            url.path = normalisePath(pathText, special);
        }
    } else {
        // An opaque path escapes only controls and non-ASCII bytes.
        encodeInto(url.path, pathText, "");
    }
    return url;
}

// Escapes byte by byte, so UTF-8 input gives one escape per byte, e.g. "a b/é" becomes
// "a%20b%2F%C3%A9".
std::string encodeUriComponent(std::string_view text) {
    std::string out;
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (isAlpha(ch) || isDigit(ch) || std::string_view("-_.!~*'()").find(ch) != std::string_view::npos) {
            out += ch;
        } else {
            appendEscaped(out, c);
        }
    }
    return out;
}

std::optional<std::string> decodeUriComponent(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Unlike percentDecodeBytes this is strict: a "%" without two hex digits after it fails
        // the whole call, and so does a result like "%FF" that is not UTF-8.
        if (i + 2 >= text.size()) return std::nullopt;
        int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    if (!validUtf8(out)) return std::nullopt;
    return out;
}

}  // namespace reelwright::runtime
