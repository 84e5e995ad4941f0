// The platform's readers of outside input: media told by their bytes, JSON within limits, URLs
// read as libcurl reads them.
#include <gtest/gtest.h>

#include "platform/json_limits.h"
#include "platform/media_sniff.h"
#include "platform/url_origin.h"

namespace reelwright::platform {
namespace {

TEST(MediaSniff, KnowsImagesAndVideosByTheirBytesAndNothingElse) {
    struct Case {
        std::string bytes;
        std::optional<std::string> type;
        MediaKind kind = MediaKind::Image;
    };
    const Case cases[] = {
        {std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), "image/png"},
        {std::string("\xff\xd8\xff\xe0\0\x10JFIF", 10), "image/jpeg"},
        {"GIF89a\x01\0\x01\0", "image/gif"},
        {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "image/webp"},
        {std::string("\0\0\0\x1c" "ftypavif", 12), "image/avif"},
        {std::string("\0\0\0\x18" "ftypisom", 12), "video/mp4", MediaKind::Video},
        {"\x1a\x45\xdf\xa3\x9f\x42\x86\x81", "video/webm", MediaKind::Video},
        {"<html><script>alert(1)</script>", std::nullopt},
        {"<svg xmlns=\"http://www.w3.org/2000/svg\"><script>x()</script></svg>", std::nullopt},
        {"\xef\xbb\xbf<!DOCTYPE html>", std::nullopt},
        {std::string("RIFF\x10\0\0\0WAVEfmt ", 16), std::nullopt},
        {"\x89PN", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto sniffed = sniffMedia(c.bytes);
        ASSERT_EQ(sniffed.has_value(), c.type.has_value()) << c.bytes;
        if (!sniffed) continue;
        EXPECT_EQ(sniffed->mediaType, *c.type);
        EXPECT_EQ(sniffed->kind, c.kind) << *c.type;
    }
}

TEST(JsonLimits, RefusesDeepOrLargeTextWithAClearMessage) {
    const auto limitMessage = [](const std::string& text, const JsonLimits& limits) -> std::string {
        try {
            parseLimitedJson(text, limits, "The runtime's answer");
        } catch (const JsonLimitError& error) {
            return error.what();
        }
        return "";
    };
    const std::string deep = "The runtime's answer is nested more than 128 levels deep.";
    const auto open = [](int levels, const std::string& bracket) {
        std::string text;
        for (int i = 0; i < levels; ++i) text += bracket;
        return text;
    };
    struct Case {
        std::string text;
        std::string message;  // "" when read
    };
    const Case cases[] = {
        {open(100000, "[") + open(100000, "]"), deep},
        {open(100000, "{\"a\":"), deep},  // cut off: the depth is found before the end
        {open(JSON_MAX_DEPTH, "[") + open(JSON_MAX_DEPTH, "]"), ""},
        {open(JSON_MAX_DEPTH + 1, "[") + open(JSON_MAX_DEPTH + 1, "]"), deep},
        {open(JSON_MAX_DEPTH - 1, "{\"k\":[") + "1" + open(JSON_MAX_DEPTH - 1, "]}"), deep},
        {"[" + open(2, "{\"k\":") + "{}" + open(2, "}") + "," + open(JSON_MAX_DEPTH, "[") + open(JSON_MAX_DEPTH, "]") + "]", deep},
        // Brackets inside strings, escaped quotes included, are text, not nesting.
        {"{\"a\":\"" + open(2000, "[") + "\\\"" + open(2000, "{") + "\"}", ""},
        // An open quote before the brackets does not hide them from the parser.
        {"\"" + open(100000, "["), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(limitMessage(c.text, PLAIN_JSON_LIMITS), c.message) << c.text.substr(0, 40);
    EXPECT_EQ(parseLimitedJson(cases[6].text, PLAIN_JSON_LIMITS, "x")["a"].get<std::string>().size(), 4001u);
    EXPECT_TRUE(parseLimitedJson(cases[7].text, PLAIN_JSON_LIMITS, "x").is_discarded());

    EXPECT_EQ(limitMessage(std::string(2 * 1024 * 1024, ' '), JsonLimits{MEBIBYTE}), "The runtime's answer is larger than 1 MB.");
    EXPECT_TRUE(parseLimitedJson("not json", PLAIN_JSON_LIMITS, "x").is_discarded());
    EXPECT_THROW(parseLimitedJson("{\"a\":", PLAIN_JSON_LIMITS, "x", true), Json::parse_error);
}

TEST(UrlOrigin, ReadsTheHostAsLibcurlWillSendTo) {
    struct Case {
        std::string url;
        std::optional<std::string> origin;
        bool userInfo = false;
    };
    const Case cases[] = {
        {"https://gen.example/v1/files/a?alt=media", "https://gen.example:443"},
        {"http://127.0.0.1:9000/x", "http://127.0.0.1:9000"},
        {"HTTP://Gen.Example/x", "http://gen.example:80"},
        // A browser-style parser reads the first host here; libcurl sends to the second.
        {"http://gen.example\\@evil.example/v1/files/a", "http://evil.example:80", true},
        {"https://gen.example@evil.example/", "https://evil.example:443", true},
        {"https://user:pass@gen.example/", "https://gen.example:443", true},
        {"ftp://gen.example/x", std::nullopt},
        {"not a url", std::nullopt},
    };
    for (const auto& c : cases) {
        auto target = requestTarget(c.url);
        ASSERT_EQ(target.has_value(), c.origin.has_value()) << c.url;
        if (!target) continue;
        EXPECT_EQ(target->origin, *c.origin) << c.url;
        EXPECT_EQ(target->hasUserInfo, c.userInfo) << c.url;
    }
    EXPECT_EQ(originForMessages("https://gen.example/v1?key=secret"), "https://gen.example");
}

}  // namespace
}  // namespace reelwright::platform
