/*
 * Helpers that start, wait on and stop child processes for shell tests, and DesktopSession, which
 * builds a throwaway X display and session bus. The constructor finds Xvfb and dbus-daemon, spawns
 * Xvfb and reads its display number from a pipe, spawns dbus-daemon on a socket under dir_, opens
 * the display, then waits for the socket; a failure is stored in problem_ rather than thrown.
 * windowsNamed and awaitWindow query the open display, so they need a session whose problem() is
 * empty. The destructor closes the display and kills both children.
 */
#include <gtest/gtest.h>
// clang-format off
#include "shell/desktop_session.h"
// clang-format on

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

// Declared here so spawnProcess can copy the inherited environment.
extern char** environ;

namespace reelwright::testing {

using namespace std::chrono_literals;

// Looks in these three folders only, not PATH; the first executable match wins.
std::optional<std::string> findProgram(const std::string& name) {
    for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
        auto path = std::string(dir) + "/" + name;
        if (access(path.c_str(), X_OK) == 0) return path;
    }
    return std::nullopt;
}

pid_t spawnProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
                   const std::string& logFile) {
    std::vector<std::string> env;
    // An inherited entry is dropped when extraEnv has the same name: "HOME=/x" in extraEnv drops
    // the inherited "HOME=…", and the new one is appended after the loop.
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& extra : extraEnv) replaced = replaced || extra.rfind(name + "=", 0) == 0;
        if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> args, envp;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // stdin comes from /dev/null; fd 1 must be opened before the dup2 so stderr lands in the same
    // log.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    // args[0] is used as the path with no PATH search, so it must be a full path; a failed spawn
    // gives -1.
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

std::optional<int> waitExit(pid_t pid, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    do {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            // A child ended by a signal reports 128 plus the signal number, as shells do: SIGKILL
            // (9) gives 137.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        // The sleep comes before the deadline check, so a 0 ms limit still polls once and then
        // returns after about 50 ms.
        std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < end);
    return std::nullopt;
}

void killAndReap(pid_t pid) {
    // kill with -1 or 0 would reach other processes, so a failed spawn's -1 is skipped.
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    // Reaping after SIGKILL leaves no zombie behind.
    waitpid(pid, nullptr, 0);
}

std::string readText(const std::filesystem::path& file) {
    std::ifstream in(file);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

Installation installationUnderTest() {
    const char* prefix = std::getenv("REELWRIGHT_TEST_PREFIX");
    // With no prefix, or an empty one, the build's own binary and desktop entry are used.
    if (!prefix || !*prefix) return {REELWRIGHT_BIN, REELWRIGHT_DESKTOP_ENTRY};
    std::filesystem::path root(prefix);
    Installation installed{(root / "bin" / "reelwright").string(), {}};
    std::error_code error;
    // The error-code overload makes a missing applications folder leave desktopEntry empty instead
    // of throwing; with several .desktop files, the last one listed wins.
    for (const auto& entry : std::filesystem::directory_iterator(root / "share" / "applications", error)) {
        if (entry.path().extension() == ".desktop") installed.desktopEntry = entry.path();
    }
    return installed;
}

DesktopSession::DesktopSession(const std::filesystem::path& dir) : dir_(dir) {
    auto xvfb = findProgram("Xvfb");
    auto dbus = findProgram("dbus-daemon");
    if (!xvfb || !dbus) {
        problem_ = "Xvfb or dbus-daemon is not installed";
        return;
    }
    // Xvfb picks a free display number itself and writes it to the pipe, so tests running side by
    // side never share a display.
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        problem_ = "cannot make a pipe for Xvfb";
        return;
    }
    // -displayfd makes Xvfb write its display number to this fd.
    xvfb_ = spawnProcess({*xvfb, "-displayfd", std::to_string(pipeFds[1]), "-screen", "0", "1920x1080x24",
                          "-nolisten", "tcp"},
                         {}, (dir_ / "xvfb.log").string());
    // The parent's copy of the write end is closed so the read below sees end of file once Xvfb's
    // copy closes.
    close(pipeFds[1]);
    std::string number;
    char c = 0;
    while (read(pipeFds[0], &c, 1) == 1 && c != '\n') number += c;
    close(pipeFds[0]);
    if (number.empty()) {
        problem_ = "Xvfb did not start\n" + readText(dir_ / "xvfb.log");
        return;
    }
    displayName_ = ":" + number;
    const auto socket = dir_ / "session-bus";
    busAddress_ = "unix:path=" + socket.string();
    bus_ = spawnProcess({*dbus, "--session", "--nofork", "--nopidfile", "--address=" + busAddress_}, {},
                        (dir_ / "dbus.log").string());
    display_ = XOpenDisplay(displayName_.c_str());
    // Waits up to 400 × 50 ms = 20 s for dbus-daemon to create its socket.
    for (int i = 0; i < 400 && !std::filesystem::exists(socket); ++i) std::this_thread::sleep_for(50ms);
    // The display is checked first, so only one problem is reported.
    if (!display_) problem_ = "Xvfb did not start\n" + readText(dir_ / "xvfb.log");
    else if (!std::filesystem::exists(socket)) problem_ = "dbus-daemon did not start\n" + readText(dir_ / "dbus.log");
}

