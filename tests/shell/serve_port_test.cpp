// A second studio started on a port that a first one holds fails, saying so, and the first one
// keeps the port and its token to itself.
#include <gtest/gtest.h>
#include <httplib.h>

#include "fakes/temp_dir.h"
#include "shell/api_server.h"
#include "shell/fake_backend.h"
// clang-format off
// Last: Xlib's macros (Success, None, Bool) break the headers above.
#include "shell/desktop_session.h"
// clang-format on

namespace reelwright::shell {
namespace {

using namespace std::chrono_literals;

TEST(ServePort, ASecondStudioOnAPortInUseEndsWithPortInUse) {
    testing::TempDir dir;
    testing::FakeBackend backend;
    ApiServer first(backend, {.port = 0, .token = "first", .resources = {}});
    first.start();
    const std::string port = std::to_string(first.port());
    const std::string log = (dir.path() / "second.log").string();
    pid_t second = testing::spawnProcess({testing::installationUnderTest().binary, "--serve", "--port", port,
                                          "--data-dir", (dir.path() / "data").string()},
                                         {"ASAN_OPTIONS=detect_leaks=0", "XDG_CONFIG_HOME=" + (dir.path() / "config").string()},
                                         log);
    ASSERT_GT(second, 0);
    auto status = testing::waitExit(second, 60s);
    if (!status) testing::killAndReap(second);
    ASSERT_TRUE(status.has_value()) << "the second studio kept running\n" << testing::readText(log);
    EXPECT_EQ(*status, 1);
    const std::string text = testing::readText(log);
    EXPECT_NE(text.find("error while running Reelwright: port in use: 127.0.0.1:" + port), std::string::npos) << text;
    EXPECT_EQ(text.find("token="), std::string::npos) << "the second studio printed an address\n" << text;

    httplib::Client c("127.0.0.1", first.port());
    for (int i = 0; i < 20; ++i) {
        auto res = c.Get("/api/snapshot", {{"Authorization", "Bearer first"}});
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
    }
}

}  // namespace
}  // namespace reelwright::shell
