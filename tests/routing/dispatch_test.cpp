#include "routing/dispatch.h"

#include <gtest/gtest.h>

#include "fakes/cloud_test_support.h"
#include "generation/prompts.h"
#include "generation/text_adapters.h"
#include "platform/base64.h"
#include "routing/routes.h"
#include "runtime/runtime_errors.h"

namespace reelwright::routing {
namespace {

using fakes::FakeReply;
using generation::UserError;

constexpr const char* GEMINI_TEXT = "/v1beta/models/gemini-3-flash-preview:generateContent";
constexpr const char* GEMINI_IMAGE = "/v1beta/models/gemini-2.5-flash-image:generateContent";
constexpr const char* ANTHROPIC = "/v1/messages";
constexpr const char* ENRICHMENT_FAILED = "Enrichment pass failed; continuing with visual entities only.";
constexpr const char* RUNTIME_DOWN =
    "Quorvel Runtime is not running, or is not reachable at the configured address. Start the runtime, then use "
    "Auto Detect in Command Center.";

const Json VISUAL = {{"id", "e1"}, {"name", "Carla"}, {"type", "CHARACTER"}, {"description", "A barista."}};
const Json ABSTRACT = {{"id", "e2"}, {"name", "Rent Day"}, {"type", "PLOT_POINT"}, {"description", "It is due."}};

Json bible(const Json& entities) {
    Json out = {{"showTitle", "Grounds for Dismissal"}, {"tagline", "Fresh brew, stale jokes."}, {"setting", "A cafe."}};
    if (!entities.is_null()) out["entities"] = entities;
    out["scenes"] = Json::array({{{"id", 1}, {"title", "Pilot"}, {"description", "d"}, {"visualPrompt", "v"}}});
    return out;
}

Json show() {
    Json out = bible(Json::array({VISUAL, ABSTRACT}));
    out["id"] = "show-1";
    return out;
}

std::string anthropicText(const fakes::RecordedRequest& request) {
    const Json content = request.json()["messages"][0]["content"];
    return content.back()["text"].get<std::string>();
}

class Dispatch : public testing::CloudFixture {
protected:
    Json run(const std::string& task, const Json& input) {
        return runStoryOperation(dispatchServices, settings, task, input);
    }

    std::string failure(const std::string& task, const Json& input) {
        try {
            run(task, input);
        } catch (const std::exception& error) {
            return error.what();
        }
        return "<no failure>";
    }

