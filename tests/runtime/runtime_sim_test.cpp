// The runtime client against the offline runtime simulator: reconnection after a restart and
// identical requests sharing one render.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "fakes/sim_process.h"
#include "fakes/temp_dir.h"
#include "platform/base64.h"
#include "runtime/runtime_harness.h"
#include "runtime/runtime_media.h"

namespace reelwright::runtime {
namespace {

using namespace std::chrono_literals;

// Virtual time whose waits of one length end the studio after a few rounds, as quitting does.
class QuittingClock : public platform::Clock {
public:
    // Only sleeps of exactly `pollMs` are counted. The `quitAt`-th such sleep throws
    // `ClockStopped` instead of waiting, and it is counted itself, so with `quitAt` 3 `polls()`
    // reports 3. Sleeps of other lengths pass straight to the inner virtual clock.
    QuittingClock(std::int64_t pollMs, int quitAtPoll) : pollMs_(pollMs), quitAt_(quitAtPoll) {}
    std::int64_t nowMs() override { return inner_.nowMs(); }
    void sleep(std::int64_t ms) override {
        if (ms == pollMs_ && ++polls_ >= quitAt_) throw platform::ClockStopped();
        inner_.sleep(ms);
    }
    int polls() const { return polls_; }

private:
    platform::VirtualClock inner_;
    std::int64_t pollMs_;
    int quitAt_;
    int polls_ = 0;
};

// Virtual time whose waits block until the test opens the gate.
class GateClock : public platform::Clock {
public:
    // All state sits under one mutex, because the render threads and the test thread use the clock
    // at the same time.
    std::int64_t nowMs() override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    // Every sleep registers itself, wakes `waitForSleeper`, and blocks until `open()`. After that,
    // later sleeps return at once and only advance virtual time. `sleepers_` is never decremented,
    // so it counts sleeps begun, not sleeps in progress.
    void sleep(std::int64_t ms) override {
        std::unique_lock lock(mutex_);
        ++sleepers_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
        now_ += ms;
    }
    // Returns false if no sleep has begun within 120 s of real time, which the caller asserts
    // against.
    bool waitForSleeper() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 120s, [&] { return sleepers_ > 0; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::int64_t now_ = 1'700'000'000'000;
    int sleepers_ = 0;
    bool open_ = false;
};

// The simulator hangs every make, so the first run polls until the quitting clock stops it on its
// third poll wait. The make record must survive in the store file, and the in-flight table must be
// empty after the throw. The second run opens the same file with a fresh plane and picks the make
// up after the fault is cleared. It removes the record on success, and the simulator still counts
// one materialize and one job creation.
TEST(RuntimeSim, AClipCutOffByQuittingIsPickedUpAfterARestartWithoutASecondMaterialize) {
    fakes::SimProcess sim({"--key", testing::TEST_KEY, "--makes", "hang"});
    reelwright::testing::TempDir dir;
    auto http = platform::makeCurlHttpClient();
    Json settings = testing::settingsAt(sim.origin());
    ClipRequest clip{"quorvel/video", "The landlord bursts in with a cake", std::nullopt};
    std::string makeKey;

    {  // First run of the studio: the clip is queued and polled, then the studio quits.
        auto store = platform::openFileKeyValueStore(dir / "runtime.kv");
        JobsPlane plane;
        QuittingClock clock(VIDEO_MAKE_POLL_MS, 3);
        RuntimeContext ctx{*http, clock, *store, RuntimeMirrors{*store}, plane};
        EXPECT_THROW(renderRuntimeClip(ctx, settings, clip), platform::ClockStopped);
        EXPECT_EQ(clock.polls(), 3);
        // Rebuilds the record key from the same jobs context and make fields the clip uses, so the
        // test can look the record up in the store directly.
        makeKey = makeRecordKey(jobsContextFor(ctx, settings, clip.mode), {"video", clip.prompt, clip.prompt, std::nullopt});
        ASSERT_TRUE(store->get(makeKey));
        EXPECT_EQ(plane.inFlight(), 0u);
    }
    EXPECT_EQ(sim.requestCount("materialize"), 1);
    sim.setFaults(Json::object());  // the runtime finishes the make meanwhile

    {  // Second run: a new client on the same store file reconnects to the same make.
        auto store = platform::openFileKeyValueStore(dir / "runtime.kv");
        JobsPlane plane;
        platform::VirtualClock clock;
        RuntimeContext ctx{*http, clock, *store, RuntimeMirrors{*store}, plane};
        std::string dataUrl = renderRuntimeClip(ctx, settings, clip);
        platform::DataUrl parsed = platform::parseDataUrl(dataUrl);
        EXPECT_EQ(parsed.mediaType.rfind("video/", 0), 0u) << parsed.mediaType;
        EXPECT_GT(parsed.data.size(), 1000u);
        EXPECT_FALSE(store->get(makeKey));
    }
    EXPECT_EQ(sim.requestCount("materialize"), 1);
    EXPECT_EQ(sim.requestCount("jobs_create"), 1);
}

TEST(RuntimeSim, TwoIdenticalStillRequestsShareOneMaterialize) {
    // The simulator needs two polls per make. Thread `a` starts a still and blocks inside its
    // first poll sleep. Thread `b` then asks for the identical still and should join `a`'s
    // in-flight render rather than start its own. Only after the join is seen is the gate opened,
    // so both finish with the same still from one materialize.
    fakes::SimProcess sim({"--make-polls", "2"});
    auto http = platform::makeCurlHttpClient();
    platform::MemoryKeyValueStore store;
    JobsPlane plane;
    GateClock clock;
    RuntimeContext ctx{*http, clock, store, RuntimeMirrors{store}, plane};
    Json settings = testing::settingsAt(sim.origin());
    StillRequest still{"quorvel/image", "A sofa facing the audience", Json{{"width", 1024}, {"height", 768}}};

    std::string first, second;
    std::exception_ptr firstError, secondError;
    std::thread a([&] {
        try {
            first = renderRuntimeStill(ctx, settings, still);
        } catch (...) {
            firstError = std::current_exception();
        }
    });
    ASSERT_TRUE(clock.waitForSleeper());  // the first render is polling its make
    std::thread b([&] {
        try {
            second = renderRuntimeStill(ctx, settings, still);
        } catch (...) {
            secondError = std::current_exception();
        }
    });
    // Waits up to about 120 s of real time, 120000 rounds of 1 ms, for the second render to join
    // the first.
    for (int i = 0; i < 120000 && plane.joined() == 0; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(plane.joined(), 1u);
    clock.open();
    a.join();
    b.join();
    ASSERT_FALSE(firstError);
    ASSERT_FALSE(secondError);
    EXPECT_EQ(first, second);
    EXPECT_EQ(platform::parseDataUrl(first).mediaType, "image/png");
    EXPECT_EQ(sim.requestCount("materialize"), 1);
    EXPECT_EQ(plane.inFlight(), 0u);

    // The still is remembered, so a clip of it animates it on the runtime.
    auto ref = findStill(ctx, jobsContextFor(ctx, settings, still.mode), first);
    ASSERT_TRUE(ref);
    std::string clip = renderRuntimeClip(ctx, settings, {"quorvel/video", "The sofa sighs", first});
    EXPECT_EQ(platform::parseDataUrl(clip).mediaType.rfind("video/", 0), 0u);
    EXPECT_EQ(sim.requestCount("materialize"), 2);
    EXPECT_EQ(sim.requestCount("jobs_create"), 1);  // the animation hangs on the still's own job
}

// Two identical requests made one after the other give different stills. Each render is a fresh
// materialize, even though both run on the one source job.
TEST(RuntimeSim, AReshootOfTheSameSceneGivesANewStill) {
    fakes::SimProcess sim;
    sim.start();
    testing::Harness h;
    Json settings = testing::settingsAt(sim.origin());
    StillRequest still{"quorvel/image", "\"Cold Open\" — wide shot of Dana (a perm and a teal sweater) in the kitchen",
                       Json{{"width", 1024}, {"height", 768}}};
    std::string first = renderRuntimeStill(h.ctx, settings, still);
    std::string second = renderRuntimeStill(h.ctx, settings, still);
    EXPECT_NE(first, second);
    EXPECT_EQ(platform::parseDataUrl(second).mediaType, "image/png");
    EXPECT_EQ(sim.requestCount("materialize"), 2);
    EXPECT_EQ(sim.requestCount("jobs_create"), 1);  // both takes ride the one source job
}

// The simulator keeps its state in a directory and is restarted on the same port, so the still
// recorded before the restart still names a job the runtime knows. The restarted simulator counts
// one materialize and no job creation for the clip.
TEST(RuntimeSim, AClipOfAStillMadeBeforeTheRuntimeRestartedCompletes) {
    reelwright::testing::TempDir state;
    fakes::SimProcess sim({"--state-dir", state.path().string()});
    const std::string port = std::to_string(sim.port());
    testing::Harness h;
    Json settings = testing::settingsAt(sim.origin());
    std::string still = renderRuntimeStill(h.ctx, settings,
                                           {"quorvel/image", "The landlord at the front door", std::nullopt});

    ASSERT_EQ(sim.stop(), 0);
    sim.start({"--state-dir", state.path().string(), "--port", port});
    std::string clip = renderRuntimeClip(h.ctx, settings, {"quorvel/video", "He drops the cake", still});
    platform::DataUrl parsed = platform::parseDataUrl(clip);
    EXPECT_EQ(parsed.mediaType, "video/webm");
    EXPECT_GT(parsed.data.size(), 1000u);
    // The clip animated the old still on its own job: no source job was needed after the restart.
    EXPECT_EQ(sim.requestCount("materialize"), 1);
    EXPECT_EQ(sim.requestCount("jobs_create"), 0);
    EXPECT_TRUE(findStill(h.ctx, jobsContextFor(h.ctx, settings, "quorvel/video"), still));
}

// After the simulator loses every job, the clip's materialize on the recorded job is refused, and
// the render creates a fresh source job and materializes again. It drops the stale still entry. A
// retry of the same clip costs one more materialize and no new job.
TEST(RuntimeSim, AClipOfAStillWhoseJobVanishedIsFilmedFromAFreshSourceJob) {
    fakes::SimProcess sim;
    sim.start();
    testing::Harness h;
    Json settings = testing::settingsAt(sim.origin());
    JobsContext jobs = jobsContextFor(h.ctx, settings, "quorvel/video");
    std::string still = renderRuntimeStill(h.ctx, settings, {"quorvel/image", "The diner at midnight", std::nullopt});
    ASSERT_TRUE(findStill(h.ctx, jobs, still));

    sim.setFaults({{"jobs", "vanish"}});  // the runtime has lost every job made so far
    sim.resetStats();
    ClipRequest clip{"quorvel/video", "The jukebox starts on its own", still};
    std::string first = renderRuntimeClip(h.ctx, settings, clip);
    EXPECT_EQ(platform::parseDataUrl(first).mediaType, "video/webm");
    EXPECT_EQ(sim.requestCount("materialize"), 2);  // refused on the lost job, then queued on a fresh one
    EXPECT_EQ(sim.requestCount("jobs_create"), 1);
    EXPECT_FALSE(findStill(h.ctx, jobs, still)) << "the stale entry is dropped";

    // Trying again neither fails nor knocks on the lost job.
    std::string again = renderRuntimeClip(h.ctx, settings, clip);
    EXPECT_EQ(platform::parseDataUrl(again).mediaType, "video/webm");
    EXPECT_EQ(sim.requestCount("materialize"), 3);
    EXPECT_EQ(sim.requestCount("jobs_create"), 1);
}

// Health probing reports "online" for the right key and "unauthorized" for a wrong one. Every
// listed mode id is "quorvel" or starts with "quorvel/" and is marked as discovered. A wrong key
// yields an empty mode list rather than an error.
TEST(RuntimeSim, DiscoveryFindsTheSimulatorAndItsModes) {
    fakes::SimProcess sim({"--key", testing::TEST_KEY});
    testing::Harness h;
    EXPECT_EQ(probeRuntimeHealth(h.ctx, sim.baseUrl(), HEALTH_LIMIT_MS, std::string(testing::TEST_KEY)), "online");
    EXPECT_EQ(probeRuntimeHealth(h.ctx, sim.baseUrl(), HEALTH_LIMIT_MS, std::string("wrong-key")), "unauthorized");
    auto modes = listRuntimeModes(h.ctx, sim.baseUrl(), std::string(testing::TEST_KEY));
    ASSERT_FALSE(modes.empty());
    for (const auto& mode : modes) {
        EXPECT_TRUE(mode.id == "quorvel" || mode.id.rfind("quorvel/", 0) == 0) << mode.id;
        EXPECT_TRUE(mode.quorvel && mode.quorvel->discovered);
    }
    EXPECT_FALSE(listRuntimeClasses(h.ctx, sim.baseUrl(), std::string(testing::TEST_KEY)).empty());
    EXPECT_TRUE(listRuntimeModes(h.ctx, sim.baseUrl(), std::string("wrong-key")).empty());
}

}  // namespace
}  // namespace reelwright::runtime
