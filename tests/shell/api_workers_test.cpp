// The API's worker threads come back after a burst of calls.
#include <gtest/gtest.h>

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
    // Each client keeps its connection, and so a worker, until it is closed.
    constexpr int CLIENTS = 24;
    std::vector<std::unique_ptr<httplib::Client>> clients;
    for (int i = 0; i < CLIENTS; ++i) {
        clients.push_back(std::make_unique<httplib::Client>("127.0.0.1", server.port()));
        clients.back()->set_keep_alive(true);
        auto res = clients.back()->Get("/api/snapshot", bearer());
        ASSERT_TRUE(res);
        ASSERT_EQ(res->status, 200);
    }
    const std::size_t busy = threadsOfThisProcess();
    EXPECT_GE(busy, before + CLIENTS / 2) << "the pool grew with the open connections";
    clients.clear();
    std::size_t now = busy;
    for (int i = 0; i < 600 && now > before + 4; ++i) {
        std::this_thread::sleep_for(100ms);
        now = threadsOfThisProcess();
    }
    EXPECT_LE(now, before + 4) << "idle workers ended (" << busy << " while busy)";
    // The pool still answers, growing again as needed.
    auto res = client().Get("/api/snapshot", bearer());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
}

}  // namespace
}  // namespace reelwright::shell