    platform::Random random{42};
    Services dispatchServices{*http, clock, random, runtime::RuntimeMirrors{store}, nullptr, testing::APP_ORIGIN};
    // Gemini reads the photo, Claude writes, Runway films; the runtime is switched off.
    Json settings = {{"provider", "gemini"},
                     {"geminiKey", "gk-0123456789"},
                     {"anthropicKey", "ak-0123456789"},
                     {"runwayKey", "rk-0123456789"},
                     {"modelPrefs",
                      {{"ANALYZE", "gemini-3-flash-preview"},
                       {"WRITE", "claude-fable-5"},
                       {"IMAGE", "gemini-2.5-flash-image"},
                       {"VIDEO", "runway/gen4_turbo"}}},
                     {"quorvel", {{"enabled", false}}}};
};

TEST_F(Dispatch, AnalyzeReadsThePhotoThenEnrichesOnTheWriteRoute) {
    server.script("POST", GEMINI_TEXT, {FakeReply::json(fakes::gemini::textReply(bible(Json::array({VISUAL})).dump()))});
    server.script("POST", ANTHROPIC,
                  {FakeReply::json(fakes::anthropic::textReply(Json{{"newEntities", Json::array({ABSTRACT})}}.dump()))});

    const Json result = run("analyze", {{"base64Image", "UEhPVE8="}, {"mimeType", "image/png"}});

    Json expected = bible(Json::array({VISUAL, ABSTRACT}));
    EXPECT_EQ(result, expected);

    const Json analyzeBody = server.requestsTo("POST", GEMINI_TEXT).at(0).json();
    const Json parts = analyzeBody["contents"][0]["parts"];
    EXPECT_EQ(parts[0], (Json{{"inlineData", {{"mimeType", "image/png"}, {"data", "UEhPVE8="}}}}));
    EXPECT_EQ(parts[1]["text"], generation::analyzePrompt());
    EXPECT_EQ(analyzeBody["generationConfig"]["responseSchema"], generation::seriesBibleSchema());

    const auto enrichment = server.requestsTo("POST", ANTHROPIC);
    ASSERT_EQ(enrichment.size(), 1u);
    const Json body = enrichment[0].json();
    EXPECT_EQ(body["max_tokens"], 3072);
    EXPECT_EQ(body["temperature"], 0.7);
    EXPECT_EQ(body["messages"][0]["content"].size(), 1u);  // no photo
    EXPECT_EQ(anthropicText(enrichment[0]),
              generation::enrichmentPrompt(bible(Json::array({VISUAL}))) + std::string(generation::JSON_ONLY_SUFFIX));
}

TEST_F(Dispatch, AnalyzeWithoutMediaTypeDeclaresJpegAndAsksForTheBibleLimit) {
    settings["modelPrefs"]["ANALYZE"] = "claude-fable-5";
    server.script("POST", ANTHROPIC, {FakeReply::json(fakes::anthropic::textReply(bible(Json::array()).dump()))});
    run("analyze", {{"base64Image", "UEhPVE8="}});
    const Json first = server.requestsTo("POST", ANTHROPIC).at(0).json();
    EXPECT_EQ(first["max_tokens"], 4096);
    EXPECT_EQ(first["messages"][0]["content"][0]["source"]["media_type"], "image/jpeg");
}

TEST_F(Dispatch, EnrichmentOutcomes) {
    struct Case {
        const char* name;
        Json visual;          // the bible's entities (null: absent)
        FakeReply enrichment;
        Json entities;        // the result's entities
        bool warned;
    };
    const std::vector<Case> cases = {
        {"service error", Json::array({VISUAL}), FakeReply::json(fakes::anthropic::errorReply("overloaded_error", "Overloaded"), 529),
         Json::array({VISUAL}), true},
        {"not json", Json::array({VISUAL}), FakeReply::raw(502, "<html/>", "text/html"), Json::array({VISUAL}), true},
        {"no newEntities", Json::array({VISUAL}), FakeReply::json(fakes::anthropic::textReply("{}")), Json::array({VISUAL}), false},
        {"newEntities not a list", Json::array({VISUAL}), FakeReply::json(fakes::anthropic::textReply(R"({"newEntities":"none"})")),
         Json::array({VISUAL}), false},
        {"bible without entities", nullptr,
         FakeReply::json(fakes::anthropic::textReply(Json{{"newEntities", Json::array({ABSTRACT})}}.dump())),
         Json::array({ABSTRACT}), false},
    };
    for (const auto& c : cases) {
        server.script("POST", GEMINI_TEXT, {FakeReply::json(fakes::gemini::textReply(bible(c.visual).dump()))});
        server.script("POST", ANTHROPIC, {c.enrichment});
        ::testing::internal::CaptureStderr();
        const Json result = run("analyze", {{"base64Image", "UEhPVE8="}});
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(result["entities"], c.entities) << c.name;
        EXPECT_EQ(log.find(ENRICHMENT_FAILED) != std::string::npos, c.warned) << c.name << ": " << log;
    }
}

TEST_F(Dispatch, DreamWritesTheTwistPromptHot) {
    server.script("POST", ANTHROPIC, {FakeReply::json(fakes::anthropic::textReply(R"({"instruction":"The espresso machine unionises."})"))});

    const Json result = run("dream", {{"currentPremise", show()}});

    EXPECT_EQ(result, (Json{{"instruction", "The espresso machine unionises."}}));
    const auto sent = server.requestsTo("POST", ANTHROPIC).at(0);
    EXPECT_EQ(sent.json()["max_tokens"], 512);
    EXPECT_EQ(sent.json()["temperature"], 1);
    platform::Random same{42};
    EXPECT_EQ(anthropicText(sent), generation::dreamTwistPrompt(show(), same) + std::string(generation::JSON_ONLY_SUFFIX));
}

TEST_F(Dispatch, NextSceneStampsTheTimeUnlessTheReplyCarriesAnId) {
    const Json scene = {{"title", "Rent Day"}, {"description", "Carla panics."}, {"visualPrompt", "A cafe at dawn."}};
    server.script("POST", ANTHROPIC, {FakeReply::json(fakes::anthropic::textReply(scene.dump()))});

    const Json result = run("nextScene", {{"currentPremise", show()}, {"userInstruction", "@Carla forgets the rent"}});

    Json expected = {{"id", clock.nowMs()}};
    for (const auto& [key, value] : scene.items()) expected[key] = value;
    EXPECT_EQ(result, expected);
    const auto sent = server.requestsTo("POST", ANTHROPIC).at(0);
    EXPECT_EQ(sent.json()["max_tokens"], 1536);
    EXPECT_EQ(sent.json()["temperature"], 0.7);
    EXPECT_EQ(anthropicText(sent), generation::nextScenePrompt(show(), "@Carla forgets the rent") +
                                       std::string(generation::JSON_ONLY_SUFFIX));

    Json withId = scene;
    withId["id"] = "s-9";
    server.script("POST", ANTHROPIC, {FakeReply::json(fakes::anthropic::textReply(withId.dump()))});
    const Json replaced = run("nextScene", {{"currentPremise", show()}, {"userInstruction", "x"}});
    EXPECT_EQ(replaced["id"], "s-9");
    EXPECT_EQ(replaced.begin().key(), "id");

    server.script("POST", ANTHROPIC, {FakeReply::json(fakes::anthropic::textReply("[1,2]"))});
    EXPECT_EQ(failure("nextScene", {{"currentPremise", show()}, {"userInstruction", "x"}}), "Model did not return valid JSON.");
}

TEST_F(Dispatch, GenerateEntityPassesTheExistingEntities) {
    const Json entity = {{"name", "Mr. Beans"}, {"type", "CHARACTER"}, {"description", "The landlord."}};
    server.script("POST", ANTHROPIC, {FakeReply::json(fakes::anthropic::textReply(entity.dump()))});
    const Json existing = Json::array({VISUAL});

    EXPECT_EQ(run("generateEntity", {{"currentPremise", show()}, {"existingEntities", existing}}), entity);
    EXPECT_EQ(run("generateEntity", {{"currentPremise", show()}}), entity);

    const auto sent = server.requestsTo("POST", ANTHROPIC);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].json()["max_tokens"], 768);
    EXPECT_EQ(sent[0].json()["temperature"], 1);
    EXPECT_EQ(anthropicText(sent[0]),
              generation::entityPrompt(show(), existing) + std::string(generation::JSON_ONLY_SUFFIX));
    EXPECT_EQ(anthropicText(sent[1]),
              generation::entityPrompt(show(), Json::array()) + std::string(generation::JSON_ONLY_SUFFIX));
}

