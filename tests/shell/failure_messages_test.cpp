// Failures told by their real cause, through the studio API against the offline runtime and its
// fault flags: stills that failed, a runtime passed over for being slow or refusing the key, and
// runtime errors without job ids, make ids or paths.
#include <gtest/gtest.h>

#include <regex>

#include "fakes/sim_process.h"
#include "shell/live_studio.h"
#include "shell/studio_client.h"

namespace reelwright::shell {
namespace {

using testing::StudioClient;

class FailureMessagesTest : public LiveStudioTest {
protected:
    StudioClient studio{server.port(), "t0k3n"};
};

std::string failedStills(int failed, const std::string& reason) {
    return std::to_string(failed) + " of 4 stills could not be made and show \"SIGNAL LOST\" (" + reason +
           "). Use \"Reshoot\" on those scenes to try again.";
}

bool isPlaceholder(const Json& still) {
    return still.is_string() && still.get<std::string>().rfind("data:image/svg+xml", 0) == 0;
}

TEST_F(FailureMessagesTest, StillsThatFailedAreToldWithTheFirstReasonAndCanBeReshot) {
    fakes::SimProcess sim;
    sim.start();
    studio.connect(sim);
    struct Case {
        const char* name;
        Json faults;
        std::string reason;
    };
    const Case cases[] = {
        {"makes fail", {{"makes", "fail"}}, "REASON"},
        {"jobs fail", {{"jobs", "fail"}}, "REASON"},
        {"media expired", {{"expiredMedia", true}}, "REASON"},
    };
    const std::regex internalId(R"((job|make)_[A-Za-z0-9]+_\d+|/jobs/|files/)");
    Json made;
    int shade = 30;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim.setFaults(c.faults);
        made = studio.makePilot(shade += 40);
        ASSERT_EQ(made["viewState"], "VIEWING") << made["errorMessage"];
        ASSERT_EQ(made["currentShow"]["scenes"].size(), 4u);
        for (const auto& scene : made["currentShow"]["scenes"]) EXPECT_TRUE(isPlaceholder(scene["imageUrl"]));
        const std::string notice = made["notice"].is_string() ? made["notice"].get<std::string>() : "";
        EXPECT_EQ(notice, failedStills(4, c.reason));
        EXPECT_FALSE(std::regex_search(notice, internalId)) << notice;
    }

    // With the runtime well again, the viewer's "Reshoot" of a failed scene draws its still.
    sim.setFaults(Json::object());
    const Json sceneId = made["currentShow"]["scenes"][1]["id"];
    ASSERT_EQ(studio.post("/api/scenes/reshoot", {{"sceneId", sceneId}})->status, 200);
    Json reshot = studio.waitFor([&](const Json& s) {
        return s["reshootingSceneId"].is_null() && !isPlaceholder(s["currentShow"]["scenes"][1]["imageUrl"]);
    });
    EXPECT_EQ(reshot["currentShow"]["scenes"][1]["imageUrl"].get<std::string>().rfind("/media/", 0), 0u);
    EXPECT_TRUE(isPlaceholder(reshot["currentShow"]["scenes"][0]["imageUrl"])) << "only that scene changed";
}

TEST_F(FailureMessagesTest, ARuntimePassedOverIsNamedAsTheCause) {
    struct Case {
        const char* name;
        std::vector<std::string> simArgs;
        const char* health;
        std::string cause;
        std::string remedy;
    };
    const Case cases[] = {
        {"slower than the health check", {"--latency", "4000"}, "offline", "did not answer within 2500 ms",
         "Start the runtime (or check its address), then use Auto Detect in Command Center."},
        {"refuses the key", {"--key", "sekret-key-123456"}, "unauthorized", "refused the runtime key",
         "Paste the runtime key in Command Center › Quorvel › Runtime Key."},
    };
    int shade = 20;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fakes::SimProcess sim(c.simArgs);
        auto check = studio.post("/api/runtime/check", {{"baseUrl", sim.baseUrl()}, {"apiKey", "dv-basic"}});
        ASSERT_EQ(check->status, 200);
        ASSERT_EQ(Json::parse(check->body)["health"], c.health);
        Json settings = studio.snapshot()["settings"];
        settings["quorvel"]["baseUrl"] = sim.baseUrl();
        settings["quorvel"]["health"] = c.health;
        ASSERT_EQ(studio.post("/api/settings/apply", {{"settings", settings}})->status, 200);
        studio.waitFor([&](const Json& s) { return s["settings"]["quorvel"]["health"] == c.health; });

        Json failed = studio.makePilot(shade += 50);
        ASSERT_EQ(failed["viewState"], "ERROR");
        EXPECT_EQ(failed["errorMessage"], "The local runtime at " + sim.baseUrl() + " " + c.cause +
                                              ", so Gemini 3 Flash was chosen instead, and it needs a google API "
                                              "key, which is not set. " + c.remedy);
    }
}

}  // namespace
}  // namespace reelwright::shell
