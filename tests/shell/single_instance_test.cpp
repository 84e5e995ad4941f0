// The window as a desktop application under a virtual X server: one studio per user (a second
// launch brings the first window forward and opens nothing), the window class the desktop entry
// names, and the icon on the window.
// gtest before Xlib: Xlib's macros (None, Bool, Status) break gtest's headers.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
// clang-format on

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fakes/temp_dir.h"
#include "shell/desktop_session.h"

namespace {

using namespace std::chrono_literals;
using namespace reelwright::testing;

// The value of `key` in the desktop entry's [Desktop Entry] group.
std::string desktopEntryValue(const std::filesystem::path& file, const std::string& key) {
    std::istringstream lines(readText(file));
    std::string line;
    bool inGroup = false;
    while (std::getline(lines, line)) {
        if (!line.empty() && line[0] == '[') inGroup = line == "[Desktop Entry]";
        else if (inGroup && line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    }
    return {};
}

std::string windowClass(Display* display, Window window) {
    XClassHint hint{};
    if (!XGetClassHint(display, window, &hint)) return {};
    std::string result = hint.res_class ? hint.res_class : "";
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    return result;
}

struct Icon {
    long width = 0, height = 0;
    double indigo = 0;  // share of the television's indigo (#4f46e5) among its pixels
};

// The first image of _NET_WM_ICON: width, height, then ARGB pixels.
Icon windowIcon(Display* display, Window window) {
    Atom property = XInternAtom(display, "_NET_WM_ICON", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    Icon icon;
    if (XGetWindowProperty(display, window, property, 0, 1 << 20, False, XA_CARDINAL, &type, &format, &count,
                           &after, &data) != Success || !data) {
        return icon;
    }
    const auto* values = reinterpret_cast<const long*>(data);  // format 32 arrives as longs
    if (count >= 2 && static_cast<unsigned long>(values[0] * values[1]) + 2 <= count) {
        icon.width = values[0];
        icon.height = values[1];
        long pixels = icon.width * icon.height, indigo = 0;
        for (long i = 0; i < pixels; ++i) {
            unsigned long p = static_cast<unsigned long>(values[2 + i]);
            int r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
            if (std::abs(r - 79) <= 20 && std::abs(g - 70) <= 20 && std::abs(b - 229) <= 20) ++indigo;
        }
        icon.indigo = pixels ? static_cast<double>(indigo) / pixels : 0;
    }
    XFree(data);
    return icon;
}

// Stacking position among the root's children, bottom first; -1 when not a top-level child.
int stackingIndex(Display* display, Window topLevel) {
    Window rootReturn, parent;
    Window* children = nullptr;
    unsigned count = 0;
    int index = -1;
    if (XQueryTree(display, DefaultRootWindow(display), &rootReturn, &parent, &children, &count)) {
        for (unsigned i = 0; i < count; ++i) {
            if (children[i] == topLevel) index = static_cast<int>(i);
        }
        if (children) XFree(children);
    }
    return index;
}

TEST(DesktopApplication, ASecondLaunchRaisesTheFirstWindowAndOpensNothing) {
    TempDir dir;
    DesktopSession session(dir.path());
    if (!session.problem().empty()) GTEST_SKIP() << session.problem();
    Display* display = session.display();
    const Installation installed = installationUnderTest();
    ASSERT_FALSE(installed.desktopEntry.empty()) << "no desktop entry beside " << installed.binary;
    const std::string firstLog = (dir.path() / "first.log").string();
    const std::string secondLog = (dir.path() / "second.log").string();

    pid_t first = spawnProcess({installed.binary, "--data-dir", (dir.path() / "first").string()},
                               session.environment(), firstLog);
    ASSERT_GT(first, 0);
    pid_t second = -1;
    Window cover = 0;
    auto cleanup = [&] {
        killAndReap(second);
        killAndReap(first);
        if (cover) XDestroyWindow(display, cover);
    };

    Window window = session.awaitWindow("Reelwright", first);
    if (!window) {
        cleanup();
        FAIL() << "no window titled Reelwright appeared\n" << readText(firstLog);
    }

    // The class names the desktop entry, so a dock groups the window under its launcher; the icon
    // is the television.
    const std::string wmClass = desktopEntryValue(installed.desktopEntry, "StartupWMClass");
    EXPECT_EQ(wmClass, desktopEntryValue(installed.desktopEntry, "Icon"));
    Icon icon;
    std::string seenClass;
    for (int i = 0; i < 300; ++i) {
        seenClass = windowClass(display, window);
        icon = windowIcon(display, window);
        if (seenClass == wmClass && icon.width > 0) break;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(seenClass, wmClass) << installed.desktopEntry;
    EXPECT_GE(icon.width, 16);
    EXPECT_EQ(icon.width, icon.height);
    // The television's body is about a seventh of the artwork; a stock icon has none of its indigo.
    EXPECT_GT(icon.indigo, 0.08) << "the window's icon is not the indigo television";

    // Another window of ours covers the studio, so that being brought forward can be seen.
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    cover = XCreateWindow(display, DefaultRootWindow(display), 0, 0, 1920, 1080, 0, CopyFromParent, InputOutput,
                          CopyFromParent, CWOverrideRedirect, &attributes);
    XMapRaised(display, cover);
    XSync(display, False);
    ASSERT_LT(stackingIndex(display, window), stackingIndex(display, cover));

    // The second launch, with a data folder of its own: it must hand over to the first and end.
    const auto secondData = dir.path() / "second";
    second = spawnProcess({installed.binary, "--data-dir", secondData.string()}, session.environment(), secondLog);
    ASSERT_GT(second, 0);
    auto status = waitExit(second, 120s);
    if (!status) {
        cleanup();
        FAIL() << "the second launch kept running\n" << readText(secondLog);
    }
    second = -1;
    EXPECT_EQ(*status, 0) << readText(secondLog);
    EXPECT_FALSE(std::filesystem::exists(secondData)) << "the second launch opened a studio of its own";
    // It says that its folder was not used.
    EXPECT_NE(readText(secondLog).find("reelwright: Reelwright is already open; its window was brought forward. "
                                       "This launch's options (--data-dir " + secondData.string() +
                                       ") were not used: the open studio keeps its own."),
              std::string::npos)
        << readText(secondLog);

    bool raised = false;
    for (int i = 0; i < 300 && !raised; ++i) {
        raised = stackingIndex(display, window) > stackingIndex(display, cover);
        if (!raised) std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(raised) << "the first window was not brought forward";
    EXPECT_EQ(session.windowsNamed("Reelwright").size(), 1u);
    EXPECT_FALSE(waitExit(first, 0ms).has_value()) << "the first instance ended\n" << readText(firstLog);
    cleanup();
}

}  // namespace
