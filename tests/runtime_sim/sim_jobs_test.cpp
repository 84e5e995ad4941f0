// The jobs media plane: source jobs, attempts, makes, artifacts, and the faults that break them.
#include <gtest/gtest.h>

#include "sim_client.h"

namespace reelwright::sim_test {
namespace {

using fakes::SimProcess;

const std::string kPrompt =
    "\"Cold Open\" — wide shot of Dana in a mustard yellow sweater on a teal sofa, 90s sitcom screenshot";

Json sourceJob(const std::string& brief) {
    return {{"kind", "best_of_n"},
            {"app", "reelwright"},
            {"mode", "quorvel/text"},
            {"n", 1},
            {"window", "now"},
            {"media_autopilot", {{"mode", "off"}}},
            {"messages",
             Json::array({{{"role", "user"},
                           {"content", "Prepare a one-line brief for this reelwright item: " + brief}}})}};
}

Json materializeBody(const std::string& transform, const std::string& text, int seq = 0) {
    return {{"transform", transform}, {"n", 1}, {"window", "now"}, {"media_controls", {{"text", text}}}, {"seq", seq}};
}

class SimJobsTest : public ::testing::Test {
protected:
    void start(const std::vector<std::string>& args = {}) {
        sim.start(args);
        client = std::make_unique<SimClient>(sim);
    }

    std::string newJob() {
        Reply r = client->post("/v1/jobs", sourceJob(kPrompt));
        EXPECT_EQ(r.status, 200) << r.raw;
        return r.body["id"];
    }

    // Creates a source job and reads it until it completes.
    std::string completedJob() {
        std::string id = newJob();
        for (int i = 0; i < 10; ++i)
            if (client->get("/v1/jobs/" + id).body["status"] == "completed") return id;
        ADD_FAILURE() << "job " << id << " never completed";
        return id;
    }

    std::string materialize(const std::string& job, const Json& body) {
        Reply r = client->post("/v1/jobs/" + job + "/materialize", body);
        EXPECT_EQ(r.status, 200) << r.raw;
        EXPECT_EQ(r.body["queued"], 1) << r.raw;
        return r.body["make_ids"][0];
    }

    Json makeRow(const std::string& job, const std::string& make) {
        Reply r = client->get("/v1/jobs/" + job + "/makes");
        EXPECT_EQ(r.status, 200);
        for (const auto& row : r.body["data"])
            if (row["make_id"] == make) return row;
        return nullptr;
    }

    Json waitDone(const std::string& job, const std::string& make) {
        for (int i = 0; i < 10; ++i) {
            Json row = makeRow(job, make);
            if (!row.is_null() && row["status"] != "queued" && row["status"] != "running") return row;
        }
        return nullptr;
    }