TEST_F(Dispatch, ImageAndVideoReturnTextReferences) {
    server.script("POST", GEMINI_IMAGE, {FakeReply::json(fakes::gemini::imageReply("SU1H", "image/png"))});
    EXPECT_EQ(run("generateImage", {{"prompt", "A cafe."}}), Json("data:image/png;base64,SU1H"));
    EXPECT_EQ(server.requestsTo("POST", GEMINI_IMAGE).at(0).json()["contents"][0]["parts"][0]["text"], "A cafe.");

    const std::string bytes = "webm-bytes";
    server.script("POST", "/v1/image_to_video", {FakeReply::json({{"id", "t"}})});
    server.script("GET", "/v1/tasks/t", {FakeReply::json(fakes::runway::succeeded("t", server.origin() + "/c.webm"))});
    server.script("GET", "/c.webm", {fakes::clip(bytes, "video/webm")});
    const Json clip = run("generateVideo", {{"prompt", "Cinematic 90s sitcom shot. A cafe."},
                                            {"imageUrl", "data:image/png;base64,SU1H"}});
    EXPECT_EQ(clip, Json(platform::makeDataUrl("video/webm", bytes)));
    EXPECT_EQ(server.requestsTo("POST", "/v1/image_to_video").at(0).header("Authorization"), "Bearer rk-0123456789");
}

