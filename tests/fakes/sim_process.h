#pragma once
// Starts the real runtime simulator (reelwright-runtime-sim) on a free loopback port for a test, and
// stops it when the test ends, pass or fail.
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fakes/temp_dir.h"

#include "platform/json.h"

namespace reelwright::fakes {

// The simulator binary the build made; tests may also pass their own path to start().
std::string simBinaryPath();

class SimProcess {
public:
    SimProcess() = default;
    explicit SimProcess(const std::vector<std::string>& args) { start(args); }
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // Runs the simulator with `args` plus "--port 0" (unless args name a port) and, unless args name
    // one, a state folder of its own that lasts as long as this object; then waits for its
    // "listening on" line. Throws std::runtime_error when it exits first or does not start in time.
    void start(const std::vector<std::string>& args = {}, const std::string& binary = simBinaryPath());
    // Sends `signal` (SIGTERM when 0), then waits; SIGKILL if it lingers. Gives the exit status
    // (128 + signal when a signal ended it), or -1 when it was not running.
    int stop(int signal = 0);
    bool running() const { return pid_ > 0; }

    int port() const { return port_; }
    // The state folder of the last start.
    const std::filesystem::path& stateDir() const { return stateDir_; }
    std::string origin() const;   // "http://127.0.0.1:PORT"
    std::string baseUrl() const;  // "http://127.0.0.1:PORT/v1"

    // The loopback admin routes.
    Json setFaults(const Json& faults);  // replaces every fault; throws on a refused body
    Json faults();
    Json stats();
    long requestCount(const std::string& route);
    void resetStats();

private:
    std::unique_ptr<reelwright::testing::TempDir> ownState_;
    std::filesystem::path stateDir_;
    int pid_ = -1;
    int port_ = 0;
    int outFd_ = -1;
    std::thread drain_;
};

}  // namespace reelwright::fakes