    SimProcess sim;
    std::unique_ptr<SimClient> client;
};

TEST_F(SimJobsTest, WalksAStillFromTransformsToThePngFile) {
    start();
    Reply transforms = client->get("/v1/quorvel/transforms");
    ASSERT_EQ(transforms.status, 200);
    std::vector<std::string> ids;
    for (const auto& t : transforms.body["data"]) ids.push_back(t["id"]);
    EXPECT_EQ(ids, (std::vector<std::string>{"attempt.image.still", "attempt.video.clip", "artifact.video.animate",
                                             "attempt.text.tidy"}));

    std::string job = newJob();
    Reply first = client->get("/v1/jobs/" + job);
    EXPECT_EQ(first.body["status"], "completed");
    EXPECT_EQ(first.body["winner_seq"], 0);
    EXPECT_EQ(first.body["generated"], 1);
    Reply attempt = client->get("/v1/jobs/" + job + "/attempts/0");
    ASSERT_EQ(attempt.status, 200);
    EXPECT_NE(attempt.body["text"].get<std::string>().find("Cold Open"), std::string::npos);
    Reply list = client->get("/v1/jobs/" + job + "/attempts");
    EXPECT_EQ(list.body["data"][0]["seq"], 0);

    std::string make = materialize(job, materializeBody("attempt.image.still", kPrompt));
    Json running = makeRow(job, make);
    EXPECT_EQ(running["status"], "running");
    Json done = makeRow(job, make);
    ASSERT_EQ(done["status"], "done");
    EXPECT_EQ(done["transform"], "attempt.image.still");
    EXPECT_EQ(done["source_seq"], 0);
    ASSERT_EQ(done["outputs"].size(), 2u);

    Reply artifacts = client->get("/v1/jobs/" + job + "/attempts/0/artifacts");
    ASSERT_EQ(artifacts.status, 200);
    Json png, meta;
    for (const auto& a : artifacts.body["data"]) {
        EXPECT_EQ(a["made"]["make_id"], make);
        (a["mime"] == "image/png" ? png : meta) = a;
    }
    ASSERT_TRUE(png.is_object());
    EXPECT_EQ(png["kind"], "image");
    EXPECT_EQ(png["output_role"], "primary");
    EXPECT_EQ(png["eligible"], true);
    EXPECT_EQ(done["outputs"][0], png["name"]);
    EXPECT_EQ(meta["mime"], "application/json");

    Reply file = client->get("/v1/jobs/" + job + "/attempts/0/artifacts/" + png["name"].get<std::string>());
    ASSERT_EQ(file.status, 200);
    EXPECT_EQ(file.contentType, "image/png");
    auto pic = decodePng(file.raw);
    ASSERT_TRUE(pic);
    EXPECT_EQ(pic->width, 1024);
    EXPECT_EQ(pic->height, 768);
    EXPECT_EQ(sim.requestCount("materialize"), 1);
    EXPECT_EQ(sim.requestCount("artifact_file"), 1);
}

TEST_F(SimJobsTest, ClipsAndAnimatedStillsLandOnTheirAttempt) {
    start({"--make-polls", "0"});
    std::string job = completedJob();
    std::string stillMake = materialize(job, materializeBody("attempt.image.still", kPrompt));
    ASSERT_EQ(waitDone(job, stillMake)["status"], "done");
    std::string stillName = stillMake + ".png";

    Json animate = {{"transform", "artifact.video.animate"},
                    {"n", 1},
                    {"window", "now"},
                    {"media_controls", {{"text", "push in"}}},
                    {"source", {{"seq", 0}, {"name", stillName}}}};
    std::string animated = materialize(job, animate);
    std::string clipMake = materialize(job, materializeBody("attempt.video.clip", kPrompt));
    Json a = waitDone(job, animated), c = waitDone(job, clipMake);
    ASSERT_EQ(a["status"], "done");
    ASSERT_EQ(c["status"], "done");
    for (const auto& row : {a, c}) {
        std::string name = row["outputs"][0];
        Reply file = client->get("/v1/jobs/" + job + "/attempts/0/artifacts/" + name);
        ASSERT_EQ(file.status, 200) << name;
        EXPECT_EQ(file.contentType, "video/webm");
        auto probe = probeClip(file.raw);
        ASSERT_TRUE(probe) << name;
        EXPECT_EQ(probe->codec, "vp8");
        EXPECT_GE(probe->frames, 24);
    }
}

TEST_F(SimJobsTest, MaterializeSkipsWhatItCannotMake) {
    start();
    std::string pending = newJob();
    Json transforms = Json::parse(R"([
        {"id":"attempt.video.other","kind":"video","media":true,"source":"attempt","available":true},
        {"id":"attempt.video.clip","kind":"video","media":true,"source":"attempt","available":false,"reason":"gpu_busy"},
        {"id":"attempt.image.still","kind":"image","media":true,"source":"attempt"},
        {"id":"artifact.video.animate","kind":"video","media":true,"source":"artifact","source_kinds":["image"]}
    ])");
    sim.setFaults({{"transforms", transforms}});
    EXPECT_EQ(client->get("/v1/quorvel/transforms").body["data"], transforms);
    struct Case {
        std::string name;
        Json body;
        std::string reason;
        bool pendingJob = false;
    };
    std::vector<Case> cases = {
        {"unknown transform", materializeBody("attempt.audio.song", "x"), "unknown_transform"},
        {"unavailable transform", materializeBody("attempt.video.clip", "x"), "gpu_busy"},
        {"missing attempt", materializeBody("attempt.image.still", "x", 7), "no_such_attempt"},
        {"missing source still",
         {{"transform", "artifact.video.animate"}, {"source", {{"seq", 0}, {"name", "nope.png"}}}},
         "source_artifact_missing"},
        {"source job not done", materializeBody("attempt.image.still", "x"), "source_not_ready", true},
    };
    std::string job = completedJob();
    for (const auto& c : cases) {
        Reply r = client->post("/v1/jobs/" + (c.pendingJob ? pending : job) + "/materialize", c.body);
        ASSERT_EQ(r.status, 200) << c.name;
        EXPECT_EQ(r.body["queued"], 0) << c.name;
        EXPECT_EQ(r.body["make_ids"], Json::array()) << c.name;
        EXPECT_EQ(r.body["skipped"][0]["reason"], c.reason) << c.name;
    }
    // The other available video transform is made as a clip.
    std::string make = materialize(job, materializeBody("attempt.video.other", kPrompt));
    EXPECT_EQ(waitDone(job, make)["transform"], "attempt.video.other");

    Reply missing = client->post("/v1/jobs/job_gone/materialize", materializeBody("attempt.image.still", "x"));
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body["error"]["code"], "job_not_found");
    for (const char* path : {"/v1/jobs/job_gone", "/v1/jobs/job_gone/makes", "/v1/jobs/job_gone/attempts",
                             "/v1/jobs/job_gone/attempts/0", "/v1/jobs/job_gone/attempts/0/artifacts",
                             "/v1/jobs/job_gone/attempts/0/artifacts/a.png"})
        EXPECT_EQ(client->get(path).status, 404) << path;
    EXPECT_EQ(client->get("/v1/jobs/" + job + "/attempts/3").status, 404);
}