TEST_F(Dispatch, UnknownTask) {
    EXPECT_EQ(failure("summarise", Json::object()), "Unknown task: summarise");
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(Dispatch, ProviderMessagesPassUnchanged) {
    settings["autoRoute"] = false;
    settings.erase("geminiKey");
    EXPECT_EQ(failure("analyze", {{"base64Image", "UEhPVE8="}}),
              "Gemini 3 Flash needs a google API key. Add it in Command Center, or switch this slot to another model.");

    server.script("POST", ANTHROPIC, {FakeReply::json(fakes::anthropic::errorReply("authentication_error", "invalid x-api-key"), 401)});
    EXPECT_EQ(failure("dream", {{"currentPremise", show()}}), "invalid x-api-key");
}

TEST_F(Dispatch, NoAnswerFromACloudRouteNamesTheModel) {
    fakes::ScopedHostOverride gone("ANTHROPIC", deadOrigin());
    EXPECT_EQ(failure("dream", {{"currentPremise", show()}}),
              "Could not reach Claude Fable 5. Check your connection and key.");
}

TEST_F(Dispatch, RuntimeFailuresCarryTheirFixes) {
    settings = {{"quorvel", {{"enabled", true}, {"baseUrl", server.origin() + "/v1"}, {"apiKey", "rt-0123456789"}}}};
    server.script("POST", "/v1/chat/completions",
                  {FakeReply::json({{"error", {{"code", "class_gated"}, {"message", "gated"}}},
                                    {"quorvel", {{"fix", Json::array({"A", "B"})}}}},
                                   403)});
    EXPECT_EQ(failure("dream", {{"currentPremise", show()}}),
              std::string(runtime::runtimeErrorText("class_gated").value()) + " Try: A · B");

    settings["quorvel"]["baseUrl"] = deadOrigin() + "/v1";
    const runtime::QuorvelError down = runtime::runtimeUnreachable();
    EXPECT_EQ(failure("dream", {{"currentPremise", show()}}), down.userText());
}

TEST_F(Dispatch, BuiltInAutoModeRendersStillsAsItsImageMode) {
    settings = {{"modelPrefs", {{"IMAGE", "quorvel/auto"}}},
                {"quorvel", {{"enabled", true}, {"baseUrl", server.origin() + "/v1"}, {"apiKey", "rt-0123456789"}}}};
    server.script("POST", "/v1/images/generations", {FakeReply::json(fakes::images::base64Reply("UlRJ"))});
    EXPECT_EQ(run("generateImage", {{"prompt", "A cafe."}}), Json("data:image/png;base64,UlRJ"));
    EXPECT_EQ(server.requestsTo("POST", "/v1/images/generations").at(0).json()["model"], "quorvel/image");
}

TEST(ShapeError, Rows) {
    generation::Route cloud;
    cloud.modelId = "claude-fable-5";
    cloud.model.name = "Claude Fable 5";
    generation::Route runtimeRoute;
    runtimeRoute.modelId = "quorvel/text";
    runtimeRoute.model.name = "Quorvel Text";
    runtimeRoute.providerType = "quorvel";

    struct Case {
        const char* name;
        std::exception_ptr failure;
        const generation::Route* route;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"runtime error with fixes",
         std::make_exception_ptr(runtime::QuorvelError("No model loaded.", "class_not_ready", 503, {"A", "B"})), &cloud,
         "No model loaded. Try: A · B"},
        {"runtime error without fixes", std::make_exception_ptr(runtime::QuorvelError("Plain.", "x", 500)), &cloud, "Plain."},
        {"no answer, runtime route",
         std::make_exception_ptr(platform::TransportError(platform::TransportError::Kind::Refused, "refused")),
         &runtimeRoute, RUNTIME_DOWN},
        {"no answer, cloud route",
         std::make_exception_ptr(platform::TransportError(platform::TransportError::Kind::NameNotResolved, "dns")), &cloud,
         "Could not reach Claude Fable 5. Check your connection and key."},
        {"failed to fetch in any case", std::make_exception_ptr(std::runtime_error("TypeError: FAILED TO FETCH")), &cloud,
         "Could not reach Claude Fable 5. Check your connection and key."},
    };
    for (const auto& c : cases) {
        try {
            std::rethrow_exception(shapeError(c.failure, *c.route));
        } catch (const UserError& error) {
            EXPECT_EQ(std::string(error.what()), c.message) << c.name;
        } catch (...) {
            ADD_FAILURE() << c.name << ": not a user error";
        }
    }

    // Anything else comes back as the very same failure.
    for (auto other : {std::make_exception_ptr(UserError("Model did not return valid JSON.")),
                       std::make_exception_ptr(platform::ClockStopped()), std::make_exception_ptr(42)}) {
        EXPECT_EQ(shapeError(other, cloud), other);
    }
}

}  // namespace
}  // namespace reelwright::routing
