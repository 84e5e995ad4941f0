#pragma once
// The HTTP face of the simulator: every route of the runtime protocol, keys, faults and the
// loopback-only admin routes.
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "faults.h"
#include "jobs.h"
#include "native.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace reelwright::sim {

struct ServerOptions {
    std::string host = "127.0.0.1";
    int port = 8088;  // 0: any free port
    std::string key;  // empty: no key needed
    bool verbose = false;
    std::filesystem::path stateDir;  // where jobs, makes and their files are kept
    Faults faults;
};

class SimServer {
public:
    explicit SimServer(ServerOptions options);
    ~SimServer();
    SimServer(const SimServer&) = delete;
    SimServer& operator=(const SimServer&) = delete;

    // Throws std::runtime_error when the state folder cannot be used.
    // The bound port, or -1 with the reason in `error`.
    int bind(std::string& error);
    void run();   // serves until stop()
    void stop();  // safe from any thread

private:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&, const Faults&)>;
    void route(const char* method, const std::string& pattern, const std::string& name, bool needsKey, Handler fn);
    void registerRoutes();
    void registerAdmin();
    Faults snapshot() const;
    bool authorised(const httplib::Request& req, httplib::Response& res) const;
    bool applyRule(const std::string& name, httplib::Response& res);
    void delay(int ms);
    std::string originOf(const httplib::Request& req) const;
    Json modelsList(const Faults& faults) const;
    Json classInfo(const std::string& cls, const Faults& faults) const;
    void chat(const httplib::Request& req, httplib::Response& res, const Faults& faults);
    void images(const httplib::Request& req, httplib::Response& res, const Faults& faults);

    ServerOptions options_;
    std::unique_ptr<httplib::Server> server_;
    int port_ = -1;
    mutable std::mutex mutex_;  // faults, stats, stopping
    Faults faults_;
    std::map<std::string, long> stats_;
    bool stopping_ = false;
    std::condition_variable stopCv_;
    JobsPlane jobs_;
    NativeVideos videos_;
    MediaStore media_;
};

}  // namespace reelwright::sim
