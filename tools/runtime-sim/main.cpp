// reelwright-runtime-sim: an offline runtime that speaks the runtime protocol on loopback.
#include <arpa/inet.h>
#include <malloc.h>
#include <netdb.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cairo.h>
#include <fontconfig/fontconfig.h>
extern "C" {
#include <libavutil/log.h>
}

#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>
#include <thread>

#include "faults.h"
#include "server.h"
#include "state_files.h"

namespace {

using reelwright::sim::Json;

const char* kUsage =
    "usage: reelwright-runtime-sim [--host H] [--port P] [--key K] [--state-dir DIR] [fault flags]\n"
    "  --host H              address to listen on (127.0.0.1)\n"
    "  --port P              port (8088); 0 picks a free one\n"
    "  --key K               require \"Authorization: Bearer K\" on every /v1 route\n"
    "                        (the origin probes and the admin routes need none)\n"
    "  --state-dir DIR       keep jobs, makes and files in DIR\n"
    "                        ($XDG_STATE_HOME/reelwright-runtime-sim)\n"
    "  --latency MS          answer every route MS milliseconds late\n"
    "  --rate-limit N[:R]    answer the next N requests to routes R (all) with 429\n"
    "  --fail S:CODE[:R]     answer routes R (all) with status S and error code CODE\n"
    "  --without R[,R]       serve 404 on routes or groups R (jobs, native, classes, health, ...)\n"
    "  --jobs ok|fail|hang|vanish\n"
    "                        how source jobs end; vanish: jobs made before answer 404\n"
    "  --makes ok|fail|hang|vanish|gated\n"
    "  --videos ok|fail|hang native clips\n"
    "  --expired-media       media URLs and artifact files answer 410\n"
    "  --job-polls N  --make-polls N  --video-polls N   running reads before each ends (0)\n"
    "  --video-artifact url|b64\n"
    "  --verbose             log each request to stderr\n"
    "  -h, --help            show this text\n"
    "More in the manual: man reelwright-runtime-sim\n";

// Usage errors exit with status 2. Main uses 3 when it cannot listen and 4 when the server cannot
// be built, so a script can tell the three apart.
[[noreturn]] void usageError(const std::string& message) {
    std::cerr << "reelwright-runtime-sim: " << message << "\n" << kUsage;
    std::exit(2);
}

// Only a whole decimal number from 0 to 100000000 that uses every character passes. "12x" fails
// because stol stops after 2 of its 3 characters, and "-1" fails the sign check. Any failure,
// including stol's own out_of_range, goes to usageError, which does not return.
int parseInt(const std::string& text, const std::string& flag) {
    try {
        std::size_t used = 0;
        long v = std::stol(text, &used);
        if (used != text.size() || v < 0 || v > 100000000) throw std::invalid_argument(text);
        return static_cast<int>(v);
    } catch (const std::exception&) {
        usageError(flag + " needs a whole number, not \"" + text + "\"");
    }
}

// Empty pieces are dropped, so "jobs,,health," gives the list ["jobs", "health"].
Json routeList(const std::string& text) {
    Json list = Json::array();
    for (const auto& r : reelwright::sim::splitOn(text, ','))
        if (!r.empty()) list.push_back(r);
    return list;
}

// Why a bind failed, for the message: another bind on the same address tells us errno.
std::string bindFailureReason(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    // Only the first address getaddrinfo returns is tried.
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found)
        return "the address does not resolve";
    std::string reason = "unknown error";
    int fd = socket(found->ai_family, found->ai_socktype, found->ai_protocol);
    if (fd >= 0) {
        int yes = 1;
        // SO_REUSEADDR is set so that a port held only by closed connections waiting in TIME_WAIT
        // is not given as the reason.
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        // When both bind and listen succeed here, the reason stays "unknown error". This happens
        // when the port was freed between the server's attempt and this one.
        if (::bind(fd, found->ai_addr, found->ai_addrlen) != 0) reason = std::strerror(errno);
        else if (listen(fd, 1) != 0) reason = std::strerror(errno);
        close(fd);
    }
    freeaddrinfo(found);
    return reason;
}

// Letters, digits and - _ . ~ pass through unchanged. Every other byte becomes %XX in uppercase
// hex; a space, 0x20, gives c>>4 = 2 and c&15 = 0, so "%20".
std::string percentEncode(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') out += static_cast<char>(c);
        else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

}  // namespace

