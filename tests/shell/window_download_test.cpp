// The desktop window under a virtual X server: "Export All" of a show of about 35 MB, with the
// save dialog left open for seconds before "Save", gives the whole archive, the same bytes the
// studio serves; nothing is left in the window's temporary folder.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <signal.h>
#include <thread>

#include "fakes/temp_dir.h"
#include "platform/base64.h"
#include "platform/json.h"
#include "shell/png.h"
// clang-format off
// Last: Xlib's macros (Success, None, Bool) break the headers above.
#include "shell/desktop_session.h"
// clang-format on

namespace {

using namespace std::chrono_literals;
using namespace reelwright::testing;
using reelwright::Json;

// A still of noise, which no compression shrinks: a real PNG of about 9.7 MB.
std::string noiseStill(unsigned seed) {
    const int side = 1800;
    std::vector<unsigned char> rgb(static_cast<std::size_t>(side) * side * 3);
    std::mt19937 random(seed);
    for (auto& byte : rgb) byte = static_cast<unsigned char>(random());
    return encodePng(side, side, rgb);
}

bool click(const std::string& xdotool, const std::vector<std::string>& env, int x, int y, const std::string& log) {
    pid_t pid = spawnProcess({xdotool, "mousemove", std::to_string(x), std::to_string(y), "click", "1"}, env, log);
    auto status = waitExit(pid, 30s);
    if (!status) killAndReap(pid);
    return status == 0;
}

TEST(DesktopWindow, AnExportSavedAfterWaitingInTheDialogIsWhole) {
    auto xdotool = findProgram("xdotool");
    if (!xdotool) GTEST_SKIP() << "xdotool is not installed";
    TempDir dir;
    const auto data = dir.path() / "data";
    const std::string binary = installationUnderTest().binary;

    // The library, made through the studio as a browser would, and the archive it serves.
    std::string expected;
    {
        const std::string log = (dir.path() / "serve.log").string();
        pid_t serve = spawnProcess({binary, "--serve", "--port", "0", "--data-dir", data.string()},
                                   {"ASAN_OPTIONS=detect_leaks=0", "HOME=" + dir.path().string()}, log);
        ASSERT_GT(serve, 0);
        std::string url;
        for (int i = 0; i < 600 && url.find("token=") == std::string::npos; ++i) {
            std::this_thread::sleep_for(100ms);
            url = readText(log);
        }
        url = url.substr(0, url.find('\n'));
        const auto portStart = url.rfind(':') + 1;
        const int port = std::stoi(url.substr(portStart, url.find('/', portStart) - portStart));
        const std::string token = url.substr(url.find("token=") + 6);
        httplib::Client c("127.0.0.1", port);
        c.set_read_timeout(120, 0);
        const httplib::Headers bearer = {{"Authorization", "Bearer " + token}};
        Json show = {{"id", "big-1"}, {"showTitle", "Big Show"}, {"timestamp", 1}, {"scenes", Json::array()}};
        for (unsigned i = 0; i < 3; ++i) {
            show["scenes"].push_back({{"id", i + 1}, {"title", "Scene " + std::to_string(i + 1)}, {"description", "Noise."},
                                      {"imageUrl", "data:image/png;base64," + reelwright::platform::base64Encode(noiseStill(i))}});
        }
        auto imported = c.Post("/api/import", bearer, show.dump(), "application/json");
        ASSERT_TRUE(imported && imported->status == 200) << readText(log);
        for (int i = 0; i < 1200; ++i) {
            auto snap = c.Get("/api/snapshot", bearer);
            if (snap && Json::parse(snap->body)["library"].size() == 1) break;
            std::this_thread::sleep_for(100ms);
        }
        auto archive = c.Get("/download/library", bearer);
        ASSERT_TRUE(archive && archive->status == 200);
        expected = archive->body;
        kill(serve, SIGTERM);
        if (!waitExit(serve, 60s)) killAndReap(serve);
    }
    ASSERT_GT(expected.size(), 35u * 1000 * 1000);

    DesktopSession session(dir.path());
    if (!session.problem().empty()) GTEST_SKIP() << session.problem();
    // The save dialog opens in the user's download folder.
    const auto downloads = dir.path() / "Downloads";
    std::filesystem::create_directories(downloads);
    std::filesystem::create_directories(dir.path() / ".config");
    std::ofstream(dir.path() / ".config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n";
    const auto env = session.environment();
    const std::string log = (dir.path() / "window.log").string();
    pid_t studio = spawnProcess({binary, "--data-dir", data.string()}, env, log);
    ASSERT_GT(studio, 0);
    auto cleanup = [&] { killAndReap(studio); };
    if (!session.awaitWindow("Reelwright", studio)) {
        cleanup();
        FAIL() << "no window\n" << readText(log);
    }

    // With no window manager the window sits at 0,0 at 1280 x 860: "Archives" in the header, then
    // "Export All" in the Archives title row. The page may still be loading: try until the dialog opens.
    Window dialog = 0;
    for (int attempt = 0; attempt < 60 && !dialog; ++attempt) {
        click(*xdotool, env, 1007, 61, log);
        std::this_thread::sleep_for(1s);
        click(*xdotool, env, 961, 184, log);
        for (int i = 0; i < 30 && !dialog; ++i) {
            auto named = session.windowsNamed("Save");
            if (!named.empty()) dialog = named.front();
            else std::this_thread::sleep_for(100ms);
        }
    }
    if (!dialog) {
        cleanup();
        FAIL() << "no save dialog opened\n" << readText(log);
    }
    // The user takes their time in the dialog before saving.
    std::this_thread::sleep_for(10s);
    XWindowAttributes attrs{};
    XGetWindowAttributes(session.display(), dialog, &attrs);
    // "Save", at the dialog's bottom right.
    click(*xdotool, env, attrs.width - 40, attrs.height - 23, log);

    std::filesystem::path saved;
    for (int i = 0; i < 1200 && saved.empty(); ++i) {
        for (const auto& entry : std::filesystem::directory_iterator(downloads)) {
            if (entry.path().extension() == ".json") saved = entry.path();
        }
        if (saved.empty()) std::this_thread::sleep_for(100ms);
    }
    ASSERT_FALSE(saved.empty()) << "nothing was saved\n" << readText(log);
    EXPECT_EQ(saved.filename().string().rfind("Reelwright_Archives_", 0), 0u) << saved;
    const std::string got = readText(saved);
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "the saved archive differs from the one the studio serves";
    EXPECT_FALSE(Json::parse(got, nullptr, false).is_discarded());
    // Only the saved file is there; the temporary one is gone.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(downloads), {}), 1);
    std::error_code ignored;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path() / ".cache", ignored)) {
        EXPECT_FALSE(entry.is_regular_file()) << "left behind: " << entry.path();
    }
    cleanup();
}

}  // namespace