TEST_F(SimJobsTest, SourceJobsFailOrNeverEndOnDemand) {
    start({"--jobs", "fail", "--job-polls", "1"});
    std::string failing = newJob();
    EXPECT_EQ(client->get("/v1/jobs/" + failing).body["status"], "running");
    Reply failed = client->get("/v1/jobs/" + failing);
    EXPECT_EQ(failed.body["status"], "failed");
    EXPECT_TRUE(failed.body["winner_seq"].is_null());
    EXPECT_EQ(failed.body["generated"], 0);
    EXPECT_TRUE(failed.body["error"].is_string());
    EXPECT_EQ(failed.body["failed"].size(), 1u);
    EXPECT_EQ(client->get("/v1/jobs/" + failing + "/attempts").body["data"], Json::array());
    EXPECT_EQ(client->get("/v1/jobs/" + failing + "/attempts/0").status, 404);

    sim.setFaults({{"jobs", "hang"}});
    std::string hanging = newJob();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(client->get("/v1/jobs/" + hanging).body["status"], "running");
    sim.setFaults(Json::object());
    EXPECT_EQ(client->get("/v1/jobs/" + hanging).body["status"], "completed") << "lifting the hang ends the job";
    EXPECT_EQ(client->get("/v1/jobs/" + failing).body["status"], "failed") << "an ended job stays ended";
}

TEST_F(SimJobsTest, MakesFailHangVanishOrComeOutGated) {
    start();
    std::string job = completedJob();

    sim.setFaults({{"makes", "fail"}, {"makePolls", 0}});
    Json failed = waitDone(job, materialize(job, materializeBody("attempt.image.still", kPrompt)));
    EXPECT_EQ(failed["status"], "failed");
    EXPECT_EQ(failed["failure_reason"], "engine_timeout");
    EXPECT_TRUE(failed["failure_detail"].is_string());

    sim.setFaults({{"makes", "hang"}});
    std::string hung = materialize(job, materializeBody("attempt.image.still", kPrompt));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(makeRow(job, hung)["status"], "running");

    // A make that vanishes is missing from its job; when it comes back it goes on as before.
    sim.setFaults({{"makes", "vanish"}});
    std::string lost = materialize(job, materializeBody("attempt.image.still", "lost"));
    EXPECT_TRUE(makeRow(job, lost).is_null());
    EXPECT_TRUE(makeRow(job, lost).is_null());
    sim.setFaults(Json::object());
    EXPECT_EQ(waitDone(job, lost)["status"], "done");
    EXPECT_EQ(waitDone(job, hung)["status"], "done") << "the same make finishes once the hang is lifted";

    sim.setFaults({{"makes", "gated"}});
    Json gated = waitDone(job, materialize(job, materializeBody("attempt.image.still", "gated")));
    ASSERT_EQ(gated["status"], "done");
    Reply artifacts = client->get("/v1/jobs/" + job + "/attempts/0/artifacts");
    bool sawGated = false;
    for (const auto& a : artifacts.body["data"])
        if (a["name"] == gated["outputs"][0]) {
            EXPECT_EQ(a["eligible"], false);
            EXPECT_EQ(a["failure_reason"], "safety_gate");
            sawGated = true;
        }
    EXPECT_TRUE(sawGated);

    sim.setFaults({{"expiredMedia", true}});
    Reply expired = client->get("/v1/jobs/" + job + "/attempts/0/artifacts/" + gated["outputs"][0].get<std::string>());
    EXPECT_EQ(expired.status, 410);
    EXPECT_EQ(expired.body["error"]["code"], "artifact_expired");
}

TEST_F(SimJobsTest, CountsEveryJobsRouteForReconnectChecks) {
    start();
    std::string job = completedJob();
    std::string make = materialize(job, materializeBody("attempt.image.still", kPrompt));
    waitDone(job, make);
    Json stats = sim.stats();
    EXPECT_EQ(stats["requests"]["jobs_create"], 1);
    EXPECT_EQ(stats["requests"]["job"], 1);
    EXPECT_EQ(stats["requests"]["materialize"], 1);
    EXPECT_EQ(stats["requests"]["makes"], 2);
    long total = 0;
    for (const auto& [route, n] : stats["requests"].items()) total += n.get<long>();
    EXPECT_EQ(stats["total"], total);
    sim.resetStats();
    EXPECT_EQ(sim.requestCount("materialize"), 0);
    EXPECT_THROW(sim.requestCount("no_such_route"), std::runtime_error);
}

}  // namespace
}  // namespace reelwright::sim_test
