#pragma once
// A raw connection to a loopback port: what a hostile or merely slow client can do that httplib's
// client cannot (send a head in pieces, announce a body and never send it, stop half-way).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace reelwright::testing {

class Socket {
public:
    explicit Socket(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        timeval timeout{30, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }
    ~Socket() { ::close(fd_); }
    bool send(const std::string& text) { return connected_ && ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) > 0; }
    // True when an answer (or the end) is there to read within `limit`.
    bool readable(std::chrono::milliseconds limit) {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, static_cast<int>(limit.count())) > 0;
    }
    // Stops sending, as a client that gives up half-way; the answer can still be read.
    void finishSending() { ::shutdown(fd_, SHUT_WR); }
    // Reads until the peer closes (true) or nothing more comes for the socket's timeout (false).
    bool readToClose() {
        char buf[4096];
        for (;;) {
            ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n == 0) return true;
            if (n < 0) return false;
            received_.append(buf, static_cast<size_t>(n));
        }
    }
    const std::string& received() const { return received_; }
    // Reads until the text holds `marker` or the peer closes; gives everything read.
    std::string readUntil(const std::string& marker) {
        char buf[4096];
        while (received_.find(marker) == std::string::npos) {
            ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) break;
            received_.append(buf, static_cast<size_t>(n));
        }
        return received_;
    }

private:
    int fd_;
    bool connected_ = false;
    std::string received_;
};

}  // namespace reelwright::testing
