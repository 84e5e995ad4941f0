// Failures told by their real cause, through the studio API against the offline runtime and its
// fault flags: stills that failed, a runtime passed over for being slow or refusing the key, and
// runtime errors without job ids, make ids or paths.
#include <gtest/gtest.h>

#include <regex>

#include "fakes/sim_process.h"
#include "shell/live_studio.h"
#include "shell/studio_client.h"
#include "studio/records.h"

namespace reelwright::shell {
namespace {

using testing::StudioClient;

// Checks the user-facing wording of failures through the studio API, using StudioClient to
// connect, make pilots and poll snapshots against the simulated runtime. One test sets fault flags
// so that every still fails. It compares the notice with failedStills, checks that the notice
// leaks no job or make ids or paths, and then reshoots one scene once the faults are cleared. The
// other tests make the runtime slow or demand a key, then check that the error names the runtime,
// the fallback provider and a remedy, with auto-routing both on and off.
class FailureMessagesTest : public LiveStudioTest {
protected:
    // Uses the same token the server was started with.
    StudioClient studio{server.port(), "t0k3n"};
};

// Builds the expected notice. For example, failedStills(4, r) reads "4 of 4 stills could not be
// made …" with r in the parentheses.
std::string failedStills(int failed, const std::string& reason) {
    return std::to_string(failed) + " of 4 stills could not be made and show \"SIGNAL LOST\" (" + reason +
           "). Use \"Reshoot\" on those scenes to try again.";
}

bool isPlaceholder(const Json& still) { return still == studio::PLACEHOLDER_STILL; }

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
        // First, while the runtime holds no source job that later stills could reuse.
        {"jobs fail", {{"jobs", "fail"}},
         "The Duskmill source job ended (failed) without a usable attempt: The simulated engine gave up before writing "
         "an attempt."},
        {"makes fail", {{"makes", "fail"}},
         "Duskmill could not finish the image (attempt.image.still): engine_timeout — The simulated engine gave up on "
         "this make."},
        {"media expired", {{"expiredMedia", true}}, "That file has expired; re-run the render."},
    };
    // Matches job_ or make_ ids with a numeric suffix, and runtime paths, none of which the notice
    // may contain.
    const std::regex internalId(R"((job|make)_[A-Za-z0-9]+_\d+|/jobs/|files/)");
    Json made;
    int shade = 30;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The faults hold for the runtime from here on; the empty object set later clears them.
        sim.setFaults(c.faults);
        // shade takes a new value in each case (70, 110, 150), so each pilot is made from a
        // different argument.
        made = studio.makePilot(shade += 40);
        ASSERT_EQ(made["viewState"], "VIEWING") << made["errorMessage"];
        ASSERT_EQ(made["currentShow"]["scenes"].size(), 4u);
        for (const auto& scene : made["currentShow"]["scenes"]) EXPECT_TRUE(isPlaceholder(scene["imageUrl"]));
        // A missing notice reads as empty, so the comparison below fails with a readable diff
        // rather than a type error.
        const std::string notice = made["notice"].is_string() ? made["notice"].get<std::string>() : "";
        EXPECT_EQ(notice, failedStills(4, c.reason));
        EXPECT_FALSE(std::regex_search(notice, internalId)) << notice;
    }

    // With the runtime well again, the viewer's "Reshoot" of a failed scene draws its still.
    sim.setFaults(Json::object());
    // Scene 1 of the last pilot is reshot, while scene 0 stays untouched as a control.
    const Json sceneId = made["currentShow"]["scenes"][1]["id"];
    ASSERT_EQ(studio.post("/api/scenes/reshoot", {{"sceneId", sceneId}})->status, 200);
    // Done when no reshoot is running and scene 1 no longer shows the placeholder.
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
    // A latency of 4000 ms against the 2500 ms health check makes the check report offline.
    const Case cases[] = {
        {"slower than the health check", {"--latency", "4000"}, "offline", "did not answer within 2500 ms",
         "Start the runtime (or check its address), then use Auto Detect in Command Center."},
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

        // With the runtime offline and auto-routing on, the pilot is routed to Gemini 3 Flash,
        // which fails because no google key is set.
        Json failed = studio.makePilot(shade += 50);
        ASSERT_EQ(failed["viewState"], "ERROR");
        EXPECT_EQ(failed["errorMessage"], "The local runtime at " + sim.baseUrl() + " " + c.cause +
                                              ", so Gemini 3 Flash was chosen instead, and it needs a google API "
                                              "key, which is not set. " + c.remedy);
    }

    // Auto-routing off: the house provider was the user's choice, and its own message stands.
    Json settings = studio.snapshot()["settings"];
    // With auto-routing off, the offline runtime is not replaced, and the error comes from the
    // selected provider alone.
    settings["autoRoute"] = false;
    ASSERT_EQ(studio.post("/api/settings/apply", {{"settings", settings}})->status, 200);
    studio.waitFor([](const Json& s) { return s["settings"]["autoRoute"] == false; });
    Json failed = studio.makePilot(240);
    ASSERT_EQ(failed["viewState"], "ERROR");
    EXPECT_EQ(failed["errorMessage"],
              "Gemini 3 Flash needs a google API key. Add it in Command Center, or switch this slot to another model.");
}

TEST_F(FailureMessagesTest, ARuntimeThatRefusesTheKeyKeepsTheRouteAndNamesTheKey) {
    // The simulator demands a key, but the check sends dv-basic, so its health comes back
    // unauthorized.
    fakes::SimProcess sim({"--key", "sekret-key-123456"});
    auto check = studio.post("/api/runtime/check", {{"baseUrl", sim.baseUrl()}, {"apiKey", "dv-basic"}});
    ASSERT_EQ(check->status, 200);
    ASSERT_EQ(Json::parse(check->body)["health"], "unauthorized");
    Json settings = studio.snapshot()["settings"];
    settings["quorvel"]["baseUrl"] = sim.baseUrl();
    settings["quorvel"]["health"] = "unauthorized";
    ASSERT_EQ(studio.post("/api/settings/apply", {{"settings", settings}})->status, 200);
    studio.waitFor([&](const Json& s) { return s["settings"]["quorvel"]["health"] == "unauthorized"; });
    // The route stays with the runtime, and the error names the missing Runtime Key rather than a
    // fallback.
    Json failed = studio.makePilot(60);
    ASSERT_EQ(failed["viewState"], "ERROR");
    EXPECT_EQ(failed["errorMessage"],
              "This Quorvel Runtime requires a key, and Reelwright sent the default dv-basic placeholder because no "
              "Runtime Key is set. Open Command Center › Quorvel and paste the runtime key. Try: Paste the runtime key "
              "in Command Center › Quorvel › Runtime Key, or paste or scan its connect link · Copy it from the runtime "
              "(Setup › Access), or start the runtime with auth off");
}

}  // namespace
}  // namespace reelwright::shell
