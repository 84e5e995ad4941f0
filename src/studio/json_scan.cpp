/*
 * Reads JSON as a stream. Bytes are pulled from a source in fixed blocks, and each value is
 * reported to a JsonEvents handler as it is read, without building a tree. Reader holds the block,
 * the cursor and the count of bytes already passed, so errors carry an absolute byte offset. scan
 * is one loop over a stack of open levels: it reads a value, then the separator or closing bracket
 * after it. Strings are checked as UTF-8 and unescaped into text. Numbers are reported as
 * unsigned, signed or floating.
 */
#include "studio/json_scan.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>

namespace reelwright::studio {

// The offset is kept as a field as well as in the message, so callers can use it without parsing
// the text.
JsonSyntaxError::JsonSyntaxError(const std::string& message, std::uint64_t at)
    : std::runtime_error(message + " at byte " + std::to_string(at)), offset(at) {}

namespace {

constexpr int END = -1;
constexpr std::uint64_t ONES = 0x0101010101010101ULL;
constexpr std::uint64_t HIGH = 0x8080808080808080ULL;

// True when any of the eight bytes ends a plain run inside a string: '"', '\\', a control byte
// or a byte of a multi-byte sequence. Never false when one does (it may be true when none does).
inline bool endsPlainRun(std::uint64_t word) {
    const std::uint64_t quote = word ^ (ONES * '"');
    const std::uint64_t backslash = word ^ (ONES * '\\');
    return ((((quote - ONES) & ~quote) | ((backslash - ONES) & ~backslash) | ((word - ONES * 0x20) & ~word) | word) &
            HIGH) != 0;
}

// The byte-by-byte form of the same test. It finishes a run after the eight-byte steps and handles
// the tail of a block shorter than eight bytes.
inline bool plainByte(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

int hexDigit(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Example: U+00E9 becomes 0xC3 0xA9 (0xE9 >> 6 = 3, and 0xE9 & 0x3F = 0x29). readEscape never
// passes a surrogate or a value past U+10FFFF.
void appendUtf8(std::string& out, std::uint32_t codePoint) {
    if (codePoint < 0x80) {
        out.push_back(static_cast<char>(codePoint));
    } else if (codePoint < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else if (codePoint < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    }
}

// The range the byte after a lead byte must fall in (RFC 3629: no overlong forms, no
// surrogates, nothing past U+10FFFF), and how many bytes follow; 0 for a byte that leads nothing.
struct Utf8Lead {
    int following;
    unsigned char low, high;
};
// Example: after 0xE0 the next byte must be 0xA0 to 0xBF, which rules out three-byte forms of code
// points below U+0800. After 0xED it must be at most 0x9F, which keeps D800 to DFFF out. After
// 0xF4 it must be at most 0x8F. 0xC0, 0xC1, 0xF5 and above, and the continuation bytes give 0.
Utf8Lead utf8Lead(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return {1, 0x80, 0xBF};
    if (lead == 0xE0) return {2, 0xA0, 0xBF};
    if (lead == 0xED) return {2, 0x80, 0x9F};
    if (lead >= 0xE1 && lead <= 0xEF) return {2, 0x80, 0xBF};
    if (lead == 0xF0) return {3, 0x90, 0xBF};
    if (lead >= 0xF1 && lead <= 0xF3) return {3, 0x80, 0xBF};
    if (lead == 0xF4) return {3, 0x80, 0x8F};
    return {0, 0, 0};
}

// Numbers are read in the C locale whatever the process's locale says about the decimal point.
locale_t cLocale() {
    // Created once on first use; the static's initialization is thread-safe under C++11.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

}  // namespace

struct JsonScanner::Reader {
    // A block size of 0 is raised to 1, so each fill can make progress. Setting at and end equal
    // makes the first fill read from the source.
    Reader(JsonSource source, JsonScanOptions chosen)
        : source(std::move(source)),
          options{chosen.keepText, std::max<std::size_t>(chosen.blockSize, 1)},
          block(new char[options.blockSize]) {
        at = end = block.get();
    }

    JsonSource source;
    JsonScanOptions options;
    std::unique_ptr<char[]> block;
    const char* at = nullptr;
    const char* end = nullptr;
    std::uint64_t passed = 0;  // bytes of the source before the current block
    bool finished = false;
    std::string text;
    std::string number;

    std::uint64_t offset() const { return passed + static_cast<std::uint64_t>(at - block.get()); }

    [[noreturn]] void fail(const std::string& message) const { throw JsonSyntaxError(message, offset()); }

    // Before a refill, the length of the used block is added to passed. Example: blockSize 4096,
    // the third block, cursor at index 10 gives offset 8202. A read that returns 0 ends the source
    // for good; the source is not called again.
    bool fill() {
        if (at < end) return true;
        if (finished) return false;
        passed += static_cast<std::uint64_t>(end - block.get());
        at = end = block.get();
        const std::size_t got = source(block.get(), options.blockSize);
        if (got == 0) {
            finished = true;
            return false;
        }
        end = block.get() + got;
        return true;
    }
    // END is -1, so it can never equal a byte, which peek and next return as 0 to 255.
    int peek() { return fill() ? static_cast<unsigned char>(*at) : END; }
    int next() {
        if (!fill()) return END;
        return static_cast<unsigned char>(*at++);
    }
    void expect(char wanted, const char* message) {
        if (next() != wanted) fail(message);
    }

    void skipSpace() {
        for (;;) {
            while (at < end && (*at == ' ' || *at == '\t' || *at == '\n' || *at == '\r')) ++at;
            if (at < end || !fill()) return;
        }
    }

    // A byte order mark is looked for only at the very start. A leading 0xEF not followed by 0xBB
    // 0xBF fails here, and no JSON value could start with it anyway.
    void skipByteOrderMark() {
        if (peek() != 0xEF) return;
        ++at;
        if (next() != 0xBB || next() != 0xBF) fail("invalid byte order mark");
    }

    // After the opening quote; fills `text` (when kept) up to the closing quote.
    void readString() {
        const bool keep = options.keepText;
        text.clear();
        for (;;) {
            if (!fill()) fail("the text ends inside a string");
            const char* run = at;
            // Eight bytes at a time while a whole word remains in the block. memcpy avoids an
            // unaligned read. A hit only stops the fast path; the byte loop below decides exactly.
            while (end - at >= 8) {
                std::uint64_t word;
                std::memcpy(&word, at, sizeof word);
                if (endsPlainRun(word)) break;
                at += 8;
            }
            while (at < end && plainByte(static_cast<unsigned char>(*at))) ++at;
            if (keep) text.append(run, static_cast<std::size_t>(at - run));
            // The block ran out mid-run. The bytes so far are already appended, so the loop
            // refills and goes on, and strings may span any number of blocks.
            if (at == end) continue;
            const auto c = static_cast<unsigned char>(*at);
            if (c == '"') {
                ++at;
                return;
            }
            if (c == '\\') {
                ++at;
                readEscape(keep);
            } else if (c < 0x20) {
                fail("a control character must be escaped inside a string");
            } else {
                readMultiByte(keep);
            }
        }
    }

    // The continuation bytes come through next(), which refills, so a sequence split across two
    // blocks is still read whole.
    void readMultiByte(bool keep) {
        const auto lead = static_cast<unsigned char>(*at++);
        const Utf8Lead shape = utf8Lead(lead);
        if (shape.following == 0) fail("invalid UTF-8 in a string");
        if (keep) text.push_back(static_cast<char>(lead));
        for (int k = 0; k < shape.following; ++k) {
            const int c = next();
            // Only the first continuation byte has a narrowed range. After 0xF0, the second byte
            // must be 0x90 to 0xBF, and the third and fourth 0x80 to 0xBF.
            const int low = k == 0 ? shape.low : 0x80, high = k == 0 ? shape.high : 0xBF;
            if (c < low || c > high) fail("invalid UTF-8 in a string");
            if (keep) text.push_back(static_cast<char>(c));
        }
    }

    std::uint32_t readHex4() {
        std::uint32_t value = 0;
        for (int k = 0; k < 4; ++k) {
            const int digit = hexDigit(next());
            if (digit < 0) fail("\\u must be followed by four hexadecimal digits");
            value = (value << 4) | static_cast<std::uint32_t>(digit);
        }
        return value;
    }

    void readEscape(bool keep) {
        const int c = next();
        char plain;
        switch (c) {
            case '"': plain = '"'; break;
            case '\\': plain = '\\'; break;
            case '/': plain = '/'; break;
            case 'b': plain = '\b'; break;
            case 'f': plain = '\f'; break;
            case 'n': plain = '\n'; break;
            case 'r': plain = '\r'; break;
            case 't': plain = '\t'; break;
            case 'u': {
                std::uint32_t codePoint = readHex4();
                if (codePoint >= 0xD800 && codePoint <= 0xDBFF) {
                    if (next() != '\\' || next() != 'u') fail("a high surrogate must be followed by a low one");
                    const std::uint32_t low = readHex4();
                    if (low < 0xDC00 || low > 0xDFFF) fail("a high surrogate must be followed by a low one");
                    codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (low - 0xDC00);
                } else if (codePoint >= 0xDC00 && codePoint <= 0xDFFF) {
                    fail("a low surrogate must follow a high one");
                }
                if (keep) appendUtf8(text, codePoint);
                return;
            }
            default: fail("invalid escape in a string");
        }
        if (keep) text.push_back(plain);
    }

    // At least one digit is required, so "-", "1." and "1e" fail. The push through *at++ is valid
    // because peek has just filled the block.
    void readDigits() {
        if (!isDigit(peek())) fail("a digit is missing in a number");
        while (isDigit(peek())) number.push_back(static_cast<char>(*at++));
    }
    static bool isDigit(int c) { return c >= '0' && c <= '9'; }

    void readNumber(JsonEvents& events) {
        number.clear();
        const bool negative = peek() == '-';
        if (negative) number.push_back(static_cast<char>(*at++));
        // A leading zero takes just that one digit. In "01" the number ends at 0, and the scan
        // then fails on the 1 as text after the value, or as a missing separator inside an array.
        if (peek() == '0') {
            number.push_back(static_cast<char>(*at++));
        } else {
            readDigits();
        }
        bool whole = true;
        if (peek() == '.') {
            number.push_back(static_cast<char>(*at++));
            readDigits();
            whole = false;
        }
        if (peek() == 'e' || peek() == 'E') {
            number.push_back(static_cast<char>(*at++));
            if (peek() == '+' || peek() == '-') number.push_back(static_cast<char>(*at++));
            readDigits();
            whole = false;
        }
        // Only numbers without a fraction or exponent try the integer path, so 1.0 and 1e2 are
        // always reported as floating.
        if (whole && wholeNumber(events, negative)) return;
        // Read with the C locale, so '.' is the decimal point under any process locale. A value
        // too large for a double, such as 1e400, becomes infinite and is refused below; a value
        // too small rounds toward zero and is accepted.
        const double value = strtod_l(number.c_str(), nullptr, cLocale());
        if (!std::isfinite(value)) fail("number overflow");
        events.floating(value);
    }

    // Hands over a whole number that fits its type; false when it does not (it is then a double).
    bool wholeNumber(JsonEvents& events, bool negative) {
        std::uint64_t magnitude = 0;
        for (std::size_t i = negative ? 1 : 0; i < number.size(); ++i) {
            const auto digit = static_cast<std::uint64_t>(number[i] - '0');
            if (magnitude > (UINT64_MAX - digit) / 10) return false;
            magnitude = magnitude * 10 + digit;
        }
        if (!negative) {
            events.unsignedInteger(magnitude);
            return true;
        }
        constexpr std::uint64_t mostNegative = static_cast<std::uint64_t>(INT64_MAX) + 1;
        if (magnitude > mostNegative) return false;
        events.integer(magnitude == mostNegative ? INT64_MIN : -static_cast<std::int64_t>(magnitude));
        return true;
    }

    // The first letter is read again here, since scan only peeked at it.
    void readLiteral(const char* word) {
        for (const char* c = word; *c; ++c) {
            if (next() != static_cast<unsigned char>(*c)) fail("invalid literal");
        }
    }

    void readKey(JsonEvents& events) {
        skipSpace();
        if (next() != '"') fail("an object key must be a string");
        readString();
        if (options.keepText) events.key(text);
        skipSpace();
        expect(':', "a ':' must follow an object key");
    }

    // wantValue switches between expecting a value and expecting what follows one. inObject
    // records, for each open level, whether it is an object, which decides the closing bracket and
    // whether a key comes after a comma.
    void scan(JsonEvents& events) {
        skipByteOrderMark();
        std::vector<bool> inObject;  // one entry per open level; bits, as the text may be all brackets
        bool wantValue = true;
        for (;;) {
            if (wantValue) {
                skipSpace();
                wantValue = false;
                switch (peek()) {
                    case '{':
                        ++at;
                        events.startObject();
                        skipSpace();
                        // An empty object or array closes at once, without pushing a level.
                        if (peek() == '}') {
                            ++at;
                            events.endObject();
                            break;
                        }
                        // The first key is read before the level is pushed, so a '{' followed by
                        // '}' only after a comma, as in {"a":1,}, fails in readKey.
                        readKey(events);
                        inObject.push_back(true);
                        wantValue = true;
                        break;
                    case '[':
                        ++at;
                        events.startArray();
                        skipSpace();
                        if (peek() == ']') {
                            ++at;
                            events.endArray();
                            break;
                        }
                        inObject.push_back(false);
                        wantValue = true;
                        break;
                    case '"':
                        ++at;
                        readString();
                        events.string(text);
                        break;
                    case 't':
                        readLiteral("true");
                        events.boolean(true);
                        break;
                    case 'f':
                        readLiteral("false");
                        events.boolean(false);
                        break;
                    case 'n':
                        readLiteral("null");
                        events.null();
                        break;
                    case '-':
                    case '0': case '1': case '2': case '3': case '4':
                    case '5': case '6': case '7': case '8': case '9':
                        readNumber(events);
                        break;
                    case END: fail("the text ends where a value should be");
                    default: fail("a value cannot start here");
                }
                continue;
            }
            skipSpace();
            if (inObject.empty()) {
                // The library's parser takes a zero byte for the end of the text, and so does this.
                if (peek() != END && peek() != 0) fail("text follows the value");
                return;
            }
            const int c = next();
            if (c == ',') {
                // After a comma in an array, wantValue alone suffices; a trailing comma, as in
                // [1,], then fails with "a value cannot start here".
                if (inObject.back()) readKey(events);
                wantValue = true;
            } else if (c == (inObject.back() ? '}' : ']')) {
                const bool object = inObject.back();
                inObject.pop_back();
                if (object) {
                    events.endObject();
                } else {
                    events.endArray();
                }
            } else {
                fail(inObject.back() ? "a ',' or '}' must follow a member" : "a ',' or ']' must follow an element");
            }
        }
    }
};

JsonScanner::JsonScanner(JsonSource source, JsonScanOptions options)
    : reader_(std::make_unique<Reader>(std::move(source), options)) {}

JsonScanner::~JsonScanner() = default;

void JsonScanner::scan(JsonEvents& events) { reader_->scan(events); }

// The position just past the last byte read. After scan returns, this is just after the value and
// any space following it.
std::uint64_t JsonScanner::offset() const { return reader_->offset(); }

}  // namespace reelwright::studio
