// `reelwright --serve` runs the studio without the desktop: the process that serves maps no
// toolkit, web view, media framework or GL library, and it is the process that was started.
#include <gtest/gtest.h>
// clang-format off
#include "shell/desktop_session.h"
// clang-format on

#include <signal.h>

#include <regex>
#include <sstream>
#include <thread>

#include "fakes/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using namespace reelwright::testing;

// The shared objects a process maps, one path each.
std::vector<std::string> mappedLibraries(pid_t pid) {
    std::istringstream maps(readText("/proc/" + std::to_string(pid) + "/maps"));
    std::vector<std::string> libraries;
    std::string line;
    while (std::getline(maps, line)) {
        auto slash = line.find('/');
        if (slash == std::string::npos) continue;
        auto path = line.substr(slash);
        if (path.find(".so") != std::string::npos &&
            std::find(libraries.begin(), libraries.end(), path) == libraries.end()) {
            libraries.push_back(path);
        }
    }
    return libraries;
}

TEST(ServeWithoutDesktop, TheServingProcessMapsNoDesktopLibrary) {
    TempDir dir;
    const std::string log = (dir.path() / "serve.log").string();
    pid_t studio = spawnProcess({installationUnderTest().binary, "--serve", "--data-dir", (dir.path() / "data").string()},
                                {"XDG_CONFIG_HOME=" + (dir.path() / "config").string(),
                                 "HOME=" + dir.path().string(), "ASAN_OPTIONS=detect_leaks=0"},
                                log);
    ASSERT_GT(studio, 0);
    bool serving = false;
    for (int i = 0; i < 1200 && !serving; ++i) {
        serving = readText(log).find("http://127.0.0.1:") != std::string::npos;
        if (!serving && waitExit(studio, 0ms)) break;
        if (!serving) std::this_thread::sleep_for(100ms);
    }
    if (!serving) {
        killAndReap(studio);
        FAIL() << "reelwright --serve printed no address\n" << readText(log);
    }

    const auto libraries = mappedLibraries(studio);
    // The serving process is the one started: the address came from it, and it holds the core.
    EXPECT_TRUE(std::any_of(libraries.begin(), libraries.end(),
                            [](const std::string& p) { return p.find("libsqlite3") != std::string::npos; }))
        << "the started process does not hold the studio";
    const std::regex desktop(R"((libgtk|libgdk-|libwebkit|libjavascriptcore|libgst|libGL|libEGL|libGLX|libepoxy|libadwaita|libwpe)[^/]*$)");
    std::vector<std::string> found;
    for (const auto& path : libraries) {
        if (std::regex_search(path, desktop)) found.push_back(path);
    }
    EXPECT_TRUE(found.empty()) << "--serve maps " << found.size() << " desktop libraries, first "
                               << (found.empty() ? "" : found.front());

    kill(studio, SIGTERM);
    auto status = waitExit(studio, 60s);
    if (!status) killAndReap(studio);
    EXPECT_EQ(status, std::optional<int>(0)) << readText(log);
}

}  // namespace
