// The studio API stays inert and answering whatever a page or an archive sends: media that are
// not images or videos are never served as pages, bodies are bounded, and open event streams
// leave workers for calls.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "shell/api_server.h"
#include "shell/fake_backend.h"

namespace reelwright::shell {
namespace {

using testing::FakeBackend;
using namespace std::chrono_literals;

const std::string PNG = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + "pixels";

// A raw connection: what a hostile or merely slow client can do that httplib's client cannot.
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

class ApiLimitsTest : public ::testing::Test {
protected:
    ApiLimitsTest() : server(backend, {.port = 0, .token = "tok", .resources = {}, .eventKeepAliveMs = 200}) {
        server.start();
    }
    httplib::Client client() {
        httplib::Client c("127.0.0.1", server.port());
        c.set_read_timeout(30, 0);
        return c;
    }
    std::string host() const { return "127.0.0.1:" + std::to_string(server.port()); }
    httplib::Headers bearerHeader() { return {{"Authorization", "Bearer tok"}}; }

    FakeBackend backend;
    ApiServer server;
};

TEST_F(ApiLimitsTest, MediaAreServedAsWhatTheirBytesAreAndNeverAsAPage) {
    struct Case {
        std::string declared;
        std::string bytes;
        int status;
        std::string servedAs;
    };
    const Case cases[] = {
        {"text/html", "<html><script>fetch('/api/events')</script></html>", 415, ""},
        {"image/svg+xml", "<svg xmlns=\"http://www.w3.org/2000/svg\"><script>alert(1)</script></svg>", 415, ""},
        {"image/png", "<script>alert(1)</script>", 415, ""},
        {"text/html", PNG, 200, "image/png"},
        {"image/png", PNG, 200, "image/png"},
    };
    auto c = client();
    int n = 0;
    for (const auto& c_ : cases) {
        const std::string hash = "m" + std::to_string(n++);
        backend.addMedia(hash, {c_.declared, c_.bytes});
        auto res = c.Get("/media/" + hash, bearerHeader());
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c_.status) << c_.declared << " " << c_.bytes.substr(0, 20);
        EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff");
        EXPECT_EQ(res->get_header_value("Content-Security-Policy").rfind("sandbox;", 0), 0u);
        EXPECT_EQ(res->get_header_value("Content-Security-Policy").find("script"), std::string::npos);
        if (c_.status == 200) {
            EXPECT_EQ(res->get_header_value("Content-Type"), c_.servedAs);
            EXPECT_EQ(res->body, c_.bytes);
        } else {
            EXPECT_EQ(res->body.find("<script>"), std::string::npos);
        }
    }
    auto download = c.Get("/download/show/7", bearerHeader());
    ASSERT_EQ(download->status, 200);
    EXPECT_EQ(download->get_header_value("Content-Disposition").rfind("attachment;", 0), 0u);
    EXPECT_EQ(download->get_header_value("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(download->get_header_value("Content-Security-Policy"), "sandbox");
}

TEST_F(ApiLimitsTest, LargeOrUnmeasuredBodiesAreRefusedBeforeTheyAreRead) {
    struct Case {
        std::string path;
        std::string framing;
        std::string answer;
    };
    const Case cases[] = {
        {"/api/settings/apply", "Content-Length: 134217729\r\n", "HTTP/1.1 413"},
        {"/api/scenes/add", "Content-Length: 99999999999999999999999\r\n", "HTTP/1.1 413"},
        {"/api/photos", "Transfer-Encoding: chunked\r\n", "HTTP/1.1 411"},
    };
    for (const auto& c : cases) {
        Socket socket(server.port());
        ASSERT_TRUE(socket.send("POST " + c.path + " HTTP/1.1\r\nHost: " + host() +
                                "\r\nAuthorization: Bearer tok\r\nContent-Type: application/json\r\n" + c.framing +
                                "\r\n"));
        const std::string answer = socket.readUntil("}");
        EXPECT_EQ(answer.rfind(c.answer, 0), 0u) << c.path << "\n" << answer;
        if (c.answer == "HTTP/1.1 413") {
            EXPECT_NE(answer.find("{\"error\":\"The request is larger than 128 MB.\"}"), std::string::npos) << answer;
        }
    }
    EXPECT_TRUE(backend.operations().empty());
    // A body within the limit still arrives.
    auto c = client();
    auto res = c.Post("/api/scenes/add", {{"Authorization", "Bearer tok"}}, Json{{"text", "x"}}.dump(), "application/json");
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(backend.operations().size(), 1u);
}

TEST_F(ApiLimitsTest, SixtyOpenEventStreamsLeaveTheApiAnswering) {
    std::vector<std::unique_ptr<Socket>> streams;
    for (int i = 0; i < 60; ++i) {
        streams.push_back(std::make_unique<Socket>(server.port()));
        ASSERT_TRUE(streams.back()->send("GET /api/events HTTP/1.1\r\nHost: " + host() + "\r\nAuthorization: Bearer tok\r\n\r\n"));
    }
    for (auto& stream : streams) EXPECT_NE(stream->readUntil("event: snapshot").find("event: snapshot"), std::string::npos);
    EXPECT_EQ(backend.listenerCount(), 60u);

    auto c = client();
    for (int i = 0; i < 5; ++i) {
        auto res = c.Get("/api/snapshot", {{"Authorization", "Bearer tok"}});
        ASSERT_TRUE(res) << "the API did not answer with 60 streams open";
        EXPECT_EQ(res->status, 200);
    }
    // Streams beyond the ceiling are refused with a reason instead of taking the last workers.
    for (int i = 60; i < 128; ++i) {
        streams.push_back(std::make_unique<Socket>(server.port()));
        streams.back()->send("GET /api/events HTTP/1.1\r\nHost: " + host() + "\r\nAuthorization: Bearer tok\r\n\r\n");
        streams.back()->readUntil("event: snapshot");
    }
    auto refused = c.Get("/api/events", bearerHeader());
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 503);
    EXPECT_NE(refused->body.find("Too many studio pages are open"), std::string::npos);
    EXPECT_EQ(c.Get("/api/snapshot", {{"Authorization", "Bearer tok"}})->status, 200);
}

}  // namespace
}  // namespace reelwright::shell
