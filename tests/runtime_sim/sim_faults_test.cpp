// Fault switches, by start-up flag and by the loopback admin route.
#include <gtest/gtest.h>

#include "sim_client.h"

namespace reelwright::sim_test {
namespace {

using fakes::SimProcess;

// "3:chat" gives three 429 answers on the chat route and leaves every other route alone.
TEST(SimFaultsTest, ABurstOf429sEndsAfterItsCount) {
    SimProcess sim;
    sim.start({"--rate-limit", "3:chat"});
    SimClient client(sim);
    for (int i = 0; i < 3; ++i) {
        Reply r = client.post("/v1/chat/completions", chatBody("quorvel/text", "hi"));
        EXPECT_EQ(r.status, 429) << i;
        EXPECT_EQ(r.body["error"]["code"], "rate_limited");
        EXPECT_TRUE(r.body["error"]["message"].is_string());
        EXPECT_TRUE(r.headers.count("Retry-After") == 1);
        EXPECT_EQ(client.get("/v1/models").status, 200) << "other routes are not limited";
    }
    EXPECT_EQ(client.post("/v1/chat/completions", chatBody("quorvel/text", "hi")).status, 200);
    // The count includes the three limited requests as well as the one that succeeded.
    EXPECT_EQ(sim.requestCount("chat"), 4);
    // The rule stays listed in the fault state, with its remaining count worn down to 0.
    EXPECT_EQ(sim.faults()["rules"][0]["times"], 0);
}

TEST(SimFaultsTest, FailRulesAnswerWithTheirStatusCodeFixAndClass) {
    SimProcess sim;
    // The flag reads status:code:routes, with the routes separated by commas.
    sim.start({"--fail", "403:mode_not_permitted:chat,images"});
    SimClient client(sim);
    Reply chat = client.post("/v1/chat/completions", chatBody("quorvel/text", "hi"));
    EXPECT_EQ(chat.status, 403);
    EXPECT_EQ(chat.body["error"]["code"], "mode_not_permitted");
    EXPECT_FALSE(chat.body["error"].contains("message")) << "the client words it from the code";
    EXPECT_EQ(client.post("/v1/images/generations", {{"prompt", "x"}}).status, 403);
    EXPECT_EQ(client.get("/v1/models").status, 200);

    struct Case {
        Json rule;
        std::string route;  // a GET route to try
        int status;
        Json error;
        Json quorvel;
    };
    // The rules below show where each field lands. code, message and type go under "error", while
    // fix and class go under a top-level "quorvel" object. The "jobs" group also covers the
    // transforms route. A rule with no routes matches the classes route.
    std::vector<Case> cases = {
        {{{"routes", {"models"}}, {"status", 401}, {"code", "unauthorized"}, {"times", 1}},
         "/v1/models", 401, {{"code", "unauthorized"}}, nullptr},
        {{{"routes", {"jobs"}}, {"status", 503}, {"code", "class_no_capacity"}, {"message", "Too full."},
          {"fix", {"Free memory", "Pick a lighter mode"}}, {"class", "image"}},
         "/v1/quorvel/transforms", 503, {{"code", "class_no_capacity"}, {"message", "Too full."}},
         {{"fix", {"Free memory", "Pick a lighter mode"}}, {"class", "image"}}},
        {{{"status", 403}, {"type", "permission_error"}, {"fix", Json::array()}},
         "/v1/quorvel/classes", 403, {{"type", "permission_error"}}, {{"fix", Json::array()}}},
    };
    for (const auto& c : cases) {
        sim.setFaults({{"rules", {c.rule}}});
        Reply r = client.get(c.route);
        EXPECT_EQ(r.status, c.status) << c.rule.dump();
        EXPECT_EQ(r.body["error"], c.error) << c.rule.dump();
        // A rule with neither fix nor class adds no "quorvel" object at all.
        if (c.quorvel.is_null()) EXPECT_FALSE(r.body.contains("quorvel"));
        else EXPECT_EQ(r.body["quorvel"], c.quorvel);
    }
    // A rule with a count stops after it; one with no routes spares the origin probes.
    sim.setFaults({{"rules", {{{"status", 500}, {"times", 1}}}}});
    EXPECT_EQ(client.get("/healthz").status, 200);
    // The single 500 is used up here, so the next request succeeds.
    EXPECT_EQ(client.get("/v1/models").status, 500);
    EXPECT_EQ(client.get("/v1/models").status, 200);
}

TEST(SimFaultsTest, WithoutGroupsAnswer404LikeABuildThatLacksThem) {
    SimProcess sim;
    // "jobs" covers transforms, jobs and makes. "classes" covers the classes listing.
    sim.start({"--without", "jobs,classes"});
    SimClient client(sim);
    for (const char* path : {"/v1/quorvel/transforms", "/v1/quorvel/classes", "/v1/jobs/j/makes"}) {
        Reply r = client.get(path);
        EXPECT_EQ(r.status, 404) << path;
        EXPECT_FALSE(r.body["error"].contains("message")) << path;
    }
    EXPECT_EQ(client.post("/v1/jobs", {{"messages", "x"}}).status, 404);
    EXPECT_EQ(client.post("/v1/images/generations", {{"prompt", "x"}}).status, 200) << "native routes remain";

    // "native" covers the video creation and status routes.
    sim.setFaults({{"without", {"health", "native"}}});
    for (const char* path : {"/healthz", "/health", "/ready", "/v1/healthz"}) EXPECT_EQ(client.get(path).status, 404);
    EXPECT_EQ(client.post("/v1/videos", {{"prompt", "x"}}).status, 404);
    EXPECT_EQ(client.get("/v1/videos/vid_1").status, 404);
    EXPECT_EQ(client.get("/v1/models").status, 200) << "a runtime row still lists it as online";
    EXPECT_EQ(client.get("/v1/quorvel/transforms").status, 200);
}

TEST(SimFaultsTest, LatencyDelaysTheChosenRoutes) {
    SimProcess sim;
    sim.start();
    sim.setFaults({{"latencyMs", 3000}, {"latencyRoutes", {"models"}}});
    SimClient client(sim);
    // Far shorter than the delay: the request times out.
    client.http().set_read_timeout(0, 200000);
    EXPECT_EQ(client.get("/v1/models").status, 0);
    Reply classes = client.get("/v1/quorvel/classes");
    EXPECT_EQ(classes.status, 200);
    // Only routes in latencyRoutes are delayed, and an undelayed answer carries no delay header.
    EXPECT_FALSE(classes.headers.count("quorvel-sim-delay-ms") > 0);

    // Without latencyRoutes the delay covers the classes route too, and the header reports the
    // delay in milliseconds.
    sim.setFaults({{"latencyMs", 50}});
    client.http().set_read_timeout(30, 0);
    Reply slow = client.get("/v1/quorvel/classes");
    EXPECT_EQ(slow.status, 200);
    ASSERT_EQ(slow.headers.count("quorvel-sim-delay-ms"), 1u);
    EXPECT_EQ(slow.headers.find("quorvel-sim-delay-ms")->second, "50");
}

TEST(SimFaultsTest, TheAdminRouteValidatesAndReportsTheWholeFaultState) {
    SimProcess sim;
    sim.start({"--makes", "vanish", "--expired-media"});
    Json f = sim.faults();
    EXPECT_EQ(f["makes"], "vanish");
    EXPECT_EQ(f["expiredMedia"], true);
    EXPECT_EQ(f["jobs"], "ok");

    httplib::Client raw("127.0.0.1", sim.port());
    // Each body is refused for a different reason. These are: not JSON, an unknown makes mode, an
    // unknown key, a negative delay, a rule with no status, a rule with a success status, an
    // unknown group, and transforms that is not an array.
    for (const char* body : {"not json", R"({"makes":"explode"})", R"({"surprise":true})", R"({"latencyMs":-1})",
                             R"({"rules":[{"code":"x"}]})", R"({"rules":[{"status":200}]})",
                             R"({"without":["nowhere"]})", R"({"transforms":{}})"}) {
        auto r = raw.Post("/__sim/faults", body, "application/json");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 400) << body;
        EXPECT_EQ(Json::parse(r->body)["error"]["code"], "invalid_faults") << body;
    }
    EXPECT_EQ(sim.faults()["makes"], "vanish") << "a refused body changes nothing";

    // A post replaces the whole state; fields left out go back to normal.
    Json after = sim.setFaults({{"jobs", "hang"}, {"without", {"native"}}});
    EXPECT_EQ(after["jobs"], "hang");
    EXPECT_EQ(after["makes"], "ok");
    EXPECT_EQ(after["expiredMedia"], false);
    // "native" is reported as the route groups it stands for, in sorted order.
    EXPECT_EQ(after["without"], Json::parse(R"(["images","video_status","videos"])"));
    EXPECT_EQ(raw.Get("/__sim/faults")->status, 200);
}

}  // namespace
}  // namespace reelwright::sim_test