// Flags fill ServerOptions and a faults object, which is checked only once the whole command line
// is read. Stop signals are then blocked, the server is built and bound, and the origin and
// connect link are printed. The server then runs until a signal stops it. Exit status is 0 after
// --help or a normal stop.
int main(int argc, char** argv) {
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
    // Each server thread would get an arena of its own, grown for good to the size of a still's
    // buffers: 6 MB of live heap held 100 MB resident. Two arenas; large buffers mapped apart.
    mallopt(M_ARENA_MAX, 2);
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
    reelwright::sim::ServerOptions options;
    Json faults = Json::object();
    // argv[0], the program name, is left out.
    std::vector<std::string> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // The lambda advances i past the value it returns, so the loop's own ++i moves on to the
        // next flag. A flag that comes last with no value is a usage error.
        auto value = [&]() -> std::string {
            if (i + 1 >= args.size()) usageError(a + " needs a value");
            return args[++i];
        };
        if (a == "--help" || a == "-h") {
            std::cout << kUsage;
            return 0;
        } else if (a == "--host") options.host = value();
        else if (a == "--port") {
            // parseInt already caps at 100000000, so the port limit needs its own check; 0 is
            // allowed and asks for a free port.
            options.port = parseInt(value(), a);
            if (options.port > 65535) usageError("--port must be at most 65535");
        } else if (a == "--key") {
            options.key = value();
            if (options.key.empty()) usageError("--key must not be empty");
        } else if (a == "--state-dir") {
            options.stateDir = value();
            if (options.stateDir.empty()) usageError("--state-dir must not be empty");
        } else if (a == "--latency") faults["latencyMs"] = parseInt(value(), a);
        else if (a == "--rate-limit") {
            // "--rate-limit 3:jobs" gives the rule {status 429, times 3, routes ["jobs"]}; without
            // ":R" the rule has no routes key. Repeated flags append rules in the order given.
            auto parts = reelwright::sim::splitOn(value(), ':');
            Json rule = {{"status", 429}, {"times", parseInt(parts[0], a)}};
            if (parts.size() > 1) rule["routes"] = routeList(parts[1]);
            faults["rules"].push_back(rule);
        } else if (a == "--fail") {
            auto parts = reelwright::sim::splitOn(value(), ':');
            if (parts.size() < 2) usageError("--fail needs STATUS:CODE[:ROUTES]");
            // "--fail 503:overloaded:jobs" gives {status 503, code "overloaded", routes ["jobs"]}.
            // The status only has to pass parseInt here.
            Json rule = {{"status", parseInt(parts[0], a)}, {"code", parts[1]}};
            if (parts.size() > 2) rule["routes"] = routeList(parts[2]);
            faults["rules"].push_back(rule);
        } else if (a == "--without") {
            // --without may be repeated; each use adds its routes to one list.
            if (!faults.contains("without")) faults["without"] = Json::array();
            for (auto& r : routeList(value())) faults["without"].push_back(r);
        } else if (a == "--jobs") faults["jobs"] = value();
        else if (a == "--makes") faults["makes"] = value();
        else if (a == "--videos") faults["videos"] = value();
        else if (a == "--expired-media") faults["expiredMedia"] = true;
        else if (a == "--job-polls") faults["jobPolls"] = parseInt(value(), a);
        else if (a == "--make-polls") faults["makePolls"] = parseInt(value(), a);
        else if (a == "--video-polls") faults["videoPolls"] = parseInt(value(), a);
        else if (a == "--video-artifact") faults["videoArtifact"] = value();
        else if (a == "--verbose") options.verbose = true;
        else usageError("unknown option " + a);
    }
    try {
        // Fault settings that cannot be turned into Faults are reported as usage errors, with exit
        // status 2.
        options.faults = reelwright::sim::faultsFromJson(faults);
    } catch (const std::invalid_argument& e) {
        usageError(e.what());
    }

    // Signals are taken by one thread with sigwait, so the server's threads never see them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // The mask must be set before any thread exists, because new threads inherit it. Otherwise a
    // server thread could take SIGINT or SIGTERM instead of the waiter.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // With SIGPIPE ignored, writing to a client that has hung up returns an error instead of
    // ending the process.
    signal(SIGPIPE, SIG_IGN);

    // The default state folder is looked up only when --state-dir was not given.
    if (options.stateDir.empty()) {
        auto dir = reelwright::sim::defaultStateDir();
        if (!dir) usageError("no state folder: set XDG_STATE_HOME or HOME, or pass --state-dir");
        options.stateDir = *dir;
    }

    av_log_set_level(AV_LOG_ERROR);
    // Host and port are copied for the failure message, which must name the port asked for, not
    // the one bound.
    std::string host = options.host;
    int wanted = options.port;
    std::unique_ptr<reelwright::sim::SimServer> made;
    try {
        // A runtime_error while building the server ends the run with status 4.
        made = std::make_unique<reelwright::sim::SimServer>(options);
    } catch (const std::runtime_error& e) {
        std::cerr << "reelwright-runtime-sim: " << e.what() << "\n";
        return 4;
    }
    reelwright::sim::SimServer& server = *made;
    std::string error;
    // The returned port is the one actually bound, which differs from the one asked for under
    // --port 0; a negative value means failure.
    int port = server.bind(error);
    if (port < 0) {
        std::cerr << "reelwright-runtime-sim: cannot listen on " << host << ":" << wanted << ": "
                  << bindFailureReason(host, wanted)
                  << ". Is another runtime already running there? Stop it, or pick another port with --port.\n";
        return 3;
    }
    std::string origin = "http://" + (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" +
                         std::to_string(port);
    std::cout << "listening on " << origin << std::endl;
    // Without --key the link carries "dv-basic"; either way the value is percent-encoded so it
    // survives inside the fragment.
    std::cout << "connect link: " << origin << "/connect#k="
              << percentEncode(options.key.empty() ? "dv-basic" : options.key) << "&m=quorvel/auto&n=reelwright"
              << std::endl;

    // stopSignals is captured by value, and sigwait takes the signal that every thread has
    // blocked.
    std::thread waiter([&server, stopSignals] {
        int sig = 0;
        sigwait(&stopSignals, &sig);
        // A clean return from sigwait stops the server, which makes run() return below.
        if (sig != 0) server.stop();
    });
    server.run();
    // run() also returns when listening fails; make sure the waiter ends either way.
    pthread_kill(waiter.native_handle(), SIGTERM);
    // The join only returns once sigwait has taken the SIGTERM sent just above.
    waiter.join();
    // Release the font caches so a clean stop is clean under a leak checker too.
    cairo_debug_reset_static_data();
    FcFini();
    std::cerr << "reelwright-runtime-sim: stopped" << std::endl;
    return 0;
}
