/*
 * Tests drive runtimeChat and its helpers against a scripted FakeServer and a Harness whose clock
 * records each sleep and advances its time by it. They check the headers and body sent, the retry
 * timing on rate limits, how error answers become QuorvelError, and how reply content splits into
 * text and media URLs. Each test scripts replies for a route, makes a call, then inspects the
 * requests the server saw and the sleeps the clock recorded.
 */
#include <gtest/gtest.h>

#include "fakes/cloud_fakes.h"
#include "runtime/runtime_chat.h"
#include "runtime/runtime_errors.h"
#include "runtime/runtime_fetch.h"
#include "runtime/runtime_harness.h"

namespace reelwright::runtime {
namespace {

using fakes::FakeReply;
using fakes::FakeServer;
using testing::Harness;

// Builds the smallest chat-completion answer the reader accepts: one choice whose message content
// is a plain string.
Json textReply(const std::string& text) {
    return {{"choices", Json::array({{{"message", {{"role", "assistant"}, {"content", text}}}}})}};
}

// A writing request in mode quorvel/text with one user message and no options set, so the default
// temperature, token limit and JSON mode apply.
RuntimeCall writeCall() {
    RuntimeCall call;
    call.mode = "quorvel/text";
    call.messages = Json::array({{{"role", "user"}, {"content", "Write."}}});
    return call;
}

// Runs f and returns the QuorvelError it throws. If nothing is thrown, the test is marked failed
// and an error with status -1 is returned so the caller's checks can still run. Exceptions of
// other types propagate.
template <typename F>
QuorvelError expectQuorvelError(F&& f) {
    try {
        f();
    } catch (const QuorvelError& error) {
        return error;
    }
    ADD_FAILURE() << "no QuorvelError";
    return QuorvelError("", "", -1);
}

// appName replaces the app header, and jsonMode adds response_format. The mode header drops the
// quorvel/ prefix (quorvel/text sends text). Accept defaults to image,video, and a non-cluster
// mode sends no intent or cluster header.
TEST(RuntimeChat, SendsTheModeHeadersAndBody) {
    FakeServer server;
    server.script("POST", "/v1/chat/completions", {FakeReply::json(textReply("A bible."))});
    Harness h;
    Json settings = testing::settingsAt(server.origin());
    settings["quorvel"]["appName"] = "studio-7";
    RuntimeCall call = writeCall();
    call.jsonMode = true;
    call.maxTokens = 512;
    call.temperature = 0.2;
    RuntimeChatReply reply = runtimeChat(h.ctx, settings, call);
    EXPECT_EQ(reply.text, "A bible.");
    EXPECT_TRUE(reply.mediaUrls.empty());

    // at(0) throws if no request reached the route, so a missing call fails the test instead of
    // reading an empty request.
    auto request = server.requestsTo("POST", "/v1/chat/completions").at(0);
    EXPECT_EQ(request.header("Authorization"), std::string("Bearer ") + testing::TEST_KEY);
    EXPECT_EQ(request.header("quorvel-app"), "studio-7");
    EXPECT_EQ(request.header("quorvel-scope"), "user");
    EXPECT_EQ(request.header("quorvel-mode"), "text");
    EXPECT_EQ(request.header("quorvel-accept"), "image,video");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_FALSE(request.hasHeader("quorvel-intent"));
    EXPECT_FALSE(request.hasHeader("quorvel-cluster"));
    EXPECT_EQ(request.json(), (Json{{"model", "quorvel/text"},
                                    {"messages", call.messages},
                                    {"stream", false},
                                    {"temperature", 0.2},
                                    {"max_tokens", 512},
                                    {"response_format", {{"type", "json_object"}}}}));
}

// Without options, the body carries temperature 0.7 and max_tokens 2048, and response_format is
// left out entirely rather than set to a text type.
TEST(RuntimeChat, DefaultsTemperatureAndTokensAndLeavesJsonModeOut) {
    FakeServer server;
    server.script("POST", "/v1/chat/completions", {FakeReply::json(textReply("ok"))});
    Harness h;
    runtimeChat(h.ctx, testing::settingsAt(server.origin()), writeCall());
    Json body = server.requests().at(0).json();
    EXPECT_EQ(body["temperature"], 0.7);
    EXPECT_EQ(body["max_tokens"], 2048);
    EXPECT_FALSE(body.contains("response_format"));
}

// The cluster header is sent only when the mode's disposition is cluster and the settings name a
// cluster. The persist header is 1 only when persistCluster is also true. The lowercase quorvel/
// prefix is stripped from the mode header, but Quorvel/text is sent unchanged.
TEST(RuntimeHeaders, ClusterHeadersOnlyForClusterModesWithAClusterSet) {
    Harness h;
    struct Case {
        std::string mode;
        Json quorvel;
        std::string cluster;  // "" when not sent
        std::string persist;
        std::string modeHeader;
    };
    const Case cases[] = {
        {"quorvel/text.cluster", {{"cluster", "den"}, {"persistCluster", true}}, "den", "1", "text.cluster"},
        {"quorvel/cluster", {{"cluster", "den"}}, "den", "", "cluster"},
        {"quorvel/text.cluster", Json::object(), "", "", "text.cluster"},
        {"quorvel/text", {{"cluster", "den"}, {"persistCluster", true}}, "", "", "text"},
        {"Quorvel/text", Json::object(), "", "", "Quorvel/text"},
    };
    for (const auto& c : cases) {
        Json settings = {{"quorvel", c.quorvel}};
        // The braces give the mode, a false flag, then video for both the intent and accept
        // headers, as the checks below expect.
        auto headers = runtimeHeaders(h.ctx, settings, {c.mode, false, std::string("video"), std::string("video")});
        // Returns the first header with this name, or an empty string when none was built, so an
        // expected "" means the header is not sent.
        auto value = [&](const std::string& name) {
            for (const auto& [k, v] : headers)
                if (k == name) return v;
            return std::string();
        };
        EXPECT_EQ(value("quorvel-cluster"), c.cluster) << c.mode;
        EXPECT_EQ(value("quorvel-persist"), c.persist) << c.mode;
        EXPECT_EQ(value("quorvel-mode"), c.modeHeader) << c.mode;
        EXPECT_EQ(value("quorvel-intent"), "video");
        EXPECT_EQ(value("quorvel-accept"), "video");
        EXPECT_EQ(value("Authorization"), "Bearer dv-basic");
        EXPECT_EQ(value("quorvel-app"), "reelwright");
        // With no key or appName set, the defaults are Bearer dv-basic and reelwright.
        // Content-Type is not part of these headers, although the chat request above does carry
        // it.
        EXPECT_EQ(value("Content-Type"), "");
    }
}

// Three 429 answers, then success. The waits double from 2000 to 4000 to 8000 ms, totalling 14000
// ms on the fake clock, over four requests.
TEST(RuntimeFetch, RetriesRateLimitsAfterTwoFourAndEightSeconds) {
    FakeServer server;
    auto limited = FakeReply::json({{"error", {{"code", "rate_limited"}}}}, 429);
    server.script("POST", "/v1/chat/completions", {limited, limited, limited, FakeReply::json(textReply("late"))});
    Harness h;
    std::int64_t start = h.clock.nowMs();
    EXPECT_EQ(runtimeChat(h.ctx, testing::settingsAt(server.origin()), writeCall()).text, "late");
    EXPECT_EQ(h.clock.sleeps(), (std::vector<std::int64_t>{2000, 4000, 8000}));
    EXPECT_EQ(h.clock.nowMs() - start, 14000);
    EXPECT_EQ(server.count("POST", "/v1/chat/completions"), 4u);
}

// Only one reply is scripted, yet four requests arrive, so the server keeps repeating it. After
// three retries the fourth 429 is thrown, carrying the runtime's own code and message.
TEST(RuntimeFetch, AFourthRateLimitFailsWithTheShapedAnswer) {
    FakeServer server;
    server.script("POST", "/v1/chat/completions",
                  {FakeReply::json({{"error", {{"code", "rate_limited"}, {"message", "Slow down (4th)."}}}}, 429)});
    Harness h;
    auto error = expectQuorvelError([&] { runtimeChat(h.ctx, testing::settingsAt(server.origin()), writeCall()); });
    EXPECT_EQ(error.status(), 429);
    EXPECT_EQ(error.code(), "rate_limited");
    EXPECT_EQ(std::string(error.what()), "Slow down (4th).");
    EXPECT_EQ(server.count("POST", "/v1/chat/completions"), 4u);
    EXPECT_EQ(h.clock.sleeps().size(), 3u);
}

// 500, 503 and 400 each fail on the first attempt. The second scripted reply is never used, and no
// sleep is recorded.
TEST(RuntimeFetch, OtherStatusesAreNotRetried) {
    for (int status : {500, 503, 400}) {
        FakeServer server;
        server.script("POST", "/v1/chat/completions", {FakeReply::json({}, status), FakeReply::json(textReply("no"))});
        Harness h;
        auto error = expectQuorvelError([&] { runtimeChat(h.ctx, testing::settingsAt(server.origin()), writeCall()); });
        EXPECT_EQ(error.status(), status);
        EXPECT_EQ(server.count("POST", "/v1/chat/completions"), 1u);
        EXPECT_TRUE(h.clock.sleeps().empty());
    }
}

// Settings with only a baseUrl send Bearer dv-basic, and the 401 is worded as a placeholder
// problem. The second call reuses the same server, so it receives the same 401 but with the test
// key, and gets the plain unauthorized text. Both errors carry the key hints.
TEST(RuntimeFetch, A401ToThePlaceholderKeyExplainsThePlaceholder) {
    FakeServer server;
    server.script("POST", "/v1/chat/completions", {FakeReply::json({{"error", {{"message", "auth"}}}}, 401)});
    Harness h;
    Json noKey = {{"quorvel", {{"baseUrl", server.origin() + "/v1"}}}};
    auto placeholder = expectQuorvelError([&] { runtimeChat(h.ctx, noKey, writeCall()); });
    EXPECT_EQ(std::string(placeholder.what()),
              "This Quorvel Runtime requires a key, and Reelwright sent the default dv-basic placeholder because no "
              "Runtime Key is set. Open Command Center › Quorvel and paste the runtime key.");
    EXPECT_EQ(placeholder.fix(), runtimeKeyHintList());
    EXPECT_EQ(server.requests().at(0).header("Authorization"), "Bearer dv-basic");

    auto real = expectQuorvelError([&] { runtimeChat(h.ctx, testing::settingsAt(server.origin()), writeCall()); });
    EXPECT_EQ(std::string(real.what()), *runtimeErrorText("unauthorized"));
    EXPECT_EQ(real.fix(), runtimeKeyHintList());
}

// A missing Authorization header counts as the placeholder, the header name matches regardless of
// case, and the value must equal Bearer dv-basic exactly.
TEST(RuntimeFetch, ARequestWithoutAuthorizationCountsAsPlaceholder) {
    platform::HttpRequest bare;
    EXPECT_TRUE(sentPlaceholderKey(bare));
    bare.headers = {{"authorization", "Bearer dv-basic"}};
    EXPECT_TRUE(sentPlaceholderKey(bare));
    bare.headers = {{"Authorization", "Bearer dv-basic2"}};
    EXPECT_FALSE(sentPlaceholderKey(bare));
}

// Nothing listens on a closed port, so the connection failure becomes runtime_unreachable with
// status 0, a two-step fix and no retry sleeps.
TEST(RuntimeFetch, NoAnswerIsTheUnreachableErrorWithoutRetry) {
    Harness h;
    auto error = expectQuorvelError([&] {
        runtimeChat(h.ctx, testing::settingsAt("http://127.0.0.1:" + std::to_string(testing::closedPort())), writeCall());
    });
    EXPECT_EQ(error.code(), "runtime_unreachable");
    EXPECT_EQ(error.status(), 0);
    EXPECT_EQ(error.fix(), (std::vector<std::string>{"Start Quorvel Runtime", "Run Auto Detect in Command Center"}));
    EXPECT_TRUE(h.clock.sleeps().empty());
}

// A plain-text 404 with no message is worded with the path of the route that was called.
TEST(RuntimeChat, A404OnTheChatRouteNamesIt) {
    FakeServer server;
    server.script("POST", "/v1/chat/completions", {FakeReply::raw(404, "Not Found", "text/plain")});
    Harness h;
    auto error = expectQuorvelError([&] { runtimeChat(h.ctx, testing::settingsAt(server.origin()), writeCall()); });
    EXPECT_EQ(std::string(error.what()), "This Quorvel build does not serve that route (/v1/chat/completions).");
}

// Plain string content is kept verbatim, spaces included. Text parts are trimmed and joined with
// newlines. Media URLs are taken in order from a url field or a nested image_url or audio url. A
// part without a URL and a file part are skipped. A reply with no choices or no message yields
// empty text and no media.
TEST(ChatReply, SplitsTextAndMediaParts) {
    struct Case {
        std::string name;
        Json reply;
        std::string text;
        std::vector<std::string> media;
    };
    auto parts = [](Json content) { return Json{{"choices", Json::array({{{"message", {{"content", content}}}}})}}; };
    const Case cases[] = {
        {"plain text keeps its spaces", textReply("  hello  "), "  hello  ", {}},
        {"two text parts on two lines",
         parts(Json::array({{{"type", "text"}, {"text", " first"}}, {{"type", "text"}, {"text", "second "}}})),
         "first\nsecond", {}},
        {"media parts in order",
         parts(Json::array({{{"type", "video"}, {"url", "http://h/v.mp4"}},
                            {{"type", "text"}, {"text", "Here."}},
                            {{"type", "image_url"}, {"image_url", {{"url", "http://h/a.png"}}}},
                            {{"type", "output_image"}, {"url", "http://h/b.png"}},
                            {{"type", "audio"}, {"audio", {{"url", "http://h/c.wav"}}}},
                            {{"type", "image_url"}},
                            {{"type", "file"}, {"url", "http://h/skip"}}})),
         "Here.", {"http://h/v.mp4", "http://h/a.png", "http://h/b.png", "http://h/c.wav"}},
        {"no message", Json{{"choices", Json::array()}}, "", {}},
        {"no choices", Json::object(), "", {}},
    };
    for (const auto& c : cases) {
        RuntimeChatReply reply = readChatReply(c.reply);
        EXPECT_EQ(reply.text, c.text) << c.name;
        EXPECT_EQ(reply.mediaUrls, c.media) << c.name;
    }
}

}  // namespace
}  // namespace reelwright::runtime