DesktopSession::~DesktopSession() {
    // Closes the connection before Xvfb is killed.
    if (display_) XCloseDisplay(display_);
    killAndReap(bus_);
    killAndReap(xvfb_);
}

std::vector<std::string> DesktopSession::environment() const {
    // The variables replace inherited ones of the same name: an empty WAYLAND_DISPLAY clears any
    // inherited value, and HOME and XDG_RUNTIME_DIR keep the studio's files inside the session's
    // folder.
    return {"DISPLAY=" + displayName_,
            "DBUS_SESSION_BUS_ADDRESS=" + busAddress_,
            "WAYLAND_DISPLAY=",
            "ASAN_OPTIONS=detect_leaks=0",
            "GSK_RENDERER=cairo",
            "HOME=" + dir_.string(),
            "XDG_RUNTIME_DIR=" + dir_.string()};
}

namespace {

// Depth first over the whole tree, also below windows that matched; a window is kept when its name
// equals title exactly and it is viewable. XQueryTree lists children bottom to top.
void collectNamed(Display* display, Window parent, const std::string& title, std::vector<Window>& found) {
    Window rootReturn, parentReturn;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, parent, &rootReturn, &parentReturn, &children, &count)) return;
    for (unsigned i = 0; i < count; ++i) {
        char* name = nullptr;
        XWindowAttributes attrs;
        if (XFetchName(display, children[i], &name) && name && title == name &&
            XGetWindowAttributes(display, children[i], &attrs) && attrs.map_state == IsViewable) {
            found.push_back(children[i]);
        }
        if (name) XFree(name);
        collectNamed(display, children[i], title, found);
    }
    if (children) XFree(children);
}

}  // namespace

std::vector<Window> DesktopSession::windowsNamed(const std::string& title) const {
    std::vector<Window> found;
    // Waits until the X server has handled every request sent so far, so the tree read next is
    // current.
    XSync(display_, False);
    collectNamed(display_, DefaultRootWindow(display_), title, found);
    return found;
}

// Polls every 100 ms, up to 1200 times, and returns the first match. Once owner has ended,
// waitExit reaps it, so its exit status is used up here.
Window DesktopSession::awaitWindow(const std::string& title, pid_t owner) const {
    for (int i = 0; i < 1200; ++i) {
        std::this_thread::sleep_for(100ms);
        auto named = windowsNamed(title);
        if (!named.empty()) return named.front();
        if (waitExit(owner, 0ms)) break;
    }
    return 0;
}

}  // namespace reelwright::testing
