/*
 * Drives the jobs media plane against a scripted fake HTTP server: transform discovery, creating
 * or reusing a source job, probing its attempts, materializing a make, polling the makes list,
 * picking an artifact and downloading it. Each plane test builds a Plane fixture whose constructor
 * scripts a default successful run, then rescripts single routes before rendering. Assertions read
 * the fake's recorded requests, the fake clock's sleeps and the JobsStore records, so they check
 * what was sent, how long polling waited and which source and make records survive each outcome.
 * Other suites test the pure helpers: error shaping, transform ranking, artifact picking, the
 * stills index and the in-flight table.
 */
#include <gtest/gtest.h>

#include "fakes/cloud_fakes.h"
#include "fakes/runtime_fake.h"
#include "runtime/expect_error.h"
#include "runtime/fingerprint.h"
#include "runtime/jobs_plane.h"
#include "runtime/runtime_harness.h"

namespace reelwright::runtime {
namespace {

using fakes::FakeReply;
using fakes::FakeServer;
using fakes::runtime::PlaneScript;
using fakes::runtime::scriptPlane;
using fakes::runtime::transform;
using testing::Harness;
using testing::raised;

// Members initialize in declaration order, so server must stay above jobs, whose base URL is built
// from server.origin(); the base ends in "/v1/" and the recorded paths show no doubled slash.
struct Plane {
    FakeServer server;
    Harness h;
    JobsContext jobs{server.origin() + "/v1/", "rk-jobs-key", "reelwright", std::nullopt};
    MediaRequest still{"image", "A diner at dawn", "A diner at dawn", std::nullopt};
    MediaRequest clip{"video", "The diner wakes up", "The diner wakes up", std::nullopt};
    // Defaults used by the tests: job "job-src", transform "attempt.image.still", file
    // "still.png". A test that changes a field must call scriptPlane again, because the
    // constructor already scripted the routes from the old values.
    PlaneScript script;

