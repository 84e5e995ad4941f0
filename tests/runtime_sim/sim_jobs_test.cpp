// The jobs media plane: source jobs, attempts, makes, artifacts, and the faults that break them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "fakes/temp_dir.h"
#include "generation/prompts.h"
#include "sim_client.h"

namespace reelwright::sim_test {
namespace {

using fakes::SimProcess;

// The quoted title is checked later in the attempt text. The em dash keeps non-ASCII text in the
// prompt.
const std::string kPrompt =
    "\"Cold Open\" — wide shot of Dana in a mustard yellow sweater on a teal sofa, 90s sitcom screenshot";

// A one-candidate best-of-n job with autopilot off. It ends with a single attempt, seq 0.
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

// seq picks the source attempt. The default 0 is the only attempt of a job from sourceJob.
Json materializeBody(const std::string& transform, const std::string& text, int seq = 0) {
    return {{"transform", transform}, {"n", 1}, {"window", "now"}, {"media_controls", {{"text", text}}}, {"seq", seq}};
}

class SimJobsTest : public ::testing::Test {
protected:
    // Every start builds a new client, because a restarted simulator's port is used only by the
    // client made after it.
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
        // Exactly one make is expected to be queued, so make_ids[0] is the one just asked for.
        EXPECT_EQ(r.body["queued"], 1) << r.raw;
        return r.body["make_ids"][0];
    }

    Json makeRow(const std::string& job, const std::string& make) {
        Reply r = client->get("/v1/jobs/" + job + "/makes");
        EXPECT_EQ(r.status, 200);
        for (const auto& row : r.body["data"])
            if (row["make_id"] == make) return row;
        // A null row means the make is missing from the listing, as with a vanished or trimmed
        // make.
        return nullptr;
    }

    // The bytes of a make's first output.
    std::string outputOf(const std::string& job, const Json& row, std::size_t which = 0) {
        // The artifact lives under the make's source attempt. For a still, output 0 is the PNG and
        // output 1 is its JSON sidecar.
        Reply file = client->get("/v1/jobs/" + job + "/attempts/" + std::to_string(row["source_seq"].get<int>()) +
                                 "/artifacts/" + row["outputs"][which].get<std::string>());
        EXPECT_EQ(file.status, 200) << file.raw;
        return file.raw;
    }

    // Makes a still and gives its row, done.
    Json still(const std::string& job, const std::string& prompt) {
        Json row = waitDone(job, materialize(job, materializeBody("attempt.image.still", prompt)));
        EXPECT_EQ(row["status"], "done") << row.dump();
        return row;
    }

