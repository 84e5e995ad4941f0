/*
 * Unit tests for the cloud wire helpers: truncation by UTF-16 units, handling of invalid UTF-8 in
 * JSON text, the UserError wording readJsonBody gives unreadable or HTML replies, and safe readers
 * that treat wrong shapes as absent.
 */
#include "generation/cloud_wire.h"

#include <gtest/gtest.h>

#include "generation/user_error.h"

namespace reelwright::generation {
namespace {

TEST(FirstChars, CountsAsAScriptEngineDoesAndNeverSplitsACharacter) {
    struct Case {
        std::string text;
        std::size_t units;
        std::string expected;
    };
    const std::string emoji = "\xF0\x9F\x93\xBA";  // one character, two UTF-16 units
    // Each é counts one unit, so 2 units keep four bytes. After "a" (1 unit) the emoji needs two
    // more: 3 units keep it, and 2 units stop before it.
    const std::vector<Case> cases = {
        {"abcdef", 3, "abc"},
        {"abc", 10, "abc"},
        {"", 5, ""},
        {"\xC3\xA9\xC3\xA9\xC3\xA9", 2, "\xC3\xA9\xC3\xA9"},
        {"a" + emoji + "b", 3, "a" + emoji},
        {"a" + emoji + "b", 2, "a"},  // half a surrogate pair is not kept
        {"x\xFFyz", 3, "x\xFFy"},     // a stray byte counts as one
        {"ab\xE2\x82", 4, "ab\xE2\x82"},  // a cut-off sequence: its bytes count one each
    };
    for (const auto& c : cases) EXPECT_EQ(firstChars(c.text, c.units), c.expected) << c.text << " / " << c.units;
}

TEST(JsonText, ReplacesInvalidUtf8InsteadOfThrowing) {
    const Json body = {{"prompt", std::string("caf\xE9 scene")}};
    // The lone byte is not valid UTF-8 and becomes the three-byte UTF-8 replacement character
    // rather than making the dump throw.
    EXPECT_EQ(jsonText(body), "{\"prompt\":\"caf\xEF\xBF\xBD scene\"}");
}

// Only status and body are set; the other response fields keep their defaults.
platform::HttpResponse reply(int status, std::string body) {
    platform::HttpResponse response;
    response.status = status;
    response.body = std::move(body);
    return response;
}

TEST(ReadJsonBody, GivesTheReadersMessageAsAUserError) {
    EXPECT_EQ(readJsonBody(reply(200, R"({"a":[1,2]})"), "Gemini"), (Json{{"a", {1, 2}}}));
    // Empty text, HTML and a 100000-digit number followed by junk must each yield the parser's own
    // message, kept to at most 403 characters.
    for (const std::string& bad : {std::string(""), std::string("<html>"), std::string("{\"a\":") + std::string(100000, '9') + "x"}) {
        try {
            readJsonBody(reply(200, bad), "Gemini");
            ADD_FAILURE() << "parsed: " << bad.substr(0, 20);
        } catch (const UserError& error) {
            const std::string message = error.what();
            EXPECT_EQ(message.rfind("[json.exception.", 0), 0u) << message;
            EXPECT_LE(message.size(), 403u);
        }
    }
}

TEST(ReadJsonBody, AnErrorPageIsNamedByServiceAndStatusWithAShortPlainExcerpt) {
    struct Case {
        int status;
        std::string body;
        std::string message;
    };
    // Tags go, script and style contents are dropped, and whitespace runs collapse to one space.
    // An empty body leaves no colon, and a long one keeps 160 characters plus "...".
    const Case cases[] = {
        {502, "<html><head><title>502 Bad Gateway</title></head><body><center><h1>502 Bad Gateway</h1></center>"
              "<hr><center>nginx</center></body></html>",
         "OpenAI answered HTTP 502: 502 Bad Gateway 502 Bad Gateway nginx"},
        {503, "", "OpenAI answered HTTP 503"},
        {500, "<script>document.cookie</script><style>p{}</style>Internal\r\n\terror", "OpenAI answered HTTP 500: Internal error"},
        {504, std::string(2000, 'x'), "OpenAI answered HTTP 504: " + std::string(160, 'x') + "..."},
    };
    for (const auto& c : cases) {
        try {
            readJsonBody(reply(c.status, c.body), "OpenAI");
            ADD_FAILURE() << "parsed: " << c.body;
        } catch (const UserError& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }
    // An error status with a JSON body is read as JSON: the adapters word it themselves.
    EXPECT_EQ(readJsonBody(reply(400, R"({"error":{"message":"bad"}})"), "OpenAI")["error"]["message"], "bad");
    // Too deep to read at all.
    try {
        // 100000 nested brackets exceed the 128-level limit, and the message names the service.
        readJsonBody(reply(200, std::string(100000, '[') + std::string(100000, ']')), "Luma");
        ADD_FAILURE() << "parsed";
    } catch (const UserError& error) {
        EXPECT_STREQ(error.what(), "Luma's reply is nested more than 128 levels deep.");
    }
}

TEST(SafeReaders, WrongShapesReadAsAbsent) {
    // null, 0 and "" count as not truthy, while true and a non-empty list do. element gives null
    // on an object and past a list's end, and displayText dumps non-string JSON compactly.
    const Json reply = {{"error", nullptr}, {"ok", true}, {"zero", 0}, {"empty", ""}, {"list", {1}}, {"text", "t"}};
    EXPECT_EQ(member(Json::array({1}), "x"), nullptr);
    EXPECT_EQ(element(reply, 0), nullptr);
    EXPECT_EQ(element(reply["list"], 1), nullptr);
    EXPECT_EQ(textMember(reply, "ok"), std::nullopt);
    EXPECT_EQ(textMember(reply, "text"), "t");
    EXPECT_FALSE(hasTruthyMember(reply, "error"));
    EXPECT_FALSE(hasTruthyMember(reply, "zero"));
    EXPECT_FALSE(hasTruthyMember(reply, "empty"));
    EXPECT_FALSE(hasTruthyMember(reply, "missing"));
    EXPECT_TRUE(hasTruthyMember(reply, "ok"));
    EXPECT_TRUE(hasTruthyMember(reply, "list"));
    EXPECT_EQ(displayText(Json("plain")), "plain");
    EXPECT_EQ(displayText(Json{{"code", 5}}), R"({"code":5})");
}

}  // namespace
}  // namespace reelwright::generation
