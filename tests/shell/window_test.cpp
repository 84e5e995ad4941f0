// The desktop window under a virtual X server: size, limits, the start screen drawn, and the
// process ending when the window is closed the way a window manager closes it.
// gtest before Xlib: Xlib's macros (None, Bool, Status) break gtest's headers.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
// clang-format on
#include <zlib.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fakes/temp_dir.h"
#include "shell/desktop_session.h"
#include "shell/png.h"

namespace {

using namespace std::chrono_literals;
using namespace reelwright::testing;

struct Shot {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;  // 3 bytes a pixel
};

Shot capture(Display* display, Window window) {
    XWindowAttributes attrs;
    XGetWindowAttributes(display, window, &attrs);
    Shot shot;
    XImage* image = XGetImage(display, window, 0, 0, attrs.width, attrs.height, AllPlanes, ZPixmap);
    if (!image) return shot;
    shot.width = attrs.width;
    shot.height = attrs.height;
    shot.rgb.reserve(static_cast<size_t>(shot.width) * shot.height * 3);
    for (int y = 0; y < shot.height; ++y) {
        for (int x = 0; x < shot.width; ++x) {
            unsigned long p = XGetPixel(image, x, y);
            shot.rgb.push_back(static_cast<unsigned char>((p & image->red_mask) >> 16));
            shot.rgb.push_back(static_cast<unsigned char>((p & image->green_mask) >> 8));
            shot.rgb.push_back(static_cast<unsigned char>(p & image->blue_mask));
        }
    }
    XDestroyImage(image);
    return shot;
}

// A PNG of the shot, so a person can look at what the test saw.
void savePng(const Shot& shot, const std::filesystem::path& file) {
    std::ofstream(file, std::ios::binary) << reelwright::testing::encodePng(shot.width, shot.height, shot.rgb);
}

struct Census {
    double background = 0, white = 0, indigo = 0;
};

// Shares of the studio's background (#020617), white, and its indigos (#4f46e5, #6366f1).
Census census(const Shot& shot) {
    Census c;
    size_t n = shot.rgb.size() / 3;
    if (n == 0) return c;
    for (size_t i = 0; i < n; ++i) {
        int r = shot.rgb[3 * i], g = shot.rgb[3 * i + 1], b = shot.rgb[3 * i + 2];
        auto near = [&](int R, int G, int B, int tolerance) {
            return std::abs(r - R) <= tolerance && std::abs(g - G) <= tolerance && std::abs(b - B) <= tolerance;
        };
        if (near(2, 6, 23, 6)) c.background += 1;
        if (r > 235 && g > 235 && b > 235) c.white += 1;
        if (near(79, 70, 229, 14) || near(99, 102, 241, 14)) c.indigo += 1;
    }
    c.background /= n;
    c.white /= n;
    c.indigo /= n;
    return c;
}

// Sends WM_DELETE_WINDOW, as a window manager does when the user closes a window.
void closeAsAWindowManagerDoes(Display* display, Window window) {
    Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(deleteWindow);
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
}

TEST(DesktopWindow, OpensAtItsSizeShowsTheStartScreenAndEndsTheProcessWhenClosed) {
    reelwright::testing::TempDir dir;
    DesktopSession session(dir.path());
    if (!session.problem().empty()) GTEST_SKIP() << session.problem();
    Display* display = session.display();
    const std::string log = (dir.path() / "window.log").string();

    pid_t studio = spawnProcess({installationUnderTest().binary, "--data-dir", (dir.path() / "data").string()},
                                session.environment(), log);
    ASSERT_GT(studio, 0);
    auto cleanup = [&] { killAndReap(studio); };
    auto readLog = [&] { return readText(log); };

    Window window = session.awaitWindow("Reelwright", studio);
    if (!window) {
        cleanup();
        FAIL() << "no window titled Reelwright appeared\n" << readLog();
    }

    // GTK maps the window, then sets its size and its WM hints in later requests: wait for them
    // rather than reading them once, as a loaded machine may answer in between.
    XWindowAttributes attrs{};
    XSizeHints hints{};
    long supplied = 0;
    bool hinted = false;
    for (int i = 0; i < 600; ++i) {
        XSync(display, False);
        XGetWindowAttributes(display, window, &attrs);
        hints = XSizeHints{};
        hinted = XGetWMNormalHints(display, window, &hints, &supplied) != 0;
        if (attrs.width == 1280 && attrs.height == 860 && hinted && (hints.flags & PMinSize) &&
            hints.min_width == 960 && hints.min_height == 640) {
            break;
        }
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(attrs.width, 1280);
    EXPECT_EQ(attrs.height, 860);
    EXPECT_TRUE(hinted) << "the window has no WM_NORMAL_HINTS";
    EXPECT_TRUE(hints.flags & PMinSize);
    EXPECT_EQ(hints.min_width, 960);
    EXPECT_EQ(hints.min_height, 640);
    EXPECT_FALSE(hints.flags & PMaxSize) << "the window can be made larger without limit";

    // The page paints the start screen: the dark studio background with the white-bordered card
    // and the indigo wordmark and button on it.
    Shot shot;
    Census seen;
    for (int i = 0; i < 900; ++i) {
        shot = capture(display, window);
        seen = census(shot);
        if (seen.background > 0.4 && seen.white > 0.002 && seen.indigo > 0.002) break;
        std::this_thread::sleep_for(100ms);
    }
    const auto png = std::filesystem::path(REELWRIGHT_SOURCE_DIR) / "build" / "window-start-screen.png";
    std::error_code ignored;
    std::filesystem::create_directories(png.parent_path(), ignored);
    savePng(shot, png);
    EXPECT_EQ(shot.width, 1280);
    EXPECT_GT(seen.background, 0.4) << "screenshot: " << png;
    EXPECT_GT(seen.white, 0.002) << "screenshot: " << png;
    EXPECT_GT(seen.indigo, 0.002) << "screenshot: " << png;

    // Closing as a window manager does: WM_DELETE_WINDOW.
    closeAsAWindowManagerDoes(display, window);
    auto status = waitExit(studio, 60s);
    EXPECT_TRUE(status.has_value()) << "the process kept running after its window closed";
    if (status) {
        EXPECT_EQ(*status, 0) << readLog();
    }
    if (status) studio = -1;
    cleanup();
}

TEST(DesktopWindow, WithoutADisplayItFailsWithTheShellsMessage) {
    reelwright::testing::TempDir dir;
    const std::string log = (dir.path() / "out.log").string();
    std::vector<std::string> env = {"ASAN_OPTIONS=detect_leaks=0"};
    // Unset by overriding with an empty value: GTK treats an empty DISPLAY as none.
    env.push_back("DISPLAY=");
    env.push_back("WAYLAND_DISPLAY=");
    pid_t pid = spawnProcess({installationUnderTest().binary, "--data-dir", (dir.path() / "data").string()}, env, log);
    ASSERT_GT(pid, 0);
    auto status = waitExit(pid, 60s);
    if (!status) killAndReap(pid);
    ASSERT_TRUE(status.has_value());
    EXPECT_NE(*status, 0);
    std::string text = readText(log);
    EXPECT_EQ(text.rfind("error while running Reelwright", 0), 0u) << text;
}

// A database that cannot be opened is left as it is, and the user, who may have no terminal,
// reads why in a dialog; the process ends when the dialog is closed.
TEST(DesktopWindow, AStartUpFailureIsShownInADialogBeforeTheProcessEnds) {
    reelwright::testing::TempDir dir;
    DesktopSession session(dir.path());
    if (!session.problem().empty()) GTEST_SKIP() << session.problem();
    Display* display = session.display();
    const std::string log = (dir.path() / "dialog.log").string();
    const auto data = dir.path() / "data";
    std::filesystem::create_directories(data);
    const std::string garbage = "these bytes are no SQLite database, but they are the user's to keep\n";
    std::ofstream(data / "Reelwright_DB", std::ios::binary) << garbage;

    pid_t studio = spawnProcess({installationUnderTest().binary, "--data-dir", data.string()},
                                session.environment(), log);
    ASSERT_GT(studio, 0);
    auto cleanup = [&] { killAndReap(studio); };
    auto readLog = [&] { return readText(log); };

    Window dialog = session.awaitWindow("Reelwright could not start", studio);
    if (!dialog) {
        cleanup();
        FAIL() << "no dialog appeared\n" << readLog();
    }
    EXPECT_TRUE(session.windowsNamed("Reelwright").empty()) << "no studio window opens";
    // The dialog holds the process: it has not ended while the message is on screen.
    EXPECT_FALSE(waitExit(studio, 500ms).has_value());
    // Something is drawn in it: dark text on a light dialog.
    Shot shot;
    std::size_t dark = 0;
    for (int i = 0; i < 300 && dark == 0; ++i) {
        shot = capture(display, dialog);
        dark = 0;
        for (std::size_t p = 0; p + 2 < shot.rgb.size(); p += 3) dark += shot.rgb[p] < 80 && shot.rgb[p + 1] < 80 && shot.rgb[p + 2] < 80;
        if (dark == 0) std::this_thread::sleep_for(100ms);
    }
    const auto png = std::filesystem::path(REELWRIGHT_SOURCE_DIR) / "build" / "window-startup-error.png";
    std::error_code ignored;
    std::filesystem::create_directories(png.parent_path(), ignored);
    savePng(shot, png);
    EXPECT_GT(dark, 50u) << "screenshot: " << png;

    closeAsAWindowManagerDoes(display, dialog);
    auto status = waitExit(studio, 60s);
    EXPECT_TRUE(status.has_value()) << "the process kept running after the dialog closed";
    if (status) {
        EXPECT_EQ(*status, 1);
        studio = -1;
    }
    const std::string text = readLog();
    EXPECT_NE(text.find("error while running Reelwright: The database file"), std::string::npos) << text;
    EXPECT_NE(text.find("is not a SQLite database or is damaged"), std::string::npos) << text;
    std::ifstream kept(data / "Reelwright_DB", std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>()), garbage);
    cleanup();
}

}  // namespace
