#include "routing/failover.h"

#include <gtest/gtest.h>

#include "fakes/cloud_test_support.h"
#include "routing/dispatch.h"
#include "routing/routes.h"

namespace reelwright::routing {
namespace {

using fakes::FakeReply;
using fakes::RecordedRequest;

constexpr const char* GEMINI_TEXT = "/v1beta/models/gemini-3-flash-preview:generateContent";
constexpr const char* ANTHROPIC = "/v1/messages";
constexpr const char* GEMINI_KEY = "gk-0123456789";
constexpr const char* ANTHROPIC_KEY = "ak-0123456789";

const Json SHOW = {{"id", "show-1"}, {"showTitle", "Grounds for Dismissal"}, {"scenes", Json::array()}};
const Json SCENE_REPLY = {{"title", "Rent Day"}, {"description", "Carla pays."}, {"visualPrompt", "a cafe"}};

FakeReply geminiError(int status, const std::string& retryAfter = "") {
    FakeReply reply = FakeReply::json(fakes::gemini::errorReply(status, "Gemini says no.", "UNAVAILABLE"), status);
    if (!retryAfter.empty()) reply.headers.emplace_back("Retry-After", retryAfter);
    return reply;
}

std::string geminiErrorText(int status) {
    return fakes::gemini::errorReply(status, "Gemini says no.", "UNAVAILABLE").dump();
}

bool mentions(const RecordedRequest& request, const std::string& text) {
    if (request.target.find(text) != std::string::npos || request.body.find(text) != std::string::npos) return true;
    for (const auto& [name, value] : request.headers)
        if (value.find(text) != std::string::npos) return true;
    return false;
}

// Gemini writes (pinned), Claude is the only other service with a key; the runtime is off.
class FailoverDispatch : public testing::CloudFixture {
protected:
    FailoverDispatch() {
        server.script("POST", ANTHROPIC, {FakeReply::json(fakes::anthropic::textReply(SCENE_REPLY.dump()))});
        services.onServed = [this](const Route& served, const std::optional<routing::Failover>& failover) {
            servedBy.push_back(served.modelId);
            notices.push_back(failover ? failoverNotice(*failover) : "");
        };
    }

    Json nextScene() {
        return runStoryOperation(services, settings, "nextScene",
                                 {{"currentPremise", SHOW}, {"userInstruction", "Carla pays the rent"}});
    }

    std::string failure() {
        try {
            nextScene();
        } catch (const std::exception& error) {
            return error.what();
        }
        return "<no failure>";
    }