    Plane() { scriptPlane(server, script); }
    // Renders through the harness context, so waits land on the fake clock and records land in the
    // harness store.
    MediaResult render(const MediaRequest& request) { return renderMedia(h.ctx, jobs, request); }
    // Each materialize POST starts one make, so this count shows whether a stored make record was
    // reused (no new POST) or replaced.
    std::size_t materializes() { return server.count("POST", "/v1/jobs/" + script.jobId + "/materialize"); }
    // Empty after a finished download and after any failure that forgets the record; present while
    // a make may still be reconnected to.
    std::optional<Json> makeRecord(const MediaRequest& request) {
        return JobsStore(h.store).get(makeRecordKey(jobs, request));
    }
    // Kept in request order, so comparing the whole vector checks both which calls were made and
    // their sequence.
    std::vector<std::string> paths() {
        std::vector<std::string> out;
        for (const auto& r : server.requests()) out.push_back(r.method + " " + r.path);
        return out;
    }
};

// The full default run: one discovery, one source job, one status read, the attempts list and a
// probe of attempt 0, one materialize, two makes reads with a single 4000 ms sleep between them,
// then the artifact listing and download.
TEST(JobsPlane, RendersAStillFromDiscoveryToDownload) {
    Plane p;
    MediaResult result = p.render(p.still);
    EXPECT_EQ(result.blob, p.script.fileBytes);
    EXPECT_EQ(result.mime, "image/png");
    EXPECT_EQ(result.name, "still.png");
    EXPECT_EQ(result.jobId, "job-src");
    EXPECT_EQ(result.seq, 0);
    EXPECT_EQ(result.makeId, "make-1");
    EXPECT_EQ(result.transform, "attempt.image.still");

    EXPECT_EQ(p.paths(), (std::vector<std::string>{
                             "GET /v1/quorvel/transforms", "POST /v1/jobs", "GET /v1/jobs/job-src",
                             "GET /v1/jobs/job-src/attempts", "GET /v1/jobs/job-src/attempts/0", "POST /v1/jobs/job-src/materialize",
                             "GET /v1/jobs/job-src/makes", "GET /v1/jobs/job-src/makes",
                             "GET /v1/jobs/job-src/attempts/0/artifacts", "GET /v1/jobs/job-src/attempts/0/artifacts/still.png"}));
    // Every request, GETs included, carries the runtime key as a bearer token.
    for (const auto& request : p.server.requests()) EXPECT_EQ(request.header("Authorization"), "Bearer rk-jobs-key");

    // The source job is a single-attempt best_of_n text job with media autopilot off; its one user
    // message is built from the app name and the request's brief.
    Json job = p.server.requestsTo("POST", "/v1/jobs").at(0).json();
    EXPECT_EQ(job, (Json{{"kind", "best_of_n"},
                         {"app", "reelwright"},
                         {"mode", "quorvel/text"},
                         {"n", 1},
                         {"window", "now"},
                         {"media_autopilot", {{"mode", "off"}}},
                         {"messages", Json::array({{{"role", "user"},
                                                    {"content", "Prepare a one-line brief for this reelwright item: "
                                                                "A diner at dawn"}}})}}));
    // Only requests with a JSON body declare a content type; the bodiless discovery GET sends
    // none.
    EXPECT_EQ(p.server.requestsTo("POST", "/v1/jobs").at(0).header("Content-Type"), "application/json");
    EXPECT_FALSE(p.server.requestsTo("GET", "/v1/quorvel/transforms").at(0).hasHeader("Content-Type"));
    // Materialize names the chosen transform, targets source attempt seq 0 and passes the request
    // text as media_controls.
    Json make = p.server.requestsTo("POST", "/v1/jobs/job-src/materialize").at(0).json();
    EXPECT_EQ(make, (Json{{"transform", "attempt.image.still"},
                          {"n", 1},
                          {"window", "now"},
                          {"media_controls", {{"text", "A diner at dawn"}}},
                          {"seq", 0}}));
    EXPECT_EQ(p.h.clock.sleeps(), std::vector<std::int64_t>{4000});  // one still poll
    EXPECT_FALSE(p.makeRecord(p.still));                                // gone once downloaded
    // The source record persists after the render, so later requests can materialize on the same
    // job without creating another.
    auto source = JobsStore(p.h.store).get(sourceRecordKey(p.jobs));
    EXPECT_EQ(source, (Json{{"jobId", "job-src"}, {"seq", 0}}));
}

// Pure key helpers. planeBaseUrl trims surrounding spaces and trailing slashes but keeps case
// ("V1" stays); when nothing but slashes follows the host, it appends "/v1".
TEST(JobsPlane, KeysAndBriefFollowTheRequest) {
    JobsContext jobs{" http://h:1/V1 ", "k", "my-app", std::string("local-only")};
    EXPECT_EQ(planeBaseUrl(jobs.baseUrl), "http://h:1/V1");
    EXPECT_EQ(planeBaseUrl("http://h:1//"), "http://h:1/v1");
    // The last key segment is the privacy setting, or "runtime" when none is set, so different
    // privacy settings keep separate source jobs.
    EXPECT_EQ(sourceRecordKey(jobs), "duskmill.media.source|http://h:1/V1|local-only");
    jobs.privacy.reset();
    EXPECT_EQ(sourceRecordKey(jobs), "duskmill.media.source|http://h:1/V1|runtime");
    MediaRequest request{"video", "wave", "", StillRef{"job-9", 2, "a b.png"}};
    // The explicit length keeps the NUL separator, which a plain literal would cut off: "wave" (4)
    // + NUL (1) + "job-9/2/a b.png" (15) = 20. The still contributes job, seq and name joined by
    // slashes.
    EXPECT_EQ(makeRecordKey(jobs, request),
              "duskmill.media.make|http://h:1/V1|video|" + fingerprint(std::string("wave\0job-9/2/a b.png", 20)));
    request.still.reset();
    // With no still, the fingerprint covers only the text and the NUL, 5 characters.
    EXPECT_EQ(makeRecordKey(jobs, request), "duskmill.media.make|http://h:1/V1|video|" + fingerprint(std::string("wave\0", 5)));
}

TEST(JobsPlane, SourceJobCarriesPrivacyAndTheFirst600UnitsOfTheBrief) {
    Plane p;
    p.jobs.privacy = "edge-only";
    p.jobs.app = "studio-x";
    // 590 + 13 = 603 characters; only the first 600 reach the job, so "END" is dropped and the
    // message ends at "9".
    p.still.brief = std::string(590, 'b') + "0123456789END";
    p.render(p.still);
    Json job = p.server.requestsTo("POST", "/v1/jobs").at(0).json();
    EXPECT_EQ(job["privacy"], "edge-only");
    EXPECT_EQ(job["app"], "studio-x");
    EXPECT_EQ(job["messages"][0]["content"],
              "Prepare a one-line brief for this studio-x item: " + std::string(590, 'b') + "0123456789");
}

// A stored source record whose attempt still has text skips job creation and even the job status
// read, going straight to materialize.
TEST(JobsPlane, ReusesASourceRecordWhoseAttemptStillHasText) {
    Plane p;
    JobsStore(p.h.store).set(sourceRecordKey(p.jobs), Json{{"jobId", "job-src"}, {"seq", 0}});
    p.render(p.still);
    EXPECT_EQ(p.server.count("POST", "/v1/jobs"), 0u);
    EXPECT_EQ(p.server.count("GET", "/v1/jobs/job-src"), 0u);
    EXPECT_EQ(p.materializes(), 1u);
}

// The stored job-lost is not scripted on the fake, so the attempt-4 probe and the status read both
// fail; a new job is posted and its record overwrites the old one.
TEST(JobsPlane, ReplacesASourceRecordWhoseJobIsGone) {
    Plane p;
    JobsStore(p.h.store).set(sourceRecordKey(p.jobs), Json{{"jobId", "job-lost"}, {"seq", 4}});
    p.render(p.still);
    EXPECT_EQ(p.server.count("GET", "/v1/jobs/job-lost/attempts/4"), 1u);
    EXPECT_EQ(p.server.count("GET", "/v1/jobs/job-lost"), 1u);
    EXPECT_EQ(p.server.count("POST", "/v1/jobs"), 1u);
    EXPECT_EQ(JobsStore(p.h.store).get(sourceRecordKey(p.jobs)), (Json{{"jobId", "job-src"}, {"seq", 0}}));
}

// The attempts listing answers 404, so attempts are probed by number, 0 through 4 in order.
// Whitespace-only text counts as unusable, so the completed job fails with its status and error
// text in the message.
TEST(JobsPlane, ProbesAttemptsZeroToNWhenTheRuntimeCannotListThem) {
    Plane p;
    p.server.script("GET", "/v1/jobs/job-src",
                    {FakeReply::json({{"id", "job-src"},
                                      {"status", "completed"},
                                      {"generated", 2},
                                      {"failed", Json::array({{{"seq", 1}}})},
                                      {"error", "all attempts blank"}})});
    p.server.script("GET", "/v1/jobs/job-src/attempts", {FakeReply::json({}, 404)});
    p.server.script("GET", "/v1/jobs/job-src/attempts/*", {FakeReply::json({{"text", "   "}})});
    auto error = raised<DuskmillMediaError>([&] { p.render(p.still); });
    ASSERT_TRUE(error);
    std::vector<std::string> probed;
    for (const auto& r : p.server.requestsTo("GET", "/v1/jobs/job-src/attempts/*")) probed.push_back(r.path);
    EXPECT_EQ(probed, (std::vector<std::string>{"/v1/jobs/job-src/attempts/0", "/v1/jobs/job-src/attempts/1",
                                                "/v1/jobs/job-src/attempts/2", "/v1/jobs/job-src/attempts/3",
                                                "/v1/jobs/job-src/attempts/4"}));
    EXPECT_EQ(error->code(), "source_failed");
    EXPECT_EQ(error->stage(), "source");
    EXPECT_EQ(error->jobId(), "job-src");
    EXPECT_EQ(std::string(error->what()),
              "The Duskmill source job job-src ended (completed) without a usable attempt: all attempts blank");
}

// Probe order traced: winner 5, then runner-up 2, then listed seqs not yet tried, leaving only 7.
// Listed 2 and 5 are not probed twice. Attempt 7 is the first with text, so its record's seq is
// used.
TEST(JobsPlane, ProbesWinnerAndListedAttemptsInOrderWithoutRepeats) {
    Plane p;
    p.server.script("GET", "/v1/jobs/job-src",
                    {FakeReply::json({{"id", "job-src"}, {"status", "running"}, {"winner_seq", 5},
                                      {"runner_up_seq", 2}, {"generated", 3}})});
    p.server.script("GET", "/v1/jobs/job-src/attempts",
                    {FakeReply::json({{"data", Json::array({{{"seq", 2}}, {{"seq", 7}}, {{"seq", 5}}})}})});
    p.server.script("GET", "/v1/jobs/job-src/attempts/*", {FakeReply::json({}, 404)});
    p.server.script("GET", "/v1/jobs/job-src/attempts/7", {FakeReply::json({{"text", "brief"}})});
    p.server.script("GET", "/v1/jobs/job-src/attempts/7/artifacts",
                    {FakeReply::json({{"data", Json::array({{{"name", "still.png"}, {"mime", "image/png"},
                                                             {"made", {{"make_id", "make-1"}}}}})}})});
    p.server.script("GET", "/v1/jobs/job-src/attempts/7/artifacts/still.png",
                    {FakeReply::raw(200, "PNGDATA", "image/png")});
    p.server.script("GET", "/v1/jobs/job-src/makes",
                    {FakeReply::json({{"data", Json::array({{{"make_id", "make-1"}, {"status", "done"}}})}})});
    MediaResult result = p.render(p.still);
    EXPECT_EQ(result.seq, 7);  // no source_seq: the record's number
    std::vector<std::string> probed;
    for (const auto& r : p.server.requests())
        if (r.path.starts_with("/v1/jobs/job-src/attempts") && r.path.find("artifacts") == std::string::npos)
            probed.push_back(r.path.substr(std::string("/v1/jobs/job-src/").size()));
    EXPECT_EQ(probed, (std::vector<std::string>{"attempts", "attempts/5", "attempts/2", "attempts/7"}));
    EXPECT_EQ(p.server.requestsTo("POST", "/v1/jobs/job-src/materialize").at(0).json()["seq"], 7);
}

// A running job with no attempt is polled 90 times at 2000 ms (180000 ms) before source_timeout.
// The record is saved with a null seq so the retry below reconnects to the same job.
TEST(JobsPlane, ASourceJobThatNeverWritesAnAttemptTimesOutAndIsReconnectedTo) {
    Plane p;
    p.server.script("GET", "/v1/jobs/job-src", {FakeReply::json({{"id", "job-src"}, {"status", "running"}})});
    auto error = raised<DuskmillMediaError>([&] { p.render(p.still); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), "source_timeout");
    EXPECT_EQ(std::string(error->what()),
              "The Duskmill source job job-src has not recorded an attempt yet (status running). Trying again "
              "reconnects to it instead of starting another.");
    EXPECT_EQ(p.h.clock.sleeps(), std::vector<std::int64_t>(90, 2000));
    EXPECT_EQ(JobsStore(p.h.store).get(sourceRecordKey(p.jobs)), (Json{{"jobId", "job-src"}, {"seq", nullptr}}));

    // The job finishes; the next render waits on the same job instead of creating another.
    p.server.script("GET", "/v1/jobs/job-src",
                    {FakeReply::json({{"id", "job-src"}, {"status", "completed"}, {"winner_seq", 0}})});
    p.render(p.still);
    EXPECT_EQ(p.server.count("POST", "/v1/jobs"), 1u);
}

// Misses are counted only in a row: two misses, then the make listed as running, then two more
// misses, then done, for six reads. The listing in between resets the count, so the render
// succeeds.
TEST(JobsPlane, AMakeMissingTwiceThenListedKeepsWaiting) {
    Plane p;
    Json none = {{"data", Json::array()}};
    p.server.script("GET", "/v1/jobs/job-src/makes",
                    {FakeReply::json(none), FakeReply::json(none),
                     FakeReply::json(fakes::runtime::makesReply(p.script, "running")), FakeReply::json(none),
                     FakeReply::json(none), FakeReply::json(fakes::runtime::makesReply(p.script, "done"))});
    MediaResult result = p.render(p.still);
    EXPECT_EQ(result.makeId, "make-1");
    EXPECT_EQ(p.server.count("GET", "/v1/jobs/job-src/makes"), 6u);
}

// After one running listing, an empty list, a 404 and another empty list make three misses in a
// row; a 404 counts as a miss. The make is reported gone and its record dropped.
TEST(JobsPlane, AMakeMissingThreeTimesInARowFailsAndForgetsTheRecord) {
    Plane p;
    p.server.script("GET", "/v1/jobs/job-src/makes",
                    {FakeReply::json(fakes::runtime::makesReply(p.script, "running")),
                     FakeReply::json({{"data", Json::array()}}), FakeReply::json({}, 404),
                     FakeReply::json({{"data", Json::array()}})});
    auto error = raised<DuskmillMediaError>([&] { p.render(p.still); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), "make_not_found");
    EXPECT_EQ(error->stage(), "make");
    EXPECT_EQ(error->makeId(), "make-1");
    EXPECT_EQ(std::string(error->what()), "Make make-1 is no longer on job job-src.");
    EXPECT_FALSE(p.makeRecord(p.still));
}

// A failed make uses its failure_reason as the error code and joins reason and detail with an em
// dash. Status stays 0 because every HTTP answer was a success.
TEST(JobsPlane, AFailedMakeNamesItsReasonAndForgetsTheRecord) {
    Plane p;
    Json failed = fakes::runtime::makesReply(p.script, "failed");
    failed["data"][0]["failure_reason"] = "engine_oom";
    failed["data"][0]["failure_detail"] = "Out of video memory.";
    p.server.script("GET", "/v1/jobs/job-src/makes", {FakeReply::json(failed)});
    auto error = raised<DuskmillMediaError>([&] { p.render(p.still); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), "engine_oom");
    EXPECT_EQ(std::string(error->what()),
              "Duskmill could not finish the image (attempt.image.still): engine_oom — Out of video memory.");
    EXPECT_EQ(error->status(), 0);
    EXPECT_FALSE(p.makeRecord(p.still));
}

// An image make still rendering is polled every 4000 ms for 1800000 ms, 450 sleeps, then
// make_timeout. The make record survives with its make id.
TEST(JobsPlane, ARepeatedRequestAfterAMakeTimeoutPollsTheSameMake) {
    Plane p;
    p.server.script("GET", "/v1/jobs/job-src/makes", {FakeReply::json(fakes::runtime::makesReply(p.script, "rendering"))});
    auto error = raised<DuskmillMediaError>([&] { p.render(p.still); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), "make_timeout");
    EXPECT_EQ(std::string(error->what()),
              "The image is still rendering in Duskmill (job job-src, make make-1). Trying again reconnects to it "
              "instead of starting another render.");
    EXPECT_EQ(p.h.clock.sleeps().size(), 1800000u / 4000u);
    ASSERT_TRUE(p.makeRecord(p.still));
    EXPECT_EQ((*p.makeRecord(p.still))["makeId"], "make-1");

    // The retry polls the kept make instead of materializing again; after the download the record
    // goes, so the next render materializes anew.
    p.server.script("GET", "/v1/jobs/job-src/makes", {FakeReply::json(fakes::runtime::makesReply(p.script, "done"))});
    EXPECT_EQ(p.render(p.still).makeId, "make-1");
    EXPECT_EQ(p.materializes(), 1u);
    EXPECT_FALSE(p.makeRecord(p.still));

    p.render(p.still);
    EXPECT_EQ(p.materializes(), 2u);  // the record is gone: a third request starts anew
}

// A clip polls every 10000 ms for 14400000 ms, 1440 sleeps. A listed make with no status is worded
// as queued.
TEST(JobsPlane, AClipMakeWaitsFourHoursInTenSecondSteps) {
    Plane p;
    p.server.script("GET", "/v1/jobs/job-src/makes", {FakeReply::json({{"data", Json::array({{{"make_id", "make-1"}}})}})});
    auto error = raised<DuskmillMediaError>([&] { p.render(p.clip); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), "make_timeout");
    EXPECT_NE(std::string(error->what()).find("The video is still queued in Duskmill"), std::string::npos);
    EXPECT_EQ(p.h.clock.sleeps(), std::vector<std::int64_t>(14400000 / 10000, 10000));
}

TEST(JobsPlane, MakeRecordsExpireAfterTwentyFourHours) {
    struct Case {
        std::int64_t age;
        std::size_t materializes;
    };
    // An age of exactly 86400000 ms is still reused (no materialize); one ms older has expired and
    // a new make is started. Either way the render yields make-1 and clears the record.
    for (const Case& c : {Case{86400000 + 1, 1}, Case{86400000, 0}}) {
        Plane p;
        MakeRecord old{"job-src", 0, "make-1", "attempt.image.still", p.h.clock.nowMs() - c.age};
        JobsStore(p.h.store).set(makeRecordKey(p.jobs, p.still), makeRecordToJson(old));
        MediaResult result = p.render(p.still);
        EXPECT_EQ(p.materializes(), c.materializes) << c.age;
        EXPECT_EQ(result.makeId, "make-1");
        EXPECT_FALSE(p.makeRecord(p.still));
    }
}

// The stored make-old is either listed as cancelled or absent from the list; both count as
// unusable, so one new materialize yields make-1.
TEST(JobsPlane, ARecordWhoseMakeIsCancelledOrGoneIsReplaced) {
    for (const char* status : {"cancelled", "gone"}) {
        Plane p;
        MakeRecord old{"job-src", 0, "make-old", "attempt.image.still", p.h.clock.nowMs()};
        JobsStore(p.h.store).set(makeRecordKey(p.jobs, p.still), makeRecordToJson(old));
        Json makes = fakes::runtime::makesReply(p.script, "done");
        if (std::string(status) == "cancelled")
            makes["data"].push_back({{"make_id", "make-old"}, {"status", "cancelled"}});
        p.server.script("GET", "/v1/jobs/job-src/makes", {FakeReply::json(makes)});
        EXPECT_EQ(p.render(p.still).makeId, "make-1") << status;
        EXPECT_EQ(p.materializes(), 1u) << status;
    }
}

TEST(JobsPlane, MaterializeAnswersWithoutAMakeAreRefused) {
    struct Case {
        Json answer;
        std::string message;
    };
    // Case 1: no make ids and no reasons gives "no make id returned". Case 2: skipped reasons are
    // joined with ", " and the empty one is dropped. Case 3: a make id with queued 0 is still
    // refused, citing the skip reason.
    const Case cases[] = {
        {{{"make_ids", Json::array()}, {"queued", 0}, {"skipped", Json::array()}},
         "Duskmill did not queue the image (attempt.image.still): no make id returned"},
        {{{"make_ids", Json::array()}, {"queued", 0},
          {"skipped", Json::array({{{"reason", "source_not_ready"}}, {{"reason", ""}}, {{"reason", "busy"}}})}},
         "Duskmill did not queue the image (attempt.image.still): source_not_ready, busy"},
        {{{"make_ids", Json::array({"make-9"})}, {"queued", 0}, {"skipped", Json::array({{{"reason", "dup"}}})}},
         "Duskmill did not queue the image (attempt.image.still): dup"},
    };
    for (const auto& c : cases) {
        Plane p;
        p.server.script("POST", "/v1/jobs/job-src/materialize", {FakeReply::json(c.answer)});
        auto error = raised<DuskmillMediaError>([&] { p.render(p.still); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), "make_not_queued");
        EXPECT_EQ(error->stage(), "materialize");
        EXPECT_EQ(std::string(error->what()), c.message);
        // A refused materialize leaves no make record behind.
        EXPECT_FALSE(p.makeRecord(p.still));
    }
}

// A 404 on discovery means the runtime has no jobs media plane; the status is kept on the error.
TEST(JobsPlane, ARuntimeWithoutTransformsHasNoJobsPlane) {
    Plane p;
    p.server.script("GET", "/v1/quorvel/transforms", {FakeReply::json({}, 404)});
    auto error = raised<DuskmillMediaError>([&] { p.render(p.still); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), "jobs_media_unsupported");
    EXPECT_EQ(error->status(), 404);
    EXPECT_EQ(error->stage(), "discovery");
    EXPECT_EQ(std::string(error->what()),
              "This runtime does not publish GET /v1/quorvel/transforms, so it has no jobs media plane.");
}

// No fake server here: the port is closed, so no HTTP answer arrives. The error names the base URL
// and carries a fix hint.
TEST(JobsPlane, ANoAnswerIsUnreachableWithTheBaseUrl) {
    Harness h;
    std::string base = "http://127.0.0.1:" + std::to_string(testing::closedPort()) + "/v1";
    JobsContext jobs{base, "k", "reelwright", std::nullopt};
    auto error = raised<DuskmillMediaError>([&] { renderMedia(h.ctx, jobs, {"image", "x", "x", std::nullopt}); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), "runtime_unreachable");
    EXPECT_EQ(std::string(error->what()), "Duskmill is not reachable at " + base + ".");
    EXPECT_EQ(error->fix(), std::vector<std::string>{"Start the runtime, then use Auto Detect in Command Center"});
    EXPECT_EQ(error->stage(), "discovery");
}

// The served type is compared without case or parameters, so "Text/Plain; charset=utf-8" reads as
// text/plain. A failed download keeps the make record.
TEST(JobsPlane, AnArtifactServedAsTextIsNotMedia) {
    Plane p;
    p.server.script("GET", "/v1/jobs/job-src/attempts/0/artifacts/still.png",
                    {FakeReply::raw(200, "oops", "Text/Plain; charset=utf-8")});
    auto error = raised<DuskmillMediaError>([&] { p.render(p.still); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), "artifact_not_media");
    EXPECT_EQ(error->stage(), "artifact");
    EXPECT_EQ(std::string(error->what()), "Duskmill served still.png as text/plain, not media.");
    EXPECT_TRUE(p.makeRecord(p.still));  // a failed download keeps the record for a retry
}

// Mime order traced: a listed media type wins over a served octet-stream; an empty listing falls
// to the served type with its parameter stripped; an unknown listing with no served type ends at
// image/png, which neither the listing nor the answer gave.
TEST(JobsPlane, ArtifactTypeComesFromTheListingThenTheAnswerThenTheBytes) {
    struct Case {
        std::string listed;
        std::string served;
        std::string expected;
    };
    const Case cases[] = {
        {"image/webp", "application/octet-stream", "image/webp"},
        {"", "image/jpeg; q=1", "image/jpeg"},
        {"application/x-unknown", "", "image/png"},
    };
    for (const auto& c : cases) {
        Plane p;
        p.server.script("GET", "/v1/jobs/job-src/attempts/0/artifacts",
                        {FakeReply::json({{"data", Json::array({{{"name", "still.png"}, {"mime", c.listed}, {"kind", "image"},
                                                                 {"made", {{"make_id", "make-1"}}}}})}})});
        p.server.script("GET", "/v1/jobs/job-src/attempts/0/artifacts/still.png",
                        {FakeReply::raw(200, p.script.fileBytes, c.served)});
        EXPECT_EQ(p.render(p.still).mime, c.expected) << c.listed << " / " << c.served;
    }
}

// Each path segment is encoded on its own: "/" becomes %2F, space %20 and "#" %23. The raw target
// is checked because the decoded path would hide the encoding.
TEST(JobsPlane, DownloadPathSegmentsArePercentEncoded) {
    Plane p;
    p.script.jobId = "job/1 x";
    p.script.fileName = "still #1.png";
    scriptPlane(p.server, p.script);
    p.render(p.still);
    auto requests = p.server.requests();
    EXPECT_EQ(requests.back().target, "/v1/jobs/job%2F1%20x/attempts/0/artifacts/still%20%231.png");
}

// Traced: a bare 401 or 403 gets the key wording and default key fix, with code "401", or the
// body's error.type when present. A body with code and message is used verbatim, and a 403 then
// gets no key fix. quorvel.fix beats error.fix. Otherwise the code is the status as text.
TEST(ShapeJobsError, WordsRuntimeAnswers) {
    struct Case {
        int status;
        std::string body;
        std::string message;
        std::string code;
        std::vector<std::string> fix;
    };
    const std::vector<std::string> keyFix = {"Paste the runtime key in Command Center › Quorvel › Runtime Key"};
    const Case cases[] = {
        {401, "", "Duskmill rejected the runtime key (401 on /jobs).", "401", keyFix},
        {403, R"({"error":{"type":"forbidden","fix":["Ask"]}})", "Duskmill rejected the runtime key (403 on /jobs).",
         "forbidden", {"Ask"}},
        {403, R"({"error":{"code":"app_blocked","message":"Blocked."}})", "Blocked.", "app_blocked", {}},
        {500, R"({"error":{"fix":["e"]},"quorvel":{"fix":["q"]}})", "Duskmill answered 500 on /jobs.", "500", {"q"}},
        {409, R"({"error":{"code":"busy","message":"Busy now.","fix":["Wait"]}})", "Busy now.", "busy", {"Wait"}},
    };
    for (const auto& c : cases) {
        DuskmillMediaError error = shapeJobsError({c.status, {}, c.body}, "source", "/jobs");
        EXPECT_EQ(std::string(error.what()), c.message) << c.body;
        EXPECT_EQ(error.code(), c.code) << c.body;
        EXPECT_EQ(error.status(), c.status);
        EXPECT_EQ(error.fix(), c.fix) << c.body;
        EXPECT_EQ(error.stage(), "source");
    }
}

// Ranking drops internal rows, rows marked not media, rows of another kind, and artifact rows that
// cannot take an image source. The named preferred transform comes first, then listed order.
// chosen is the first available candidate, so an unavailable preferred one is passed over.
TEST(RankTransforms, PrefersTheNamedTransformThenListedOrder) {
    auto internal = transform("attempt.image.fast", "image");
    internal["internal"] = true;
    auto notMedia = transform("attempt.image.text", "image");
    notMedia["media"] = false;
    auto noSource = transform("attempt.image.nosource", "image");
    noSource.erase("source");
    auto textOnly = transform("artifact.video.fromtext", "video", "artifact");
    textOnly["source_kinds"] = Json::array({"text"});
    auto fromImage = transform("artifact.video.fromimage", "video", "artifact");
    fromImage["source_kinds"] = Json::array({"text", "image"});
    const std::vector<Json> rows = {
        transform("attempt.video.alt", "video"), transform("attempt.video.clip", "video"), internal, notMedia,
        noSource, transform("attempt.image.still", "image", "attempt", false, "loading"), textOnly, fromImage,
        transform("artifact.video.animate", "video", "artifact", false)};

    auto ids = [](const RankedTransforms& r) {
        std::vector<std::string> out;
        for (const auto& row : r.candidates) out.push_back(row["id"]);
        return out;
    };
    RankedTransforms video = rankTransforms(rows, "video");
    EXPECT_EQ(ids(video), (std::vector<std::string>{"attempt.video.clip", "attempt.video.alt"}));
    EXPECT_EQ((*video.chosen)["id"], "attempt.video.clip");

    RankedTransforms image = rankTransforms(rows, "image");
    EXPECT_EQ(ids(image), (std::vector<std::string>{"attempt.image.still", "attempt.image.nosource"}));
    EXPECT_EQ((*image.chosen)["id"], "attempt.image.nosource");  // the preferred one is unavailable

    // For animate, textOnly is dropped because it only takes text, and fromimage is chosen because
    // animate is marked unavailable.
    RankedTransforms animate = rankTransforms(rows, "animate");
    EXPECT_EQ(ids(animate), (std::vector<std::string>{"artifact.video.animate", "artifact.video.fromimage"}));
    EXPECT_EQ((*animate.chosen)["id"], "artifact.video.fromimage");
}

// With candidates but none available, each is listed in ranked order with its reason,
// "unavailable" by default. With no candidates, the error names the missing kind in words.
TEST(RankTransforms, ExplainsWhyNoneCanBeChosen) {
    const std::vector<Json> rows = {transform("attempt.video.alt", "video", "attempt", false, "GPU busy"),
                                    transform("attempt.video.clip", "video", "attempt", false)};
    RankedTransforms video = rankTransforms(rows, "video");
    EXPECT_FALSE(video.chosen);
    DuskmillMediaError unavailable = transformChoiceError(video, "video");
    EXPECT_EQ(unavailable.code(), "transform_unavailable");
    EXPECT_EQ(std::string(unavailable.what()),
              "Duskmill cannot make a video clip right now: attempt.video.clip — unavailable; attempt.video.alt — GPU busy");
    DuskmillMediaError missing = transformChoiceError(rankTransforms(rows, "image"), "image");
    EXPECT_EQ(missing.code(), "transform_missing");
    EXPECT_EQ(std::string(missing.what()), "This Duskmill lists no still image transform.");
    EXPECT_EQ(std::string(transformChoiceError(rankTransforms(rows, "animate"), "animate").what()),
              "This Duskmill lists no animated still transform.");
    EXPECT_EQ(missing.stage(), "discovery");
}

// With an available animate transform, the clip needs no source job: materialize runs on the
// still's own job, with the still's seq and name under source and no top-level seq.
TEST(JobsPlane, AClipWithAStillRidesTheAnimateTransformWhenOneIsAvailable) {
    Plane p;
    p.script.transformId = "artifact.video.animate";
    p.script.fileName = "clip.webm";
    p.script.mime = "video/webm";
    p.script.kind = "video";
    p.script.fileBytes = "\x1a\x45\xdf\xa3webm";
    scriptPlane(p.server, p.script);
    p.clip.still = StillRef{"job-src", 0, "still.png"};
    MediaResult result = p.render(p.clip);
    EXPECT_EQ(result.mime, "video/webm");
    EXPECT_EQ(result.transform, "artifact.video.animate");
    EXPECT_EQ(p.server.count("POST", "/v1/jobs"), 0u);  // animate needs no source job
    Json body = p.server.requestsTo("POST", "/v1/jobs/job-src/materialize").at(0).json();
    EXPECT_EQ(body["transform"], "artifact.video.animate");
    EXPECT_EQ(body["source"], (Json{{"seq", 0}, {"name", "still.png"}}));
    EXPECT_FALSE(body.contains("seq"));
}

// With animate unavailable, the clip falls back to attempt.video.clip on a new source job; the
// still's job-other is not used.
TEST(JobsPlane, AClipWithAStillButNoAnimateTransformRendersFromASourceJob) {
    Plane p;
    p.script.transforms = Json::array({transform("attempt.video.clip", "video"),
                                       transform("artifact.video.animate", "video", "artifact", false)});
    p.script.transformId = "attempt.video.clip";
    p.script.fileName = "clip.mp4";
    p.script.mime = "video/mp4";
    p.script.kind = "video";
    scriptPlane(p.server, p.script);
    p.clip.still = StillRef{"job-other", 3, "still.png"};
    p.render(p.clip);
    EXPECT_EQ(p.server.count("POST", "/v1/jobs"), 1u);
    Json body = p.server.requestsTo("POST", "/v1/jobs/job-src/materialize").at(0).json();
    EXPECT_EQ(body["transform"], "attempt.video.clip");
    EXPECT_EQ(body["seq"], 0);
    EXPECT_FALSE(body.contains("source"));
}

// Traced order: artifacts listed in the make's outputs come first, in outputs order, then those
// whose made.make_id matches (c.png after b.png). Files matching neither are ignored, meta.json is
// never media, kind fills in for an empty type, and a primary output beats an earlier secondary
// one.
TEST(PickArtifact, ChoosesThisMakesPrimaryEligibleMediaFile) {
    Json make = {{"outputs", Json::array({"b.png", "meta.json", "a.png"})}};
    auto art = [](const std::string& name, const std::string& mime, Json extra = Json::object()) {
        Json row = {{"name", name}, {"mime", mime}};
        row.update(extra);
        return row;
    };
    struct Case {
        std::string name;
        Json artifacts;
        std::string want;
        std::optional<std::string> chosen;
        std::string reason;
    };
    const Case cases[] = {
        {"order of outputs, made-by after",
         Json::array({art("c.png", "image/png", {{"made", {{"make_id", "mk"}}}}), art("a.png", "image/png"),
                      art("b.png", "image/png")}),
         "image", "b.png", ""},
        {"foreign files are ignored", Json::array({art("x.png", "image/png"), art("a.png", "image/png")}), "image",
         "a.png", ""},
        {"meta.json is not media even as image/png",
         Json::array({art("meta.json", "image/png"), art("a.png", "image/png")}), "image", "a.png", ""},
        {"kind stands in for a missing type", Json::array({art("a.png", "", {{"kind", "image"}})}), "image", "a.png", ""},
        {"primary beats earlier secondary",
         Json::array({art("b.png", "image/png", {{"output_role", "preview"}}), art("a.png", "image/png")}), "image",
         "a.png", ""},
        {"all secondary: first eligible",
         Json::array({art("b.png", "image/png", {{"output_role", "preview"}, {"eligible", false}}),
                      art("a.png", "image/png", {{"output_role", "preview"}})}),
         "image", "a.png", ""},
        {"gated with a reason",
         Json::array({art("b.png", "image/png", {{"eligible", false}, {"failure_reason", "safety_gate"}}),
                      art("a.png", "image/png", {{"eligible", false}})}),
         "image", std::nullopt, "safety_gate"},
        {"gated without a reason", Json::array({art("a.png", "image/png", {{"eligible", false}})}), "image",
         std::nullopt, "gate_failed"},
        {"text files are not a video", Json::array({art("a.png", "text/plain", {{"kind", "video"}}), art("b.png", "image/png")}),
         "video", std::nullopt, "no_video_output"},
        {"nothing at all", Json::array(), "image", std::nullopt, "no_image_output"},
    };
    for (const auto& c : cases) {
        PickedArtifact picked = pickArtifact(c.artifacts, make, "mk", c.want);
        if (c.chosen) {
            ASSERT_TRUE(picked.artifact) << c.name;
            EXPECT_EQ((*picked.artifact)["name"], *c.chosen) << c.name;
        } else {
            EXPECT_FALSE(picked.artifact) << c.name;
            EXPECT_EQ(picked.reason, c.reason) << c.name;
        }
    }
}

// An ineligible download uses its failure_reason as the code, at the artifact stage, and the make
// record is forgotten.
TEST(JobsPlane, AMakeWithoutUsableOutputFailsAndForgetsItsRecord) {
    Plane p;
    p.server.script("GET", "/v1/jobs/job-src/attempts/0/artifacts",
                    {FakeReply::json({{"data", Json::array({{{"name", "still.png"}, {"mime", "image/png"},
                                                             {"eligible", false}, {"failure_reason", "nsfw_gate"}}})}})});
    auto error = raised<DuskmillMediaError>([&] { p.render(p.still); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), "nsfw_gate");
    EXPECT_EQ(std::string(error->what()), "The image make finished but produced no usable image file: nsfw_gate");
    EXPECT_EQ(error->stage(), "artifact");
    EXPECT_FALSE(p.makeRecord(p.still));
}

// 61 inserts into a 60-entry index evict the oldest (S0), leaving S1 first and S60 last. Lookups
// are scoped by base URL as well as fingerprint.
TEST(StillsIndex, KeepsSixtyEntriesWithoutDuplicateFingerprints) {
    Harness h;
    JobsContext here{"http://here:1/v1", "k", "reelwright", std::nullopt};
    JobsContext there{"http://there:2/v1", "k", "reelwright", std::nullopt};
    for (int i = 0; i < 61; ++i) rememberStill(h.ctx, here, "data:image/png;base64,S" + std::to_string(i), {"job", i, "s.png"});
    Json index = *JobsStore(h.store).get(STILLS_INDEX_KEY);
    ASSERT_EQ(index.size(), 60u);
    EXPECT_EQ(index[0]["fp"], fingerprint("data:image/png;base64,S1"));
    EXPECT_FALSE(findStill(h.ctx, here, std::string("data:image/png;base64,S0")));
    auto last = findStill(h.ctx, here, std::string("data:image/png;base64,S60"));
    ASSERT_TRUE(last);
    EXPECT_EQ(last->seq, 60);
    EXPECT_EQ(index[59], (Json{{"fp", fingerprint("data:image/png;base64,S60")}, {"base", "http://here:1/v1"},
                               {"jobId", "job"}, {"seq", 60}, {"name", "s.png"}}));

    // The same still remembered again, from another runtime, moves to the end under that runtime.
    rememberStill(h.ctx, there, "data:image/png;base64,S5", {"job-t", 1, "t.png"});
    index = *JobsStore(h.store).get(STILLS_INDEX_KEY);
    EXPECT_EQ(index.size(), 60u);
    EXPECT_EQ(index.back()["base"], "http://there:2/v1");
    EXPECT_FALSE(findStill(h.ctx, here, std::string("data:image/png;base64,S5")));
    EXPECT_EQ(findStill(h.ctx, there, std::string("data:image/png;base64,S5"))->jobId, "job-t");
    EXPECT_FALSE(findStill(h.ctx, there, std::nullopt));
    EXPECT_FALSE(findStill(h.ctx, there, std::string("data:image/png;base64,S7")));
}

// An unparsable stored index reads as empty and is replaced on the next remember.
TEST(StillsIndex, AnUnreadableStoreValueReadsAsEmpty) {
    Harness h;
    h.store.set(STILLS_INDEX_KEY, "{not json");
    JobsContext here{"http://here:1/v1", "k", "reelwright", std::nullopt};
    EXPECT_FALSE(findStill(h.ctx, here, std::string("data:x")));
    rememberStill(h.ctx, here, "data:x", {"j", 1, "n"});
    EXPECT_EQ(findStill(h.ctx, here, std::string("data:x"))->jobId, "j");
}

// run lets the first caller for a key own the render; concurrent callers with that key join it,
// never run their own function, and get the owner's exception. The entry is removed when the owner
// finishes.
TEST(InFlightTable, JoinersShareTheOwnersFailureAndTheEntryEnds) {
    JobsPlane plane;
    std::promise<void> started;
    std::promise<void> release;
    auto releaseFuture = release.get_future().share();
    std::thread owner([&] {
        EXPECT_THROW(plane.run("k", [&]() -> MediaResult {
            started.set_value();
            releaseFuture.wait();
            throw DuskmillMediaError("boom", "x", 0, {}, "make");
        }),
                     DuskmillMediaError);
    });
    // Waiting for started puts the owner inside run before the joiner starts.
    started.get_future().wait();
    EXPECT_EQ(plane.inFlight(), 1u);
    std::thread joiner([&] {
        EXPECT_THROW(plane.run("k", []() -> MediaResult {
            ADD_FAILURE() << "a joiner never renders";
            return {};
        }),
                     DuskmillMediaError);
    });
    while (plane.joined() == 0) std::this_thread::yield();
    release.set_value();
    owner.join();
    joiner.join();
    EXPECT_EQ(plane.inFlight(), 0u);
    // A later request with the same key renders afresh.
    EXPECT_EQ(plane.run("k", [] { return MediaResult{"bytes", "image/png", "n", "j", 0, "m", "t"}; }).blob, "bytes");
}

}  // namespace
}  // namespace reelwright::runtime
