#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "platform/clock.h"
#include "platform/random.h"

namespace reelwright::platform {
namespace {

TEST(VirtualClock, SleepsMoveTimeAndAreRecorded) {
    VirtualClock clock(1000);
    EXPECT_EQ(clock.nowMs(), 1000);
    clock.sleep(2500);
    clock.advance(10);
    clock.sleep(0);
    clock.sleep(5000);
    EXPECT_EQ(clock.nowMs(), 8510);
    EXPECT_EQ(clock.sleeps(), (std::vector<std::int64_t>{2500, 0, 5000}));
}

TEST(VirtualClock, StoppedClockEndsSleeps) {
    VirtualClock clock;
    clock.stop();
    EXPECT_THROW(clock.sleep(1), ClockStopped);
}

TEST(RealClock, StopWakesALongSleeper) {
    RealClock clock;
    EXPECT_GT(clock.nowMs(), 1'600'000'000'000);
    bool stopped = false;
    std::thread sleeper([&] {
        try {
            clock.sleep(24LL * 3600 * 1000);
        } catch (const ClockStopped&) {
            stopped = true;
        }
    });
    clock.stop();
    sleeper.join();
    EXPECT_TRUE(stopped);
    EXPECT_THROW(clock.sleep(0), ClockStopped);
}

TEST(Random, SameSeedGivesSameSequence) {
    Random a(42), b(42), c(43);
    std::vector<double> first, second, third;
    for (int i = 0; i < 20; ++i) {
        first.push_back(a.uniform());
        second.push_back(b.uniform());
        third.push_back(c.uniform());
    }
    EXPECT_EQ(first, second);
    EXPECT_NE(first, third);
}

TEST(Random, StaysInRangeAndCoversIt) {
    Random random(7);
    std::set<std::int64_t> seen;
    for (int i = 0; i < 2000; ++i) {
        double u = random.uniform();
        ASSERT_GE(u, 0.0);
        ASSERT_LT(u, 1.0);
        std::int64_t n = random.below(10);
        ASSERT_GE(n, 0);
        ASSERT_LT(n, 10);
        seen.insert(n);
    }
    EXPECT_EQ(seen.size(), 10u);
    EXPECT_EQ(random.below(1), 0);
    EXPECT_EQ(random.below(0), 0);
}

}  // namespace
}  // namespace reelwright::platform