    platform::Random random{7};
    Services services{*http, clock, random, runtime::RuntimeMirrors{store}, nullptr, testing::APP_ORIGIN};
    Json settings = {{"provider", "gemini"},
                     {"geminiKey", GEMINI_KEY},
                     {"anthropicKey", ANTHROPIC_KEY},
                     {"modelPrefs", {{"WRITE", "gemini-3-flash-preview"}}},
                     {"quorvel", {{"enabled", false}}},
                     {"failover", true}};
    std::vector<std::string> servedBy;
    std::vector<std::string> notices;
};

TEST_F(FailoverDispatch, OffByDefaultFailsAsTodayWithNoSecondRequest) {
    server.script("POST", GEMINI_TEXT, {geminiError(503)});
    for (const Json& value : {Json(), Json(false), Json("true"), Json(1)}) {
        SCOPED_TRACE(value.dump());
        if (value.is_null()) settings.erase("failover");
        else settings["failover"] = value;
        const std::size_t before = server.requests().size();
        EXPECT_EQ(failure(), geminiErrorText(503));
        EXPECT_EQ(server.requests().size(), before + 1);
    }
    EXPECT_EQ(server.count("POST", ANTHROPIC), 0u);
    EXPECT_TRUE(clock.sleeps().empty());
    EXPECT_TRUE(servedBy.empty());
}

TEST_F(FailoverDispatch, ServiceFailuresAreServedByTheNextModelOfAnotherService) {
    struct Case {
        FakeReply reply;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {geminiError(503), "service unavailable (HTTP 503)"},
        {geminiError(500), "server error (HTTP 500)"},
        {geminiError(502), "bad gateway (HTTP 502)"},
        {geminiError(504), "gateway timeout (HTTP 504)"},
        {geminiError(429), "rate limited (HTTP 429)"},
        // A wait beyond 30 s, or one given as a date, is not waited for.
        {geminiError(429, "31"), "rate limited (HTTP 429)"},
        {geminiError(503, "Wed, 21 Oct 2026 07:28:00 GMT"), "service unavailable (HTTP 503)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason + " " + c.reply.body);
        server.script("POST", GEMINI_TEXT, {c.reply});
        const std::size_t gemini = server.count("POST", GEMINI_TEXT), claude = server.count("POST", ANTHROPIC);
        notices.clear();
        servedBy.clear();

        const Json scene = nextScene();

        EXPECT_EQ(scene["title"], "Rent Day");
        EXPECT_EQ(server.count("POST", GEMINI_TEXT), gemini + 1);
        EXPECT_EQ(server.count("POST", ANTHROPIC), claude + 1);
        EXPECT_EQ(servedBy, std::vector<std::string>{"claude-fable-5"});
        EXPECT_EQ(notices, std::vector<std::string>{"Served by Claude Fable 5 after Gemini 3 Flash failed: " + c.reason});
    }
    EXPECT_TRUE(clock.sleeps().empty());
}

TEST_F(FailoverDispatch, EachKeyGoesOnlyToItsOwnService) {
    server.script("POST", GEMINI_TEXT, {geminiError(503)});
    nextScene();
    const auto gemini = server.requestsTo("POST", GEMINI_TEXT);
    const auto claude = server.requestsTo("POST", ANTHROPIC);
    ASSERT_EQ(gemini.size(), 1u);
    ASSERT_EQ(claude.size(), 1u);
    EXPECT_EQ(gemini[0].header("x-goog-api-key"), GEMINI_KEY);
    EXPECT_FALSE(mentions(gemini[0], ANTHROPIC_KEY));
    EXPECT_EQ(claude[0].header("x-api-key"), ANTHROPIC_KEY);
    EXPECT_FALSE(mentions(claude[0], GEMINI_KEY));
}

TEST_F(FailoverDispatch, ShortRetryAfterIsWaitedOnceOnTheSameModel) {
    for (int status : {429, 503}) {
        SCOPED_TRACE(status);
        server.script("POST", GEMINI_TEXT,
                      {geminiError(status, "1"), FakeReply::json(fakes::gemini::textReply(SCENE_REPLY.dump()))});
        const std::size_t gemini = server.count("POST", GEMINI_TEXT);
        const std::int64_t start = clock.nowMs();
        servedBy.clear();

        EXPECT_EQ(nextScene()["title"], "Rent Day");

        EXPECT_GE(clock.nowMs() - start, 1000);
        EXPECT_EQ(server.count("POST", GEMINI_TEXT), gemini + 2);
        EXPECT_EQ(servedBy, std::vector<std::string>{"gemini-3-flash-preview"});
        EXPECT_EQ(notices.back(), "");  // the chosen model served: nothing to tell
    }
    EXPECT_EQ(clock.sleeps(), (std::vector<std::int64_t>{1000, 1000}));
    EXPECT_EQ(server.count("POST", ANTHROPIC), 0u);
}

TEST_F(FailoverDispatch, SecondRateLimitAfterTheWaitMovesOn) {
    server.script("POST", GEMINI_TEXT, {geminiError(429, " 2 ")});
    EXPECT_EQ(nextScene()["title"], "Rent Day");
    EXPECT_EQ(clock.sleeps(), std::vector<std::int64_t>{2000});
    EXPECT_EQ(server.count("POST", GEMINI_TEXT), 2u);
    EXPECT_EQ(server.count("POST", ANTHROPIC), 1u);
    EXPECT_EQ(notices, std::vector<std::string>{
                           "Served by Claude Fable 5 after Gemini 3 Flash failed: rate limited (HTTP 429)"});
}

TEST_F(FailoverDispatch, RefusalsAndBadRequestsNeverFailOver) {
    for (int status : {400, 401, 403, 404, 422}) {
        SCOPED_TRACE(status);
        server.script("POST", GEMINI_TEXT, {geminiError(status, "1")});
        const std::size_t gemini = server.count("POST", GEMINI_TEXT);
        EXPECT_EQ(failure(), geminiErrorText(status));
        EXPECT_EQ(server.count("POST", GEMINI_TEXT), gemini + 1);
    }
    // A reply that is not what was asked for is the model's failure, not the service's.
    server.script("POST", GEMINI_TEXT, {FakeReply::json(fakes::gemini::textReply("not json at all"))});
    EXPECT_NE(failure(), "<no failure>");
    EXPECT_EQ(server.count("POST", ANTHROPIC), 0u);
    EXPECT_TRUE(clock.sleeps().empty());
    EXPECT_TRUE(servedBy.empty());
}

TEST_F(FailoverDispatch, NoAnswerMovesOn) {
    fakes::ScopedHostOverride dead("GEMINI", deadOrigin());
    EXPECT_EQ(nextScene()["title"], "Rent Day");
    EXPECT_EQ(notices, std::vector<std::string>{"Served by Claude Fable 5 after Gemini 3 Flash failed: no answer"});
}

TEST_F(FailoverDispatch, WhenNothingElseServesTheChosenRoutesFailureStands) {
    server.script("POST", GEMINI_TEXT, {geminiError(503)});
    server.script("POST", ANTHROPIC, {FakeReply::json(fakes::anthropic::errorReply("overloaded_error", "Busy."), 529)});
    EXPECT_EQ(failure(), geminiErrorText(503));
    EXPECT_EQ(server.count("POST", ANTHROPIC), 1u);  // once, never more

    settings.erase("anthropicKey");  // no other service is ready
    EXPECT_EQ(failure(), geminiErrorText(503));
    EXPECT_EQ(server.count("POST", ANTHROPIC), 1u);

    fakes::ScopedHostOverride dead("GEMINI", deadOrigin());
    EXPECT_EQ(failure(), "Could not reach Gemini 3 Flash. Check your connection and key.");
    EXPECT_TRUE(servedBy.empty());
}

// ---- the next model ----------------------------------------------------------------------------

Json customEndpoint(const std::string& id, const std::string& model, std::optional<std::string> key,
                    bool requiresAuth = true) {
    Json endpoint = {{"id", id},
                     {"name", id},
                     {"baseUrl", "http://127.0.0.1:9/" + id},
                     {"requiresAuth", requiresAuth},
                     {"models", Json::array({{{"id", model}, {"name", model}, {"roles", {"WRITE", "ANALYZE"}}},
                                             {{"id", model + "-b"}, {"name", model + "-b"}, {"roles", {"WRITE"}}}})}};
    if (key) endpoint["apiKey"] = *key;
    return endpoint;
}

TEST(FailoverRoute, NextReadyModelOfTheRoleFromAnotherServiceInCatalogOrder) {
    struct Case {
        const char* name;
        Json settings;
        std::string failed;
        std::optional<std::string> next;
        std::optional<std::string> key;
    };
    const Json noRuntime = {{"enabled", false}};
    const std::vector<Case> cases = {
        {"skips the failed provider's other models", {{"geminiKey", "gk-0123456789"}, {"openAiKey", "ok-0123456789"}, {"quorvel", noRuntime}},
         "gemini-3-flash-preview", "gpt-5.5-2026-04-23", "ok-0123456789"},
        {"only the failed provider has a key", {{"geminiKey", "gk-0123456789"}, {"quorvel", noRuntime}}, "gemini-3-flash-preview",
         std::nullopt, std::nullopt},
        {"wraps round to the runtime when it may be up",
         {{"geminiKey", "gk-0123456789"}, {"quorvel", {{"enabled", true}, {"health", "online"}}}}, "gemini-3-flash-preview",
         "quorvel/auto", std::nullopt},
        {"not to a runtime known to be offline",
         {{"geminiKey", "gk-0123456789"}, {"quorvel", {{"enabled", true}, {"health", "offline"}}}}, "gemini-3-flash-preview",
         std::nullopt, std::nullopt},
        {"another custom endpoint is another service",
         {{"quorvel", noRuntime},
          {"customProviders", {customEndpoint("lab-a", "m1", "ka-0123456789"), customEndpoint("lab-b", "m2", "kb-0123456789")}}},
         "custom:lab-a:m1", "custom:lab-b:m2", "kb-0123456789"},
        {"a custom endpoint lacking its key is not ready",
         {{"quorvel", noRuntime},
          {"customProviders", {customEndpoint("lab-a", "m1", "ka-0123456789"), customEndpoint("lab-b", "m2", std::nullopt),
                               customEndpoint("lab-c", "m3", std::nullopt, false)}}},
         "custom:lab-a:m1", "custom:lab-c:m3", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto failedModel = findModel(c.settings, c.failed);
        ASSERT_TRUE(failedModel);
        const Route failed = routeTo(c.settings, *failedModel, StoryOperation::nextScene, "pinned for Script Room");
        const auto next = failoverRoute(c.settings, failed);
        ASSERT_EQ(next.has_value(), c.next.has_value());
        if (!next) continue;
        EXPECT_EQ(next->modelId, *c.next);
        EXPECT_EQ(next->role, Role::WRITE);
        if (next->providerType != "quorvel") {
            EXPECT_EQ(next->apiKey, c.key);
        }
        EXPECT_EQ(next->reason, "failover for Script Room after " + routeLabel(failed) + " failed" +
                                    (next->providerType == "quorvel" ? " · class pinned from task -> quorvel/text" : ""));
    }
}

TEST(FailoverRoute, RetryAfterIsWholeSecondsOnly) {
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
        {"1", 1000}, {" 30 ", 30000}, {"0", 0}, {"31", 31000}, {"", std::nullopt}, {"-1", std::nullopt},
        {"1.5", std::nullopt}, {"Wed, 21 Oct 2026 07:28:00 GMT", std::nullopt}, {"99999999999999999999", std::nullopt},
    };
    for (const auto& [header, expected] : cases) EXPECT_EQ(retryAfterMs(header), expected) << header;

    // Only 429 and 503 carry a wait, and only up to 30 s.
    auto judged = [](int status, const std::string& retryAfter) {
        return serviceFailure(std::make_exception_ptr(std::runtime_error("x")), RequestOutcome{status, retryAfter, false});
    };
    EXPECT_EQ(judged(429, "30")->retryAfterMs, 30000);
    EXPECT_EQ(judged(503, "1")->retryAfterMs, 1000);
    EXPECT_FALSE(judged(503, "31")->retryAfterMs);
    EXPECT_FALSE(judged(500, "1")->retryAfterMs);
    EXPECT_FALSE(judged(401, "1"));
    EXPECT_FALSE(judged(200, ""));
    // A cancelled request is the user's choice, never the service's failure.
    EXPECT_FALSE(serviceFailure(std::make_exception_ptr(platform::TransportError(
                                    platform::TransportError::Kind::Cancelled, "cancelled")),
                                std::nullopt));
    EXPECT_FALSE(serviceFailure(std::make_exception_ptr(std::runtime_error("x")), RequestOutcome{std::nullopt, "", true}));
    EXPECT_TRUE(serviceFailure(std::make_exception_ptr(std::runtime_error("x")), RequestOutcome{std::nullopt, "", false}));
}

}  // namespace
}  // namespace reelwright::routing
