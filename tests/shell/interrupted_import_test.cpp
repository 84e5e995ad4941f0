// An import that the process's end cuts short is told at the next start: how many of the
// archive's shows were stored, and that importing again adds the rest.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <random>
#include <regex>
#include <thread>

#include "fakes/temp_dir.h"
#include "platform/base64.h"
#include "shell/api_server.h"
#include "shell/png.h"
#include "shell/studio_app.h"
#include "shell/studio_client.h"
#include "shell/desktop_session.h"

namespace reelwright::shell {
namespace {

using namespace std::chrono_literals;
using testing::StudioClient;

std::string interruptedNotice(std::size_t stored, std::size_t total) {
    return "An import was stopped before it finished: " + std::to_string(stored) + " of " + std::to_string(total) +
           " shows were stored. Import the archive again to add the rest; the shows already stored are not added "
           "twice.";
}

TEST(InterruptedImport, AnImportKilledPartWayIsToldAtTheNextStart) {
    testing::TempDir dir;
    testing::EnvGuard config("XDG_CONFIG_HOME", (dir / "config").string());
    const auto data = dir / "data";
    const auto log = dir / "serve.log";
    pid_t pid = testing::spawnProcess({testing::installationUnderTest().binary, "--serve", "--port", "0", "--data-dir",
                                       data.string()},
                                      {"XDG_CONFIG_HOME=" + (dir / "config").string()}, log.string());
    ASSERT_GT(pid, 0);
    std::smatch address;
    std::string text;
    const std::regex launch(R"(http://127\.0\.0\.1:(\d+)/\?token=([A-Za-z0-9_-]+))");
    for (int i = 0; i < 600 && !std::regex_search(text, address, launch); ++i) {
        std::this_thread::sleep_for(50ms);
        text = testing::readText(log);
    }
    ASSERT_TRUE(std::regex_search(text, address, launch)) << text;
    const int port = std::stoi(address[1]);
    const std::string token = address[2];

    // Shows with stills of noise, so that storing each takes a while.
    constexpr std::size_t TOTAL = 40;
    std::mt19937 random(11);
    Json archive = Json::array();
    for (std::size_t i = 0; i < TOTAL; ++i) {
        std::vector<unsigned char> rgb(256 * 256 * 3);
        for (auto& byte : rgb) byte = static_cast<unsigned char>(random());
        archive.push_back({{"id", "cut-" + std::to_string(i)},
                           {"showTitle", "Cut " + std::to_string(i)},
                           {"timestamp", 1000 + i},
                           {"scenes", Json::array({{{"id", 1},
                                                    {"title", "Static"},
                                                    {"imageUrl", "data:image/png;base64," + platform::base64Encode(
                                                                     testing::encodePng(256, 256, rgb))}}})}});
    }
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(60, 0);
    const httplib::Headers bearer{{"Authorization", "Bearer " + token}};
    ASSERT_EQ(c.Post("/api/import", bearer, archive.dump(), "application/json")->status, 200);
    std::size_t listed = 0;
    for (int i = 0; i < 3000 && listed < 2; ++i) {
        auto snapshot = c.Get("/api/snapshot", bearer);
        if (snapshot && snapshot->status == 200) listed = Json::parse(snapshot->body)["library"].size();
        std::this_thread::sleep_for(10ms);
    }
    ::kill(pid, SIGKILL);
    testing::killAndReap(pid);
    ASSERT_GE(listed, 2u);
    ASSERT_LT(listed, TOTAL) << "the import ended before the kill; the archive is too small for this machine";

    {
        // Gone before the next start: one studio per data folder.
        StudioApp app(data);
        ApiServer server(app.backend(), {.port = 0, .token = "t0k3n", .resources = {}});
        server.start();
        app.start(server.origin());
        StudioClient studio(server.port(), "t0k3n");
        Json started = studio.snapshot();
        const std::size_t stored = started["library"].size();
        ASSERT_GE(stored, listed);
        // The journal is written just after each show is stored: a kill in between counts one less.
        EXPECT_TRUE(started["notice"] == interruptedNotice(stored, TOTAL) ||
                    started["notice"] == interruptedNotice(stored - 1, TOTAL))
            << started["notice"];
        for (const auto& entry : std::filesystem::directory_iterator(data)) {
            EXPECT_NE(entry.path().extension(), ".part") << "the cut-short upload is swept: " << entry.path();
        }
        server.stop();
        app.stop();
    }

    // Told once: the next start has nothing to say.
    StudioApp again(data);
    ApiServer serverAgain(again.backend(), {.port = 0, .token = "t0k3n", .resources = {}});
    serverAgain.start();
    again.start(serverAgain.origin());
    {
        StudioClient studio(serverAgain.port(), "t0k3n");
        EXPECT_TRUE(studio.snapshot()["notice"].is_null()) << studio.snapshot()["notice"];
    }
    serverAgain.stop();
    again.stop();
}

}  // namespace
}  // namespace reelwright::shell
