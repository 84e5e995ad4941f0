// The front door of the studio API: see api_connections.h. Heads are collected by one epoll loop;
// a worker serves the request, and a connection that may carry another request comes back here.
#include "shell/api_connections.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace reelwright::shell::detail {

namespace {

using Clock = std::chrono::steady_clock;

// How long an unread body is read and dropped after its answer went out.
constexpr std::chrono::seconds DRAIN_LIMIT{2};

// Where the head ends (just past its blank line), or npos while it is incomplete.
std::size_t headEnd(const std::string& bytes) {
    auto crlf = bytes.find("\r\n\r\n");
    auto lf = bytes.find("\n\n");
    std::size_t end = std::string::npos;
    if (crlf != std::string::npos) end = crlf + 4;
    if (lf != std::string::npos && lf + 2 < end) end = lf + 2;
    return end;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The body's length as the head declares it; nothing when it is framed otherwise (chunked, a
// length that is not one number, or none on a method that httplib then reads to the end of the
// connection), so that the connection cannot safely carry another request.
std::optional<std::size_t> declaredBodyLength(std::string_view head) {
    std::optional<std::size_t> length = 0;
    const std::string_view method = head.substr(0, head.find(' '));
    const bool bodyless = !(method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE");
    bool counted = false;
    std::size_t pos = head.find('\n');
    while (pos != std::string_view::npos && pos + 1 < head.size()) {
        auto next = head.find('\n', pos + 1);
        std::string_view line = head.substr(pos + 1, (next == std::string_view::npos ? head.size() : next) - pos - 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        auto colon = line.find(':');
        if (colon != std::string_view::npos) {
            std::string_view name = line.substr(0, colon);
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
            if (equalsIgnoringCase(name, "transfer-encoding")) return std::nullopt;
            if (equalsIgnoringCase(name, "content-length")) {
                if (counted || value.empty() || value.size() > 18 ||
                    value.find_first_not_of("0123456789") != std::string_view::npos) {
                    return std::nullopt;
                }
                counted = true;
                length = std::stoull(std::string(value));
            }
        }
        pos = next;
    }
    return bodyless || counted ? length : std::nullopt;
}

bool waitFor(int fd, short events, std::chrono::milliseconds limit) {
    pollfd p{fd, events, 0};
    for (;;) {
        int n = ::poll(&p, 1, static_cast<int>(limit.count()));
        if (n < 0 && errno == EINTR) continue;
        return n > 0;
    }
}

// One request's view of its connection: the bytes the front door already holds, then the socket.
class ConnectionStream final : public httplib::Stream {
public:
    ConnectionStream(int fd, std::string bytes) : fd_(fd), buffer_(std::move(bytes)) {
        const auto end = headEnd(buffer_);
        if (end != std::string::npos) {
            auto length = declaredBodyLength(std::string_view(buffer_).substr(0, end));
            if (length) requestEnd_ = end + *length;
        }
    }

    bool is_readable() const override {
        return pos_ < buffer_.size() || waitFor(fd_, POLLIN, BODY_READ_TIMEOUT);
    }
    bool is_writable() const override { return waitFor(fd_, POLLOUT, ANSWER_WRITE_TIMEOUT); }

    ssize_t read(char* ptr, size_t size) override {
        if (pos_ == buffer_.size() && !fill()) return -1;
        const size_t n = std::min(size, buffer_.size() - pos_);
        std::memcpy(ptr, buffer_.data() + pos_, n);
        pos_ += n;
        consumed_ += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override {
        size_t done = 0;
        while (done < size) {
            ssize_t n = ::send(fd_, ptr + done, size - done, MSG_NOSIGNAL);
            if (n > 0) {
                done += static_cast<size_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (!is_writable()) return -1;
            } else {
                return -1;
            }
        }
        return static_cast<ssize_t>(size);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { address(::getpeername, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { address(::getsockname, ip, port); }
    socket_t socket() const override { return fd_; }

    // True when the request was read to the end of its body (httplib reads no further), so that
    // what follows is the next request.
    bool requestReadWhole() const { return requestEnd_ && consumed_ == *requestEnd_; }
    // What arrived after this request: the start of the next one.
    std::string takeUnread() const { return buffer_.substr(pos_); }

private:
    bool fill() {
        if (!waitFor(fd_, POLLIN, BODY_READ_TIMEOUT)) return false;
        char chunk[64 * 1024];
        for (;;) {
            ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            buffer_.assign(chunk, static_cast<size_t>(n));
            pos_ = 0;
            return true;
        }
    }

    template <typename Query>
    void address(Query query, std::string& ip, int& port) const {
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        if (query(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return;
        char text[INET6_ADDRSTRLEN] = {};
        if (addr.ss_family == AF_INET) {
            auto* in = reinterpret_cast<sockaddr_in*>(&addr);
            ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
            port = ntohs(in->sin_port);
        } else if (addr.ss_family == AF_INET6) {
            auto* in6 = reinterpret_cast<sockaddr_in6*>(&addr);
            ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
            port = ntohs(in6->sin6_port);
        }
        ip = text;
    }

    int fd_;
    std::string buffer_;
    size_t pos_ = 0;
    size_t consumed_ = 0;                   // bytes handed to httplib since the request began
    std::optional<size_t> requestEnd_;      // head plus declared body, when the body is framed by length
};

// Closes the socket unless someone took it; a worker queue that drops a job so closes it.
struct OwnedSocket {
    int fd;
    explicit OwnedSocket(int f) : fd(f) {}
    ~OwnedSocket() {
        if (fd >= 0) ::close(fd);
    }
    int release() { return std::exchange(fd, -1); }
};

}  // namespace

struct ConnectionFront::Impl : std::enable_shared_from_this<ConnectionFront::Impl> {
    struct Waiting {
        std::string bytes;
        Clock::time_point since;
        Clock::time_point deadline;
        bool draining = false;  // answered without reading its body: read and dropped until the client stops
    };

    RoutedServer& server;
    httplib::TaskQueue& workers;
    PrepareRequest prepare;
    int listenFd = -1;
    int wakeFd = -1;
    int epollFd = -1;
    int port = 0;
    std::atomic<bool> stopping{false};

    std::unordered_map<int, Waiting> waiting;  // the loop's own

    struct Returned {
        int fd;
        std::string bytes;  // the start of the next request, if any
        bool drain;         // answered without its body being read
    };
    std::mutex mutex;  // guards the two below
    std::vector<Returned> returned;
    std::set<int> serving;

    Impl(RoutedServer& s, httplib::TaskQueue& w, PrepareRequest p) : server(s), workers(w), prepare(std::move(p)) {}

    ~Impl() {
        for (auto& [fd, _] : waiting) ::close(fd);
        for (int fd : {listenFd, wakeFd, epollFd}) {
            if (fd >= 0) ::close(fd);
        }
    }

    void bind(int wanted) {
        listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (listenFd < 0) throw std::runtime_error(std::string("cannot make a socket: ") + std::strerror(errno));
        // Lets a restart reuse the port at once; on Linux it never lets two listeners share it.
        int yes = 1;
        ::setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(wanted));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            if (errno == EADDRINUSE) {
                throw PortInUse("port in use: 127.0.0.1:" + std::to_string(wanted) +
                                " is held by another program (perhaps another Reelwright); choose another "
                                "--port, or leave it out for a free one");
            }
            throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(wanted) + ": " +
                                     std::strerror(errno));
        }
        if (::listen(listenFd, SOMAXCONN) != 0) {
            throw std::runtime_error(std::string("cannot listen on 127.0.0.1: ") + std::strerror(errno));
        }
        socklen_t len = sizeof addr;
        ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
        wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        epollFd = ::epoll_create1(EPOLL_CLOEXEC);
        if (wakeFd < 0 || epollFd < 0) throw std::runtime_error("cannot watch connections");
        watch(listenFd);
        watch(wakeFd);
        server.setListening(listenFd);
    }

    void watch(int fd) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = fd;
        ::epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &event);
    }

    void forget(int fd) {
        ::epoll_ctl(epollFd, EPOLL_CTL_DEL, fd, nullptr);
        waiting.erase(fd);
    }

    void drop(int fd) {
        forget(fd);
        ::close(fd);
    }

    void wait(int fd, std::string bytes) {
        const auto now = Clock::now();
        // Room for the newcomer: the connection that has waited longest goes.
        if (waiting.size() >= MAX_WAITING_CONNECTIONS) {
            auto oldest = std::min_element(waiting.begin(), waiting.end(),
                                           [](const auto& a, const auto& b) { return a.second.since < b.second.since; });
            drop(oldest->first);
        }
        Waiting entry{std::move(bytes), now, now + IDLE_CONNECTION_LIMIT};
        if (!entry.bytes.empty()) entry.deadline = now + REQUEST_HEAD_DEADLINE;
        const bool complete = headEnd(entry.bytes) != std::string::npos;
        waiting.emplace(fd, std::move(entry));
        watch(fd);
        if (complete) dispatch(fd);
    }

    void acceptAll() {
        for (;;) {
            int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd >= 0) {
                wait(fd, {});
                continue;
            }
            if (errno == EINTR) continue;
            if ((errno == EMFILE || errno == ENFILE) && !waiting.empty()) {
                // Out of descriptors: the longest waiter makes room.
                auto oldest = std::min_element(waiting.begin(), waiting.end(), [](const auto& a, const auto& b) {
                    return a.second.since < b.second.since;
                });
                drop(oldest->first);
                continue;
            }
            return;
        }
    }

    void receive(int fd) {
        auto found = waiting.find(fd);
        if (found == waiting.end()) return;
        auto& entry = found->second;
        char chunk[16 * 1024];
        // A fast sender of a body being dropped must not keep the loop from everyone else.
        for (int reads = 0; reads < 64; ++reads) {
            ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            if (n <= 0) {
                drop(fd);
                return;
            }
            if (entry.draining) continue;
            if (entry.bytes.empty()) entry.deadline = Clock::now() + REQUEST_HEAD_DEADLINE;
            entry.bytes.append(chunk, static_cast<size_t>(n));
            if (headEnd(entry.bytes) != std::string::npos) {
                dispatch(fd);
                return;
            }
            if (entry.bytes.size() > MAX_REQUEST_HEAD_BYTES) {
                static constexpr std::string_view kTooLarge =
                    "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
                ::send(fd, kTooLarge.data(), kTooLarge.size(), MSG_NOSIGNAL);
                drop(fd);
                return;
            }
        }
    }

    void dispatch(int fd) {
        std::string bytes = std::move(waiting[fd].bytes);
        forget(fd);
        {
            std::lock_guard lock(mutex);
            serving.insert(fd);
        }
        auto owned = std::make_shared<OwnedSocket>(fd);
        auto self = shared_from_this();
        workers.enqueue([self, owned, bytes = std::move(bytes)]() mutable { self->serve(*owned, std::move(bytes)); });
    }

    // On a worker: requests of this connection while they arrive whole, then back to the loop.
    void serve(OwnedSocket& socket, std::string bytes) {
        const int fd = socket.fd;
        bool keep = false;
        while (!stopping) {
            ConnectionStream stream(fd, std::move(bytes));
            bool closed = false;
            bool answered = false;
            try {
                answered = server.process_request(stream, false, closed, prepare);
            } catch (const std::exception&) {
                answered = false;
            }
            keep = answered && !closed && stream.requestReadWhole();
            bytes = keep ? stream.takeUnread() : std::string();
            if (!keep || headEnd(bytes) == std::string::npos) break;
        }
        std::lock_guard lock(mutex);
        serving.erase(fd);
        if (stopping) return;
        // A client may still be sending a body nobody read: closing at once would reset the
        // connection and lose the answer, so the loop reads and drops the rest for a moment.
        if (!keep) ::shutdown(fd, SHUT_WR);
        returned.push_back({socket.release(), std::move(bytes), !keep});
        std::uint64_t one = 1;
        [[maybe_unused]] auto ignored = ::write(wakeFd, &one, sizeof one);
    }

    void takeReturned() {
        std::uint64_t count;
        [[maybe_unused]] auto ignored = ::read(wakeFd, &count, sizeof count);
        std::vector<Returned> back;
        {
            std::lock_guard lock(mutex);
            back.swap(returned);
        }
        for (auto& connection : back) {
            wait(connection.fd, std::move(connection.bytes));
            if (connection.drain && waiting.count(connection.fd)) {
                auto& entry = waiting[connection.fd];
                entry.draining = true;
                entry.deadline = Clock::now() + DRAIN_LIMIT;
            }
        }
    }

    void expire() {
        const auto now = Clock::now();
        std::vector<int> late;
        for (const auto& [fd, entry] : waiting) {
            if (entry.deadline <= now) late.push_back(fd);
        }
        for (int fd : late) drop(fd);
    }

    void loop() {
        epoll_event events[64];
        while (!stopping) {
            int n = ::epoll_wait(epollFd, events, 64, 250);
            if (n < 0 && errno != EINTR) break;
            for (int i = 0; i < n && !stopping; ++i) {
                const int fd = events[i].data.fd;
                if (fd == listenFd) {
                    acceptAll();
                } else if (fd == wakeFd) {
                    takeReturned();
                } else {
                    receive(fd);
                }
            }
            expire();
        }
        for (auto& [fd, _] : waiting) ::close(fd);
        waiting.clear();
        ::close(listenFd);
        listenFd = -1;
    }

    void stop() {
        if (stopping.exchange(true)) return;
        server.setListening(INVALID_SOCKET);
        std::uint64_t one = 1;
        [[maybe_unused]] auto ignored = ::write(wakeFd, &one, sizeof one);
        // Wakes workers blocked on their connections.
        std::lock_guard lock(mutex);
        for (int fd : serving) ::shutdown(fd, SHUT_RDWR);
        for (auto& connection : returned) ::close(connection.fd);
        returned.clear();
    }
};

ConnectionFront::ConnectionFront(RoutedServer& server, httplib::TaskQueue& workers, int port, PrepareRequest prepare)
    : impl_(std::make_shared<Impl>(server, workers, std::move(prepare))) {
    impl_->bind(port);
}

ConnectionFront::~ConnectionFront() { stop(); }

int ConnectionFront::port() const { return impl_->port; }

void ConnectionFront::run() { impl_->loop(); }

void ConnectionFront::stop() { impl_->stop(); }

}  // namespace reelwright::shell::detail
