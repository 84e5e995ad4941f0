/*
 * Tests the base64 and data URL helpers. They check encoding and decoding against fixed vectors,
 * round trips of every byte value, strict rejection of malformed text, and that a decoded prefix
 * equals the start of the full decoding. They also cover full parsing, head-only parsing and
 * building of data URLs. The tests call the free functions directly and share no state, and each
 * failure prints the offending input.
 */
#include "platform/base64.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace reelwright::platform {
namespace {

// One known pair, checked in both directions: plain must encode to encoded, and encoded must
// decode to plain.
struct Vector {
    std::string plain;
    std::string encoded;
};

// RFC 4648, section 10.
const Vector RFC_VECTORS[] = {
    {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
};

TEST(Base64, EncodesAndDecodesTheRfcVectors) {
    for (const auto& vector : RFC_VECTORS) {
        EXPECT_EQ(base64Encode(vector.plain), vector.encoded) << vector.plain;
        EXPECT_EQ(base64Decode(vector.encoded), vector.plain) << vector.encoded;
    }
}

TEST(Base64, RoundTripsEveryByteValueAtEveryTailLength) {
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
    // Dropping 0 to 3 leading bytes gives lengths 256, 255, 254 and 253, whose remainders mod 3
    // are 1, 0, 2 and 1. This covers the two-pad, no-pad and one-pad endings.
    for (std::size_t cut = 0; cut < 4; ++cut) {
        std::string part = bytes.substr(cut);
        std::string encoded = base64Encode(part);
        // Output must use only the standard alphabet and '=', never the URL-safe characters.
        EXPECT_EQ(encoded.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
                  std::string::npos);
        EXPECT_EQ(base64Decode(encoded), part);
    }
}

TEST(Base64, RejectsMalformedText) {
    const char* bad[] = {
        "Zg",        // missing padding
        "Zg=",       // short padding
        "Zm9v\n",    // line break
        "Zm 9v",     // space
        "Zm9-",      // URL-safe alphabet
        "Z===",      // too much padding
        "=Zm9",      // padding first
        "Zg==Zm9v",  // padding in the middle
        "Zh==",      // non-zero bits under the padding
        "Zm9=",      // non-zero bits under one pad
        "Zm9v!",
    };
    for (const char* text : bad) {
        EXPECT_THROW(base64Decode(text), Base64Error) << text;
        // Asking for a single byte must still fail, so prefix decoding validates more than the
        // bytes it returns.
        EXPECT_THROW(base64DecodePrefix(text, 1), Base64Error) << text;
    }
    // A fault far past the prefix is still found.
    const std::string good = base64Encode(std::string(3000, 'x'));
    // The middle case replaces character 2000 with '*' and keeps the length at 4000.
    for (const std::string& text : {good + "Zm9v!", good.substr(0, 2000) + "*" + good.substr(2001), good + "Zh=="}) {
        EXPECT_THROW(base64Decode(text), Base64Error);
        EXPECT_THROW(base64DecodePrefix(text, 16), Base64Error);
    }
}

TEST(Base64, APrefixIsTheStartOfTheWholeDecoding) {
    std::string bytes;
    // Multiplying by 37 and truncating to char spreads the 300 bytes over many values.
    for (int i = 0; i < 300; ++i) bytes.push_back(static_cast<char>(i * 37));
    for (std::size_t length : {0, 1, 2, 3, 4, 5, 15, 16, 17, 18, 299}) {
        const std::string text = base64Encode(bytes.substr(0, length));
        for (std::size_t count : {0, 1, 2, 3, 4, 14, 16, 17, 300}) {
            // The expected result is clipped to the data length. For example, length 5 with count
            // 300 gives all 5 bytes, and count 0 gives an empty string.
            EXPECT_EQ(base64DecodePrefix(text, count), bytes.substr(0, std::min(length, count)))
                << length << " bytes, first " << count;
        }
    }
}

TEST(DataUrl, ParsesTheForms) {
    struct Case {
        std::string url;
        std::string mediaType;
        bool base64;
        std::string data;
    };
    // The scheme and the base64 marker match case-insensitively. An empty type becomes
    // text/plain;charset=US-ASCII, other parameters stay in the type, non-base64 data is
    // percent-decoded, and only the first comma splits.
    const Case cases[] = {
        {"data:image/png;base64,iVBORw==", "image/png", true, std::string("\x89PNG", 4)},
        {"DATA:image/jpeg;BASE64,Zm9v", "image/jpeg", true, "foo"},
        {"data:,A%20brief%20note", "text/plain;charset=US-ASCII", false, "A brief note"},
        {"data:;charset=utf-8,%E2%80%94", "text/plain;charset=utf-8", false, "\xE2\x80\x94"},
        {"data:image/svg+xml;utf8,%3Csvg%3E", "image/svg+xml;utf8", false, "<svg>"},
        {"data:video/mp4;base64,", "video/mp4", true, ""},
        {"data:text/plain,a,b", "text/plain", false, "a,b"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(isDataUrl(c.url)) << c.url;
        DataUrl parsed = parseDataUrl(c.url);
        EXPECT_EQ(parsed.mediaType, c.mediaType) << c.url;
        EXPECT_EQ(parsed.base64, c.base64) << c.url;
        EXPECT_EQ(parsed.data, c.data) << c.url;
        DataUrlHead head = parseDataUrlHead(c.url);
        EXPECT_EQ(head.mediaType, c.mediaType) << c.url;
        EXPECT_EQ(head.base64, c.base64) << c.url;
        // The head keeps the payload as raw text after the first comma, undecoded.
        EXPECT_EQ(head.payload, c.url.substr(c.url.find(',') + 1)) << c.url;
    }
}

TEST(DataUrl, RejectsMalformedUrls) {
    const char* bad[] = {
        "http://example.com/a.png",
        "data:image/png;base64",          // no comma
        "data:image/png;base64,Zm9v=",    // bad base64
        "data:text/plain,100%",           // cut escape
        "data:text/plain,%zz",            // bad escape
        "data:image;base64,Zm9v",         // no subtype
        "dat:image/png;base64,Zm9v",
    };
    for (const char* url : bad) {
        EXPECT_THROW(parseDataUrl(url), Base64Error) << url;
    }
    // The head alone is read: its own faults only.
    for (const char* url : {"http://example.com/a.png", "data:image/png;base64", "data:image;base64,Zm9v"}) {
        EXPECT_THROW(parseDataUrlHead(url), Base64Error) << url;
    }
    EXPECT_FALSE(isDataUrl("http://example.com/a.png"));
    // isDataUrl reports false instead of throwing; this string has no comma.
    EXPECT_FALSE(isDataUrl("data:image/png"));
}

TEST(DataUrl, MakesBase64UrlsThatParseBack) {
    // The explicit length of 10 keeps the leading NUL byte.
    std::string bytes("\x00\xff\x10 binary", 10);
    std::string url = makeDataUrl("image/webp", bytes);
    // rfind at position 0 returns 0 only when the URL starts with this prefix.
    EXPECT_EQ(url.rfind("data:image/webp;base64,", 0), 0u);
    DataUrl parsed = parseDataUrl(url);
    EXPECT_EQ(parsed.mediaType, "image/webp");
    EXPECT_TRUE(parsed.base64);
    EXPECT_EQ(parsed.data, bytes);
}

}  // namespace
}  // namespace reelwright::platform
