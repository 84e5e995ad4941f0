/*
 * These tests check how parseModelJson copes with the ways chat models wrap a JSON reply. They
 * cover plain and Unicode white space, a byte order mark, code fences with or without a tag, prose
 * after a closing fence, and prose around a braced object, along with the messages it raises when
 * nothing parses. A fixed-seed fuzz pass, every prefix of a fenced reply and very deep nesting
 * must each end in a value or a UserError. The last test pins requireApiKey's pass-through of any
 * non-empty key and its error text.
 */
#include "generation/model_json.h"

#include <gtest/gtest.h>

#include <random>

namespace reelwright::generation {
namespace {

// Returns the UserError text, or a sentinel when parsing succeeds; other exceptions escape and
// fail the test.
std::string failureOf(const std::optional<std::string>& text) {
    try {
        parseModelJson(text);
    } catch (const UserError& error) {
        return error.what();
    }
    return "(no failure)";
}

TEST(ParseModelJson, RepliesThatParse) {
    // The fence tag is matched without regard to case, and the content may start on the fence's
    // own line, as the JSON-tagged case with no newline shows.
    const std::vector<std::pair<std::string, Json>> cases = {
        {"{\"a\":1}", Json{{"a", 1}}},
        {"  \n{\"a\": 1}\n\t ", Json{{"a", 1}}},
        {"```json\n{\"title\": \"Pilot\"}\n```", Json{{"title", "Pilot"}}},
        {"```JSON  {\"title\": \"Pilot\"}```", Json{{"title", "Pilot"}}},
        {"```\n{\"title\": \"Pilot\"}\n```\n", Json{{"title", "Pilot"}}},
        // A closing fence followed by prose: the prose is cut away.
        {"{\"title\": \"Pilot\"}\n```\nHope this helps!", Json{{"title", "Pilot"}}},
        {"```json\n{\"title\": \"Pilot\"}\n```\nLet me know if you want changes.", Json{{"title", "Pilot"}}},
        // Prose around a braced object, no fences: the braces are taken.
        {"Sure! Here it is: {\"instruction\": \"@Dad trips\"} Enjoy.", Json{{"instruction", "@Dad trips"}}},
        // Valid JSON of any kind comes back unchanged.
        {"[1, 2, 3]", Json::array({1, 2, 3})},
        {"\"just text\"", Json("just text")},
        {"42", Json(42)},
        {"null", Json(nullptr)},
        // Unicode white space and a byte order mark around the reply.
        {"\xEF\xBB\xBF\xC2\xA0{\"a\": true}\xE2\x80\xA8", Json{{"a", true}}},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parseModelJson(text), expected);
    }
}

TEST(ParseModelJson, KeyOrderOfTheReplyIsKept) {
    // The dump keeps zeta, alpha, mid in reply order, so the Json type keeps insertion order
    // instead of sorting keys.
    const Json value = parseModelJson(std::string("{\"zeta\": 1, \"alpha\": 2, \"mid\": 3}"));
    EXPECT_EQ(value.dump(), "{\"zeta\":1,\"alpha\":2,\"mid\":3}");
}

TEST(ParseModelJson, Failures) {
    // Only an absent reply gets the empty-response message; an empty string falls under the
    // not-JSON message below.
    EXPECT_EQ(failureOf(std::nullopt), "Model returned an empty response.");
    // Lone fences leave nothing inside them, so they fail like text with no JSON.
    const std::vector<std::string> notJson = {
        "",
        "   \n ",
        "I cannot help with that.",
        // A sentence, then a fenced block: only the sentence survives the fence rule.
        "Here you go:\n```json\n{\"title\": \"Pilot\"}\n```",
        "} backwards {",
        "```",
        "``````",
    };
    for (const auto& text : notJson) EXPECT_EQ(failureOf(text), "Model did not return valid JSON.") << text;

    // A brace pair that does not parse raises the reader's own message.
    const std::string readerError = failureOf(std::string("Result: {title: Pilot} done"));
    EXPECT_NE(readerError, "Model did not return valid JSON.");
    EXPECT_NE(readerError, "(no failure)");
    // The text "parse error" comes from the underlying JSON reader, whose failure is still raised
    // as a UserError, since only that type is caught.
    EXPECT_NE(readerError.find("parse error"), std::string::npos) << readerError;
    // A first brace pair that does not parse makes the whole reply fail, even though a valid
    // object follows it.
    EXPECT_NE(failureOf(std::string("Note {a} then {\"b\": 2}")), "(no failure)");
}

TEST(ParseModelJson, ArbitraryAndTruncatedInputNeverCrashes) {
    const std::string reply =
        "```json\n{\"showTitle\": \"Full House Arrest\", \"entities\": [{\"id\": \"e1\", \"name\": \"Dad\"}], "
        "\"scenes\": [{\"id\": 1, \"visualPrompt\": \"A man \\u00e9 \\\"quoted\\\"\"}]}\n```";
    ASSERT_TRUE(parseModelJson(reply).is_object());
    int parsed = 0;
    // Cuts run from the empty string up to the whole reply, so at least the final cut parses and
    // parsed can never stay at zero.
    for (std::size_t cut = 0; cut <= reply.size(); ++cut) {
        try {
            parseModelJson(reply.substr(0, cut));
            ++parsed;
        } catch (const UserError&) {
        }
    }
    EXPECT_GE(parsed, 1);

    // A fixed seed keeps the 20000 random strings of up to 64 characters the same on every run.
    // The alphabet mixes JSON punctuation, fence characters, literal letters and invalid UTF-8
    // bytes.
    std::mt19937 engine(1234);
    const std::string alphabet = "{}[]\":,`json \n\t\\/0123456789eE.+-truefalsnl\xC3\xA9\xEF\xBB\xBF\xFF\x80";
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::uniform_int_distribution<int> length(0, 64);
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        const int n = length(engine);
        for (int k = 0; k < n; ++k) text += alphabet[pick(engine)];
        try {
            // The replace error handler lets the dump survive invalid UTF-8 inside parsed strings,
            // so only the parser is under test.
            const Json value = parseModelJson(text);
            (void)value.dump(-1, ' ', false, Json::error_handler_t::replace);
        } catch (const UserError&) {
        }
    }
    // Deep nesting is refused or parsed, never a crash.
    for (const std::string& deep : {std::string(100000, '['), std::string(50000, '{') + std::string(50000, '}')}) {
        // Neither string is valid JSON, but the parser must refuse it with a UserError rather than
        // overflow the stack.
        try {
            parseModelJson(deep);
        } catch (const UserError&) {
        }
    }
}

