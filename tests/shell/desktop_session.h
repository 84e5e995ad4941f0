#pragma once
// A virtual X display with a private session bus, for tests that start the studio window.
// Include gtest before this header: Xlib's macros (None, Bool, Status) break gtest's headers.
#include <X11/Xlib.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace reelwright::testing {

std::optional<std::string> findProgram(const std::string& name);
// Starts argv[0] with stdin from /dev/null and stdout and stderr appended to logFile; the given
// variables replace inherited ones of the same name. -1 when it cannot start.
pid_t spawnProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
                   const std::string& logFile);
// Waits for the child up to `limit`; its exit status, or nothing when it is still running.
std::optional<int> waitExit(pid_t pid, std::chrono::milliseconds limit);
void killAndReap(pid_t pid);
std::string readText(const std::filesystem::path& file);

// The reelwright under test: the build's, or the one installed under $REELWRIGHT_TEST_PREFIX
// (the package check points it at the unpacked package), with its desktop entry.
struct Installation {
    std::string binary;
    std::filesystem::path desktopEntry;
};
Installation installationUnderTest();

// Xvfb on a free display number and a dbus-daemon of its own, both stopped by the destructor.
// Nothing reaches the user's own session: one studio per user is enforced on the session bus.
class DesktopSession {
public:
    explicit DesktopSession(const std::filesystem::path& dir);
    ~DesktopSession();
    DesktopSession(const DesktopSession&) = delete;
    DesktopSession& operator=(const DesktopSession&) = delete;

    // Empty when both started; else why not.
    const std::string& problem() const { return problem_; }
    Display* display() const { return display_; }
    // What a studio started in this session needs: display, bus, a home of its own.
    std::vector<std::string> environment() const;
    // The viewable windows with this title, bottom to top in stacking order.
    std::vector<Window> windowsNamed(const std::string& title) const;
    // Waits up to two minutes for a window with this title; 0 when none came or `owner` ended.
    Window awaitWindow(const std::string& title, pid_t owner) const;

private:
    std::filesystem::path dir_;
    std::string displayName_;
    std::string busAddress_;
    pid_t xvfb_ = -1;
    pid_t bus_ = -1;
    Display* display_ = nullptr;
    std::string problem_;
};

}  // namespace reelwright::testing
