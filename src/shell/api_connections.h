#pragma once
// The studio API's front door. One thread accepts connections and collects each request's head
// without holding a worker, so clients that send slowly or not at all cost a buffer, not a thread;
// a complete head takes a worker, which runs httplib's routing over the connection.
#include <httplib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>

namespace reelwright::shell::detail {

// Connections still sending their head (or idle between requests); beyond this the oldest goes.
inline constexpr std::size_t MAX_WAITING_CONNECTIONS = 512;
inline constexpr std::size_t MAX_REQUEST_HEAD_BYTES = 64 * 1024;
// From a request's first byte to the end of its head.
inline constexpr std::chrono::seconds REQUEST_HEAD_DEADLINE{10};
// An open connection between requests.
inline constexpr std::chrono::seconds IDLE_CONNECTION_LIMIT{5};
// Waiting for the next bytes of a body, or for the client to take the answer.
inline constexpr std::chrono::seconds BODY_READ_TIMEOUT{10};
inline constexpr std::chrono::seconds ANSWER_WRITE_TIMEOUT{30};

// httplib's server with its per-request entry open to the front door.
class RoutedServer : public httplib::Server {
public:
    using httplib::Server::process_request;
    // Content providers (downloads, event streams) run only while the server counts as listening.
    void setListening(socket_t sock) { svr_sock_ = sock; }
};

class PortInUse : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ConnectionFront {
public:
    using PrepareRequest = std::function<void(httplib::Request&)>;

    // Binds 127.0.0.1:port (0: a free port), never shared with another listener. Throws PortInUse
    // when another program holds the port, std::runtime_error for other failures.
    ConnectionFront(RoutedServer& server, httplib::TaskQueue& workers, int port, PrepareRequest prepare);
    ~ConnectionFront();
    ConnectionFront(const ConnectionFront&) = delete;
    ConnectionFront& operator=(const ConnectionFront&) = delete;

    int port() const;
    // Serves until stop(); run it on a thread of its own.
    void run();
    // Ends run(), closes waiting connections and wakes the workers' connections so that they end.
    void stop();

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace reelwright::shell::detail
