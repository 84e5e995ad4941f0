// A Runway or Luma key goes only to Runway or Luma: pinned to a text or image job, their models
// would send it to another service's host, so such a route is refused with its reason.
#include <gtest/gtest.h>

#include "fakes/cloud_test_support.h"
#include "routing/dispatch.h"
#include "routing/routes.h"

namespace reelwright::routing {
namespace {

class KeyScope : public testing::CloudFixture {
protected:
    Json settingsPinning(const std::string& model, const std::string& role) {
        return Json{{"provider", "gemini"},
                    {"geminiKey", "gk-0123456789"},
                    {"openAiKey", "sk-0123456789"},
                    {"runwayKey", "rk-secret-0123"},
                    {"lumaKey", "lk-secret-0123"},
                    {"autoRoute", false},
                    {"modelPrefs", {{role, model}}},
                    {"quorvel", {{"enabled", false}}}};
    }
    platform::Random random{3};
    Services dispatchServices{*http, clock, random, runtime::RuntimeMirrors{store}, nullptr, testing::APP_ORIGIN};
};

TEST_F(KeyScope, RunwayAndLumaModelsOnTextOrImageJobsAreRefusedAndSendNothing) {
    struct Case {
        std::string model;
        std::string role;
        StoryOperation task;
        std::string operation;
        Json input;
        std::string label;
    };
    const Json premise = {{"showTitle", "T"}, {"scenes", Json::array()}, {"entities", Json::array()}};
    const Case cases[] = {
        {"runway/gen4_turbo", "WRITE", StoryOperation::nextScene, "nextScene",
         {{"currentPremise", premise}, {"userInstruction", "go"}}, "Runway"},
        {"luma/ray-2", "IMAGE", StoryOperation::generateImage, "generateImage", {{"prompt", "A cafe."}}, "Luma"},
        {"runway/gen3a_turbo", "ANALYZE", StoryOperation::analyze, "analyze", {{"base64Image", "aGk="}}, "Runway"},
    };
    for (const auto& c : cases) {
        const Json settings = settingsPinning(c.model, c.role);
        const Route route = resolveRoute(settings, c.task);
        ASSERT_TRUE(route.refusal) << c.model;
        EXPECT_EQ(*route.refusal, "Refused: " + route.model.name + " only makes clips, and a " + c.label +
                                      " key is never sent to another service. Pick another model for " +
                                      std::string(roleLabel(route.role)) + ".");
        EXPECT_FALSE(route.apiKey) << c.model;
        EXPECT_NE(route.reason.find(*route.refusal), std::string::npos) << route.reason;
        const Json summary = routeSummaryJson(settings)[c.role];
        EXPECT_EQ(summary["refusal"], *route.refusal);
        EXPECT_EQ(summary["hasApiKey"], false);

        try {
            runStoryOperation(dispatchServices, settings, c.operation, c.input);
            ADD_FAILURE() << c.model << " was called";
        } catch (const std::exception& error) {
            EXPECT_NE(std::string(error.what()).find("key is never sent to another service"), std::string::npos)
                << error.what();
        }
    }
    for (const auto& request : server.requests()) {
        EXPECT_EQ(request.header("Authorization").find("secret"), std::string::npos) << request.path;
    }
}

TEST_F(KeyScope, RunwayAndLumaStillFilmClips) {
    for (const std::string model : {"runway/gen4_turbo", "luma/ray-2"}) {
        const Route route = resolveRoute(settingsPinning(model, "VIDEO"), StoryOperation::generateVideo);
        EXPECT_FALSE(route.refusal) << model;
        EXPECT_TRUE(route.apiKey) << model;
    }
}

}  // namespace
}  // namespace reelwright::routing
