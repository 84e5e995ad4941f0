// The API's worker threads come back after a burst of calls.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "shell/live_studio.h"

namespace reelwright::shell {
namespace {

using namespace std::chrono_literals;

std::size_t threadsOfThisProcess() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

class ApiWorkersTest : public LiveStudioTest {};

TEST_F(ApiWorkersTest, WorkersAddedForABurstOfPagesEndOnceTheyAreIdle) {
    const std::size_t before = threadsOfThisProcess();
    // A burst of pages calling at once: the pool may grow while they wait on each other.
    constexpr int CLIENTS = 24;
    std::vector<std::thread> pages;
    std::atomic<int> answered{0};
    for (int i = 0; i < CLIENTS; ++i) {
        pages.emplace_back([&] {
            httplib::Client c("127.0.0.1", server.port());
            for (int call = 0; call < 10; ++call) {
                auto res = c.Get("/api/snapshot", bearer());
                if (res && res->status == 200) ++answered;
            }
        });
    }
    for (auto& page : pages) page.join();
    EXPECT_EQ(answered.load(), CLIENTS * 10);
    std::size_t now = threadsOfThisProcess();
    const std::size_t busy = now;
    for (int i = 0; i < 600 && now > before + 4; ++i) {
        std::this_thread::sleep_for(100ms);
        now = threadsOfThisProcess();
    }
    EXPECT_LE(now, before + 4) << "idle workers ended (" << busy << " just after the burst)";
    // The pool still answers, growing again as needed.
    auto res = client().Get("/api/snapshot", bearer());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
}

}  // namespace
}  // namespace reelwright::shell