TEST(RequireApiKey, EmptyOrAbsentKeyNamesModelAndProvider) {
    EXPECT_EQ(requireApiKey(std::string("sk-1"), "GPT-5.2", "openai"), "sk-1");
    // A key of spaces is returned unchanged: only absent or empty keys are rejected.
    EXPECT_EQ(requireApiKey(std::string("  "), "GPT-5.2", "openai"), "  ");  // no trimming or length rule
    for (const auto& key : {std::optional<std::string>(), std::optional<std::string>("")}) {
        try {
            requireApiKey(key, "Claude Fable 5", "anthropic");
            ADD_FAILURE() << "no failure";
        } catch (const UserError& error) {
            EXPECT_STREQ(error.what(),
                         "Claude Fable 5 needs a anthropic API key. Add it in Command Center, or switch this slot to "
                         "another model.");
        }
    }
    try {
        requireApiKey(std::nullopt, "Runway Gen-4 Turbo", "runway");
        ADD_FAILURE() << "no failure";
    } catch (const UserError& error) {
        // rfind with position 0 acts as a prefix check, so only the message's opening sentence is
        // pinned here.
        EXPECT_EQ(std::string(error.what()).rfind("Runway Gen-4 Turbo needs a runway API key.", 0), 0u);
    }
}

}  // namespace
}  // namespace reelwright::generation