    Json waitDone(const std::string& job, const std::string& make) {
        for (int i = 0; i < 10; ++i) {
            Json row = makeRow(job, make);
            // A failed row also ends the wait. After ten reads that are still queued, running or
            // missing, the result is null.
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
    // The listing order is fixed, so the whole vector is compared.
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
    Json done = makeRow(job, make);
    ASSERT_EQ(done["status"], "done") << "work that is done reads done on the first read";
    EXPECT_EQ(done["transform"], "attempt.image.still");
    EXPECT_EQ(done["source_seq"], 0);
    // A still has two outputs, the PNG and a JSON metadata artifact.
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
    // 1024 × 768 is the still size when the body gives no width or height.
    EXPECT_EQ(pic->width, 1024);
    EXPECT_EQ(pic->height, 768);
    EXPECT_EQ(sim.requestCount("materialize"), 1);
    EXPECT_EQ(sim.requestCount("artifact_file"), 1);
}

TEST_F(SimJobsTest, PollCountFlagsKeepJobsAndMakesRunningForThatManyReads) {
    // Job reads report running twice and complete on the third read. Make reads report running
    // once.
    start({"--job-polls", "2", "--make-polls", "1"});
    std::string job = newJob();
    EXPECT_EQ(client->get("/v1/jobs/" + job).body["status"], "running");
    EXPECT_EQ(client->get("/v1/jobs/" + job).body["status"], "running");
    EXPECT_EQ(client->get("/v1/jobs/" + job).body["status"], "completed");
    std::string make = materialize(job, materializeBody("attempt.image.still", kPrompt));
    EXPECT_EQ(makeRow(job, make)["status"], "running");
    EXPECT_EQ(makeRow(job, make)["status"], "done");
}

TEST_F(SimJobsTest, ClipsAndAnimatedStillsLandOnTheirAttempt) {
    start();
    std::string job = completedJob();
    std::string stillMake = materialize(job, materializeBody("attempt.image.still", kPrompt));
    ASSERT_EQ(waitDone(job, stillMake)["status"], "done");
    // A still's PNG output is named after its make id. The animate source refers to it by attempt
    // seq and name.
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
        // At least 24 frames must decode, not just be present in the container.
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
    // The pending job above was created but never read, so it stays not ready for the last case.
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
    // An available transform the simulator has no dedicated maker for is still made, with its own
    // transform name on the row.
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
    // With one poll the failing job reads running once and failed on the next read.
    start({"--jobs", "fail", "--job-polls", "1"});
    std::string failing = newJob();
    EXPECT_EQ(client->get("/v1/jobs/" + failing).body["status"], "running");
    Reply failed = client->get("/v1/jobs/" + failing);
    EXPECT_EQ(failed.body["status"], "failed");
    EXPECT_TRUE(failed.body["winner_seq"].is_null());
    EXPECT_EQ(failed.body["generated"], 0);
    EXPECT_TRUE(failed.body["error"].is_string());
    // A failed job has no winner, no attempts and one entry in its failed list.
    EXPECT_EQ(failed.body["failed"].size(), 1u);
    EXPECT_EQ(client->get("/v1/jobs/" + failing + "/attempts").body["data"], Json::array());
    EXPECT_EQ(client->get("/v1/jobs/" + failing + "/attempts/0").status, 404);

    sim.setFaults({{"jobs", "hang"}});
    std::string hanging = newJob();
    // A hanging job stays running for any number of reads.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(client->get("/v1/jobs/" + hanging).body["status"], "running");
    sim.setFaults(Json::object());
    EXPECT_EQ(client->get("/v1/jobs/" + hanging).body["status"], "completed") << "lifting the hang ends the job";
    EXPECT_EQ(client->get("/v1/jobs/" + failing).body["status"], "failed") << "an ended job stays ended";
}

TEST_F(SimJobsTest, MakesFailHangVanishOrComeOutGated) {
    start();
    std::string job = completedJob();

    sim.setFaults({{"makes", "fail"}});
    Json failed = waitDone(job, materialize(job, materializeBody("attempt.image.still", kPrompt)));
    EXPECT_EQ(failed["status"], "failed");
    // The fail fault always reports engine_timeout with a text detail.
    EXPECT_EQ(failed["failure_reason"], "engine_timeout");
    EXPECT_TRUE(failed["failure_detail"].is_string());

    sim.setFaults({{"makes", "hang"}});
    std::string hung = materialize(job, materializeBody("attempt.image.still", kPrompt));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(makeRow(job, hung)["status"], "running");

    // A make that vanishes is missing from its job; when it comes back it goes on as before.
    sim.setFaults({{"makes", "vanish"}});
    std::string lost = materialize(job, materializeBody("attempt.image.still", "lost"));
    // Both reads miss the make, so vanishing is not cleared by being read.
    EXPECT_TRUE(makeRow(job, lost).is_null());
    EXPECT_TRUE(makeRow(job, lost).is_null());
    sim.setFaults(Json::object());
    // The make queued while it was vanished finishes normally once faults are cleared.
    EXPECT_EQ(waitDone(job, lost)["status"], "done");
    EXPECT_EQ(waitDone(job, hung)["status"], "done") << "the same make finishes once the hang is lifted";

    sim.setFaults({{"makes", "gated"}});
    Json gated = waitDone(job, materialize(job, materializeBody("attempt.image.still", "gated")));
    ASSERT_EQ(gated["status"], "done");
    // A gated make still ends done. Only its artifact shows the gate, as not eligible with reason
    // safety_gate.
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
    // Expired media answers 410 even for a file that was served before.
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
    // completedJob reads the job once because the first read completes it, and waitDone reads the
    // makes once.
    EXPECT_EQ(stats["requests"]["job"], 1);
    EXPECT_EQ(stats["requests"]["materialize"], 1);
    EXPECT_EQ(stats["requests"]["makes"], 1);
    long total = 0;
    for (const auto& [route, n] : stats["requests"].items()) total += n.get<long>();
    // total is the sum of the per-route counts.
    EXPECT_EQ(stats["total"], total);
    sim.resetStats();
    EXPECT_EQ(sim.requestCount("materialize"), 0);
    // A route name the simulator does not know raises an error rather than reading 0.
    EXPECT_THROW(sim.requestCount("no_such_route"), std::runtime_error);
}


TEST_F(SimJobsTest, AReshootDrawsANewTakeAndTheSameTakeRepeatsItsBytes) {
    start();
    std::string job = completedJob();
    std::vector<std::string> takes;
    for (int i = 1; i <= 3; ++i) {
        Json row = still(job, kPrompt);
        // Takes of one prompt on one job are numbered 1, 2, 3.
        EXPECT_EQ(row["take"], i);
        takes.push_back(outputOf(job, row));
    }
    for (std::size_t a = 0; a < takes.size(); ++a)
        for (std::size_t b = a + 1; b < takes.size(); ++b) EXPECT_NE(takes[a], takes[b]) << a << " vs " << b;
    // Another take is another shot, not another grain of noise: the picture itself moves.
    auto one = decodePng(takes[0]), two = decodePng(takes[1]);
    ASSERT_TRUE(one && two);
    double moved = 0;
    // 8 × 8 blocks of 128 × 96 cover the 1024 × 768 still, which gives 64 means. moved sums the
    // absolute differences of all three channels.
    for (int y = 0; y < 768; y += 96)
        for (int x = 0; x < 1024; x += 128) {
            auto p = one->mean(x, y, 128, 96), q = two->mean(x, y, 128, 96);
            moved += std::abs(p.r - q.r) + std::abs(p.g - q.g) + std::abs(p.b - q.b);
        }
    EXPECT_GT(moved / 64, 15.0) << "mean change per block";

    // A runtime with a state of its own starts again at the first take, with the same bytes.
    reelwright::testing::TempDir fresh;
    // The first simulator stops before the second one starts on its own folder.
    sim.stop();
    start({"--state-dir", fresh.path().string()});
    std::string other = completedJob();
    // Takes 1 and 2 on a fresh state give byte-identical PNGs to the first run, so output depends
    // on the take and prompt, not on the run.
    EXPECT_EQ(outputOf(other, still(other, kPrompt)), takes[0]);
    EXPECT_EQ(outputOf(other, still(other, kPrompt)), takes[1]);
    sim.stop();
}

TEST_F(SimJobsTest, ARestartKeepsJobsMakesAndFiles) {
    start();
    std::string job = completedJob();
    Json row = still(job, kPrompt);
    std::string png = outputOf(job, row);

    // stop returns the process exit status, and 0 means a clean shutdown.
    EXPECT_EQ(sim.stop(), 0);
    start();  // the same state folder
    Reply again = client->get("/v1/jobs/" + job);
    ASSERT_EQ(again.status, 200) << again.raw;
    EXPECT_EQ(again.body["status"], "completed");
    Json kept = makeRow(job, row["make_id"]);
    EXPECT_EQ(kept["status"], "done");
    EXPECT_EQ(kept["outputs"], row["outputs"]);
    EXPECT_EQ(outputOf(job, kept), png);

    // A clip of the old still is made on its job, and new ids never repeat old ones.
    Json animate = {{"transform", "artifact.video.animate"},
                    {"media_controls", {{"text", "push in"}}},
                    {"source", {{"seq", 0}, {"name", row["outputs"][0]}}}};
    Json clip = waitDone(job, materialize(job, animate));
    ASSERT_EQ(clip["status"], "done");
    EXPECT_TRUE(probeClip(outputOf(job, clip)));
    EXPECT_NE(newJob(), job);
    // The take count was 1 before the restart, so the next still is take 2.
    EXPECT_EQ(still(job, kPrompt)["take"], 2) << "takes are counted across restarts";

    // Two runtimes never share one state folder.
    SimProcess second;
    std::vector<std::string> sameFolder = {"--state-dir", sim.stateDir().string()};
    // Starting a second simulator on a folder that is in use throws.
    EXPECT_THROW(second.start(sameFolder), std::runtime_error);
}

// A source job that renders all night lists only its newest ended makes, so a poll of it costs
// the same at the thousandth scene as at the first; its files stay readable, and so does the
// trimmed list after a restart.
TEST_F(SimJobsTest, AJobListsOnlyItsNewestHundredEndedMakes) {
    start();
    std::string job = completedJob();
    std::vector<Json> rows;
    for (int i = 0; i < 104; ++i) {
        Json body = materializeBody("attempt.image.still", kPrompt + ", beat " + std::to_string(i));
        // Small stills keep 104 renders quick.
        body["media_controls"]["width"] = 32;
        body["media_controls"]["height"] = 24;
        rows.push_back(waitDone(job, materialize(job, body)));
        ASSERT_EQ(rows.back()["status"], "done") << i;
    }
    const auto listed = [&] {
        std::vector<std::string> ids;
        const Reply reply = client->get("/v1/jobs/" + job + "/makes");
        for (const auto& row : reply.body["data"]) ids.push_back(row["make_id"]);
        return ids;
    };
    std::vector<std::string> newest;
    // Rows 4 to 103, oldest first, are the newest hundred. The first four were dropped from the
    // listing.
    for (std::size_t i = 4; i < rows.size(); ++i) newest.push_back(rows[i]["make_id"]);
    EXPECT_EQ(listed(), newest);
    // The oldest make is gone from the listing, but its file can still be read.
    EXPECT_FALSE(outputOf(job, rows[0]).empty()) << "a retired make's file is still served";

    EXPECT_EQ(sim.stop(), 0);
    start();
    EXPECT_EQ(listed(), newest);
}

// The runtime keeps the user's photos and renders: every folder it makes is the user's alone,
// whatever the umask, the missing parents of --state-dir included.
TEST_F(SimJobsTest, TheFoldersItMakesAreReadableByTheUserOnly) {
    reelwright::testing::TempDir fresh;
    const auto state = fresh.path() / "made" / "for" / "the-runtime";
    // Under 0022, created folders would normally get 0755. Each one must still come out 0700.
    const mode_t before = ::umask(0022);
    start({"--state-dir", state.string()});
    ::umask(before);
    std::string job = completedJob();
    outputOf(job, still(job, kPrompt));
    // The two parent folders that --state-dir created count too, not just the state folder.
    for (const auto& folder : {fresh.path() / "made", fresh.path() / "made" / "for", state, state / "jobs",
                               state / "files", state / "files" / job}) {
        auto perms = std::filesystem::status(folder).permissions();
        EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_all) << folder;
    }
}

TEST_F(SimJobsTest, VanishedJobsAnswer404UntilTheFaultIsLifted) {
    start();
    std::string old = completedJob();
    sim.setFaults({{"jobs", "vanish"}});
    // Every read route for the old job answers 404 with job_not_found while the fault holds.
    for (const std::string path : {"", "/attempts", "/attempts/0", "/makes", "/attempts/0/artifacts"}) {
        Reply r = client->get("/v1/jobs/" + old + path);
        EXPECT_EQ(r.status, 404) << path;
        EXPECT_EQ(r.body["error"]["code"], "job_not_found") << path;
    }
    EXPECT_EQ(client->post("/v1/jobs/" + old + "/materialize", materializeBody("attempt.image.still", kPrompt)).status,
              404);
    std::string fresh = completedJob();
    // Only jobs that existed before the fault vanish.
    EXPECT_EQ(still(fresh, kPrompt)["status"], "done") << "jobs made while the fault holds work";
    sim.setFaults(Json::object());
    EXPECT_EQ(client->get("/v1/jobs/" + old).status, 200);
}

// The stills of a pilot the writer wrote from a photo: set and cast as the sidecar names them.
struct PilotStills {
    // The distinct set names given by the stills' metadata sidecars.
    std::set<std::string> sets;
    std::set<std::string> characters;  // first names in the bible
    // One set of first names for each still, in scene order.
    std::vector<std::set<std::string>> castPerStill;
    // The PNG bytes of each still, in scene order.
    std::vector<std::string> pngs;
};

TEST_F(SimJobsTest, APilotMovesBetweenSetsWithTheBiblesCastAndEachPhotoGivesItsOwn) {
    start();
    // Sends one photo to the vision model with the analyze prompt as a BMP data URL. It reads the
    // bible from the answer text, then renders a still for each scene on a new job. The first
    // names come from the bible's CHARACTER entities and from each sidecar's cast.
    auto pilot = [&](const std::string& photo) {
        PilotStills out;
        Reply r = client->post("/v1/chat/completions", chatBody("quorvel/vision", generation::analyzePrompt(),
                                                                "data:image/bmp;base64," + base64(photo)));
        Json bible = Json::parse(chatText(r), nullptr, false);
        EXPECT_TRUE(bible.is_object()) << r.raw;
        for (const auto& e : bible["entities"])
            if (e["type"] == "CHARACTER") {
                std::string name = e["name"];
                // Names are cut at the first space. A name with no space is kept whole, because
                // npos makes substr keep everything.
                out.characters.insert(name.substr(0, name.find(' ')));
            }
        std::string job = completedJob();
        for (const auto& scene : bible["scenes"]) {
            Json row = still(job, scene["visualPrompt"]);
            Json meta = Json::parse(outputOf(job, row, 1), nullptr, false);
            out.sets.insert(meta["set"].get<std::string>());
            std::set<std::string> cast;
            for (const auto& c : meta["cast"]) {
                std::string name = c;
                cast.insert(name.substr(0, name.find(' ')));
            }
            out.castPerStill.push_back(cast);
            out.pngs.push_back(outputOf(job, row));
        }
        return out;
    };
    // A warm yellow and orange photo and a cold navy photo.
    PilotStills warm = pilot(makeBmp(64, 48, 0xF2C230, 0xE07A28));
    PilotStills cold = pilot(makeBmp(64, 48, 0x142040, 0x2A3C6A));
    for (const PilotStills* p : {&warm, &cold}) {
        EXPECT_GE(p->sets.size(), 3u);
        EXPECT_GE(p->characters.size(), 2u);
        ASSERT_EQ(p->castPerStill.size(), 4u);
        // Each still's cast must be exactly the bible's cast, neither more nor less.
        for (const auto& cast : p->castPerStill) EXPECT_EQ(cast, p->characters);
    }
    // Two photos, two looks: the walls of the cold open differ in colour.
    auto a = decodePng(warm.pngs[0]), b = decodePng(cold.pngs[0]);
    ASSERT_TRUE(a && b);
    // The top 300 rows of each cold-open still are averaged. The channel differences are summed,
    // so the limit of 40 applies to the three together.
    auto wa = a->mean(0, 0, 1024, 300), wb = b->mean(0, 0, 1024, 300);
    EXPECT_GT(std::abs(wa.r - wb.r) + std::abs(wa.g - wb.g) + std::abs(wa.b - wb.b), 40.0);
}

TEST_F(SimJobsTest, ClipsMoveForOverTwoSecondsAndLoopWithoutAJump) {
    start();
    std::string job = completedJob();
    Json row = still(job, kPrompt);
    Json animate = {{"transform", "artifact.video.animate"},
                    {"media_controls", {{"text", "push in"}}},
                    {"source", {{"seq", 0}, {"name", row["outputs"][0]}}}};
    for (const Json& body : {animate, materializeBody("attempt.video.clip", kPrompt)}) {
        Json done = waitDone(job, materialize(job, body));
        ASSERT_EQ(done["status"], "done") << body.dump();
        auto clip = probeClip(outputOf(job, done));
        ASSERT_TRUE(clip);
        ASSERT_GT(clip->fps, 0);
        // Frame count divided by frame rate gives the length in seconds. For example, 48 frames at
        // 24 fps is 2.0.
        EXPECT_GE(clip->frames / clip->fps, 2.0) << "seconds";
        ASSERT_GE(clip->luma.size(), 4u);
        std::vector<double> steps;
        double farthest = 0;
        for (std::size_t i = 1; i < clip->luma.size(); ++i) {
            steps.push_back(lumaDistance(clip->luma[i - 1], clip->luma[i]));
            // farthest is the largest distance from the first frame. The sorted steps give the
            // median and the largest step between neighbouring frames.
            farthest = std::max(farthest, lumaDistance(clip->luma[0], clip->luma[i]));
        }
        std::sort(steps.begin(), steps.end());
        double largestStep = steps.back();
        EXPECT_GT(farthest, 2 * steps[steps.size() / 2]) << "the picture moves, not only flickers";
        // The 5% margin allows for coding noise in the wrap from the last frame back to the first.
        EXPECT_LE(lumaDistance(clip->luma.back(), clip->luma.front()), largestStep * 1.05)
            << "the last frame leads into the first like any other step";
    }
}

}  // namespace
}  // namespace reelwright::sim_test
