/*
 * Tests pin down the error wording table and how shapeRuntimeError turns an HTTP answer into a
 * QuorvelError with a message, code, status, fix list and optional class. A known code's wording
 * beats the runtime's message, except for class_no_route, which prefers the runtime's message.
 * Unknown codes keep the runtime's message, and with nothing usable the message is "Quorvel
 * returned" plus the status, with the status as the code.
 */
#include <gtest/gtest.h>

#include <set>

#include "platform/http_client.h"
#include "runtime/runtime_errors.h"

namespace reelwright::runtime {
namespace {

const std::string UNAUTHORIZED_TEXT =
    "Quorvel rejected the key Reelwright sent. Open Command Center › Quorvel and paste the runtime key.";
const std::string PLACEHOLDER_TEXT =
    "This Quorvel Runtime requires a key, and Reelwright sent the default dv-basic placeholder because no Runtime "
    "Key is set. Open Command Center › Quorvel and paste the runtime key.";
const std::vector<std::string> KEY_HINTS = {
    "Paste the runtime key in Command Center › Quorvel › Runtime Key, or paste or scan its connect link",
    "Copy it from the runtime (Setup › Access), or start the runtime with auth off"};

// Table entries may repeat a code, so distinct codes are counted through a set. The key aliases
// invalid_api_key and authentication_error share the unauthorized wording, and an unknown code
// yields nullopt.
TEST(RuntimeErrorTexts, HoldTwentySevenDistinctCodesWithTheKeyAliases) {
    std::set<std::string_view> codes;
    for (const auto& [code, text] : runtimeErrorTexts) {
        codes.insert(code);
        EXPECT_FALSE(text.empty());
    }
    EXPECT_EQ(codes.size(), 27u);
    EXPECT_EQ(runtimeErrorText("invalid_api_key"), UNAUTHORIZED_TEXT);
    EXPECT_EQ(runtimeErrorText("authentication_error"), UNAUTHORIZED_TEXT);
    EXPECT_EQ(runtimeErrorText("class_gated"), "That modality is switched off in Quorvel (Setup › Media).");
    EXPECT_EQ(runtimeErrorText("no_such_code"), std::nullopt);
}

TEST(ShapeRuntimeError, WordsEachKindOfAnswer) {
    // placeholder says whether the request sent the default key. url only supplies the path named
    // in a 404 message.
    struct Case {
        std::string name;
        int status;
        std::string body;
        bool placeholder;
        std::string url;
        std::string message;
        std::string code;
        std::vector<std::string> fix;
        std::optional<std::string> cls;
    };
    // The code comes from error.code or error.type, else the status as text. A fix list from the
    // runtime replaces the key hints even when empty, and non-string entries such as 7 are
    // dropped. A 403 whose code has a row keeps that wording, even for a placeholder key, while
    // one without a row is treated as a key problem. The class is read from quorvel.class.
    const Case cases[] = {
        {"placeholder 401", 401, "{}", true, "http://h/v1/chat/completions", PLACEHOLDER_TEXT, "401", KEY_HINTS, {}},
        {"real key 401", 401, R"({"error":{"code":"invalid_api_key"}})", false, "", UNAUTHORIZED_TEXT,
         "invalid_api_key", KEY_HINTS, {}},
        {"401 keeps the runtime's own fix", 401, R"({"error":{"type":"missing_api_key"},"quorvel":{"fix":["Ask the admin"]}})",
         false, "", UNAUTHORIZED_TEXT, "missing_api_key", {"Ask the admin"}, {}},
        {"403 with a row keeps it and its (empty) fix", 403,
         R"({"error":{"code":"mode_not_permitted","message":"nope"},"quorvel":{"fix":[],"class":"image"}})", true, "",
         "Reelwright's mode set in Quorvel does not include that mode. Widen it in the runtime's app policy.",
         "mode_not_permitted", {}, "image"},
        {"403 without a row is a key problem", 403, R"({"error":{"code":"forbidden_zone","message":"no"}})", false, "",
         UNAUTHORIZED_TEXT, "forbidden_zone", KEY_HINTS, {}},
        {"404 without message names the path", 404, "not json", false, "http://127.0.0.1:8088/v1/chat/completions",
         "This Quorvel build does not serve that route (/v1/chat/completions).", "404", {}, {}},
        {"404 without URL", 404, "{}", false, "", "This Quorvel build does not serve that route (/).", "404", {}, {}},
        {"404 with a message keeps it", 404, R"({"error":{"message":"No such mode"}})", false, "http://h/v1/x",
         "No such mode", "404", {}, {}},
        {"class_no_route prefers the runtime's message", 409,
         R"({"error":{"code":"class_no_route","message":"Nothing serves video here."},"quorvel":{"class":"video"}})",
         false, "", "Nothing serves video here.", "class_no_route", {}, "video"},
        {"class_no_route without message uses the row", 409, R"({"error":{"code":"class_no_route"}})", false, "",
         "Quorvel has no route for that job on this request.", "class_no_route", {}, {}},
        {"a row beats the runtime's message", 503, R"({"error":{"code":"cluster_busy","message":"busy busy"}})", false,
         "", "Another curation of that cluster is already running. Try again shortly.", "cluster_busy", {}, {}},
        {"an unknown code keeps the runtime's message", 500,
         R"({"error":{"code":"boom","message":"Engine fell over."},"quorvel":{"fix":["Restart it",7]}})", false, "",
         "Engine fell over.", "boom", {"Restart it"}, {}},
        {"nothing to go on", 502, "", false, "", "Quorvel returned 502.", "502", {}, {}},
        {"a non-list fix counts as none", 500, R"({"quorvel":{"fix":"restart"},"error":"flat"})", false, "",
         "Quorvel returned 500.", "500", {}, {}},
    };
    for (const auto& c : cases) {
        // The response is built from the status, no headers and the raw body, which need not be
        // JSON.
        QuorvelError error = shapeRuntimeError({c.status, {}, c.body}, c.placeholder, c.url);
        EXPECT_EQ(std::string(error.what()), c.message) << c.name;
        EXPECT_EQ(error.code(), c.code) << c.name;
        EXPECT_EQ(error.status(), c.status) << c.name;
        EXPECT_EQ(error.fix(), c.fix) << c.name;
        EXPECT_EQ(error.cls(), c.cls) << c.name;
    }
}

// userText appends " Try: " and the fixes joined by " · ". An error with no fixes gives the
// message alone.
TEST(QuorvelError, UserTextAppendsTheFixes) {
    EXPECT_EQ(runtimeUnreachable().userText(),
              std::string(RUNTIME_UNREACHABLE_MESSAGE) +
                  " Try: Start Quorvel Runtime · Run Auto Detect in Command Center");
    EXPECT_EQ(runtimeUnreachable().status(), 0);
    EXPECT_EQ(QuorvelError("Plain.", "x", 500).userText(), "Plain.");
}

}  // namespace
}  // namespace reelwright::runtime
