/*
 * Checks the runtime's text fingerprint, the URL parser and the percent-coding helpers against
 * fixed cases. A fingerprint reads as a base-36 count of UTF-16 code units, a dash and eight hex
 * digits of an FNV-1a hash taken over those units. The cutting helper counts in the same units and
 * will not split a surrogate pair. URLs must come back with the origin, path, query and fragment
 * as the URL Standard serialises them, and the coding helpers must match the JavaScript URI
 * component functions.
 */
#include <gtest/gtest.h>

#include "runtime/fingerprint.h"
#include "runtime/url.h"

namespace reelwright::runtime {
namespace {

TEST(Fingerprint, MatchesFnv1aOverUtf16CodeUnits) {
    struct Case {
        std::string text;
        std::string expected;
    };
    // The empty text hashes no units, so its count is 0 and its hash is the hash's starting value.
    const Case cases[] = {
        {"abc", "3-1a47e90b"},
        {"", "0-811c9dc5"},
        {"a", "1-e40c292c"},  // FNV-1a 32 of one unit 0x61
    };
    for (const auto& c : cases) EXPECT_EQ(fingerprint(c.text), c.expected) << c.text;
}

TEST(Fingerprint, CountsLengthInUtf16UnitsWrittenInBase36) {
    // "é" is one code unit, "😀" two; 37 units is "11" in base 36.
    EXPECT_EQ(fingerprint("é").substr(0, 2), "1-");
    // The four UTF-8 bytes encode a code point above U+FFFF, which UTF-16 stores as a surrogate
    // pair, so the count is 2.
    EXPECT_EQ(fingerprint("\xF0\x9F\x98\x80").substr(0, 2), "2-");
    EXPECT_EQ(fingerprint(std::string(37, 'x')).substr(0, 3), "11-");
    // Non-ASCII units hash as their 16-bit values, not as UTF-8 bytes.
    EXPECT_NE(fingerprint("é"), fingerprint("\xC3"));
}

TEST(Fingerprint, FirstCodeUnitsNeverSplitsASurrogatePair) {
    EXPECT_EQ(firstCodeUnits("abcdef", 4), "abcd");
    // A limit past the end of the text gives back the whole text.
    EXPECT_EQ(firstCodeUnits("ab", 600), "ab");
    // A cut at 2 would fall between the two halves of the pair after "a", so it backs off to "a".
    // At 3 the whole pair fits.
    EXPECT_EQ(firstCodeUnits("a\xF0\x9F\x98\x80z", 2), "a");
    EXPECT_EQ(firstCodeUnits("a\xF0\x9F\x98\x80z", 3), "a\xF0\x9F\x98\x80");
}

TEST(Url, ReadsOriginsAsTheUrlStandardSerialisesThem) {
    struct Case {
        std::string text;
        std::string origin;
        std::string path;
    };
    // Each case shows one normalisation. Schemes and hosts are lowercased, default ports 80 and
    // 443 are dropped, IPv6 is compressed, "127.1" expands to four octets, "x/.." is removed from
    // the path, user info is dropped, and the leading zero in "0081" goes.
    const Case cases[] = {
        {"http://127.0.0.1:8088/v1", "http://127.0.0.1:8088", "/v1"},
        {"HTTP://Runtime.LOCAL:80/connect", "http://runtime.local", "/connect"},
        {"https://box:443/connect/", "https://box", "/connect/"},
        {"http://[0:0:0:0:0:0:0:1]:8088", "http://[::1]:8088", "/"},
        {"http://127.1:9/x/../connect", "http://127.0.0.1:9", "/connect"},
        {"http://user:pw@host:0081/a", "http://host:81", "/a"},
    };
    for (const auto& c : cases) {
        auto url = parseUrl(c.text);
        ASSERT_TRUE(url) << c.text;
        EXPECT_EQ(url->origin(), c.origin) << c.text;
        EXPECT_EQ(url->path, c.path) << c.text;
    }
}

TEST(Url, RefusesWhatDoesNotParse) {
    // These fail on a missing scheme, an empty host, a port above 65535, an unclosed bracket, a
    // space in the host, an octet above 255, and a scheme that starts with a digit.
    for (const char* text : {"", "connect", "/relative", "http://", "http://host:99999/", "http://[::1/",
                             "http://ho st/", "http://256.1.1.1/", "1http://x/"}) {
        EXPECT_FALSE(parseUrl(text)) << text;
    }
}

TEST(Url, KeepsFragmentAndQueryApart) {
    auto url = parseUrl("http://h/connect?x=1#k=abc&m=quorvel/text");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->query, "x=1");
    EXPECT_EQ(url->fragment, "k=abc&m=quorvel/text");
}

TEST(Url, PercentCodingFollowsTheUriComponentFunctions) {
    // The space, slash and question mark are escaped, and "ä" is written as its two UTF-8 bytes.
    EXPECT_EQ(encodeUriComponent("job 1/ä?"), "job%201%2F%C3%A4%3F");
    EXPECT_EQ(encodeUriComponent("a-b_c.d!~*'()"), "a-b_c.d!~*'()");
    // "+" is kept as a literal plus, unlike form decoding, while "%2B" also becomes "+".
    EXPECT_EQ(decodeUriComponent("a%20b%2Bc+d"), "a b+c+d");
    EXPECT_EQ(decodeUriComponent("%C3%A4"), "ä");
    // The last escape has only one hex digit, so the whole decode fails rather than keeping part
    // of it.
    EXPECT_FALSE(decodeUriComponent("%E0%A4%A"));
    EXPECT_FALSE(decodeUriComponent("%ZZ"));
    EXPECT_FALSE(decodeUriComponent("%C3"));  // not UTF-8
}

}  // namespace
}  // namespace reelwright::runtime
