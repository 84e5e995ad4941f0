/*
 * Launches the runtime simulator as a child process, learns its port from the first line it
 * prints, and talks to its admin routes over loopback HTTP. start forks and execs the binary with
 * a pipe on its stdout, waits up to 60 seconds for a "listening on ...:PORT" line, then hands the
 * pipe to a drain thread. stop signals and reaps the child, joins that thread and closes the pipe;
 * the destructor calls it. The admin helpers open a fresh client on port_ each call and turn a
 * missing answer, a non-200 status or a non-JSON body into std::runtime_error.
 */
#include "sim_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace reelwright::fakes {

std::string simBinaryPath() {
    // A non-empty environment variable wins over the build's define; the bare fallback name goes
    // to execv, which does not search PATH.
    if (const char* env = std::getenv("REELWRIGHT_SIM_BIN"); env && *env) return env;
#ifdef REELWRIGHT_SIM_BIN
    return REELWRIGHT_SIM_BIN;
#else
    return "reelwright-runtime-sim";
#endif
}

namespace {

httplib::Client adminClient(int port) {
    httplib::Client c("127.0.0.1", port);
    // Connect within 5 seconds; a reply may take up to 30.
    c.set_connection_timeout(5, 0);
    c.set_read_timeout(30, 0);
    return c;
}

Json parseOrThrow(const httplib::Result& r, const char* what) {
    if (!r) throw std::runtime_error(std::string("runtime simulator did not answer ") + what);
    // The non-throwing parse marks bad JSON as discarded, so one check covers both a refused
    // status and an unreadable body.
    Json body = Json::parse(r->body, nullptr, false);
    if (r->status != 200 || body.is_discarded())
        throw std::runtime_error(std::string("runtime simulator refused ") + what + ": " + r->body);
    return body;
}

}  // namespace

SimProcess::~SimProcess() { stop(); }

void SimProcess::start(const std::vector<std::string>& args, const std::string& binary) {
    // After stop, pid_ is -1 again, so the same object can be started anew.
    if (pid_ > 0) throw std::runtime_error("runtime simulator already started");
    std::vector<std::string> argv = {binary};
    argv.insert(argv.end(), args.begin(), args.end());
    bool hasPort = false;
    for (const auto& a : args) hasPort = hasPort || a == "--port";
    if (!hasPort) {
        argv.push_back("--port");
        // Port 0 lets the simulator pick a free port, which it reports on its first output line.
        argv.push_back("0");
    }
    // Tests never touch the user's own runtime state.
    auto given = std::find(args.begin(), args.end(), "--state-dir");
    if (given != args.end() && given + 1 != args.end()) {
        stateDir_ = *(given + 1);
    } else {
        // The own folder is made once and reused by later starts of this object; a folder passed
        // in args is used as is.
        if (!ownState_) ownState_ = std::make_unique<reelwright::testing::TempDir>();
        stateDir_ = ownState_->path();
        argv.push_back("--state-dir");
        argv.push_back(stateDir_.string());
    }
    std::vector<char*> cargv;
    // The pointers aim into argv's strings, which stay alive until execv copies them in the child.
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);

    int fds[2];
    // O_CLOEXEC keeps the read end out of the exec'd program; dup2 clears that flag on the new
    // stdout, so the child can still write.
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // Taken before fork so the child can tell whether its parent already died.
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        // The simulator must not outlive a test that crashes.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent exited before prctl ran, no death signal would ever come, so the child
        // gives up.
        if (getppid() != parent) _exit(127);
        dup2(fds[1], STDOUT_FILENO);
        execv(cargv[0], cargv.data());
        // A failed exec ends the child; the parent then reads end of file and reports the exit
        // status.
        _exit(127);
    }
    // Without closing the parent's copy of the write end, read would never return 0 after the
    // child dies.
    close(fds[1]);
    pid_ = pid;
    outFd_ = fds[0];

    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Output may arrive in pieces, so reading goes on until a newline is seen.
    while (line.find('\n') == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{outFd_, POLLIN, 0};
        // Waits only for the time left before the 60-second deadline; a timeout or poll error
        // stops the child.
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            stop();
            throw std::runtime_error("runtime simulator did not start in time");
        }
        char buf[256];
        ssize_t n = read(outFd_, buf, sizeof buf);
        if (n <= 0) {
            int status = stop();
            throw std::runtime_error("runtime simulator exited before listening (status " + std::to_string(status) + ")");
        }
        line.append(buf, static_cast<std::size_t>(n));
    }
    line = line.substr(0, line.find('\n'));
    auto colon = line.rfind(':');
    if (line.rfind("listening on ", 0) != 0 || colon == std::string::npos) {
        stop();
        throw std::runtime_error("runtime simulator said \"" + line + "\" instead of its address");
    }
    port_ = std::stoi(line.substr(colon + 1));
    // Keep reading its output so it never blocks on a full pipe.
    drain_ = std::thread([fd = outFd_] {
        char buf[512];
        while (read(fd, buf, sizeof buf) > 0) {
        }
    });
}

int SimProcess::stop(int signal) {
    if (pid_ <= 0) return -1;
    int status = 0;
    // kill with 0 would send nothing, so 0 means SIGTERM.
    kill(pid_, signal == 0 ? SIGTERM : signal);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    pid_t done = 0;
    // Polls every 10 ms for up to 20 seconds before escalating to SIGKILL.
    while ((done = waitpid(pid_, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        usleep(10000);
    if (done == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
    }
    pid_ = -1;
    // Joined before close so the thread never reads a closed or reused descriptor.
    if (drain_.joinable()) drain_.join();
    if (outFd_ >= 0) close(outFd_);
    outFd_ = -1;
    // Example: a child ended by SIGTERM (15) gives 143.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string SimProcess::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
std::string SimProcess::baseUrl() const { return origin() + "/v1"; }

Json SimProcess::setFaults(const Json& faults) {
    auto c = adminClient(port_);
    return parseOrThrow(c.Post("/__sim/faults", faults.dump(), "application/json"), "the faults");
}

Json SimProcess::faults() {
    auto c = adminClient(port_);
    return parseOrThrow(c.Get("/__sim/faults"), "a faults read");
}

Json SimProcess::stats() {
    auto c = adminClient(port_);
    return parseOrThrow(c.Get("/__sim/stats"), "a stats read");
}

long SimProcess::requestCount(const std::string& route) {
    Json s = stats();
    // A missing route counter throws rather than reading as zero.
    if (!s["requests"].contains(route)) throw std::runtime_error("runtime simulator counts no route " + route);
    return s["requests"][route].get<long>();
}

void SimProcess::resetStats() {
    auto c = adminClient(port_);
    // Only success is checked; the reply body is dropped.
    parseOrThrow(c.Delete("/__sim/stats"), "a stats reset");
}

}  // namespace reelwright::fakes
