#include "platform/http_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace reelwright::platform {
namespace {

// A loopback server whose slow handlers are released (or give up after a while) when the test ends.
class TestServer {
public:
    TestServer() {
        server_.Get("/hello", [](const httplib::Request&, httplib::Response& res) {
            res.status = 200;
            res.set_header("X-Reply", "yes");
            res.set_content("hello body", "text/plain");
        });
        server_.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("{\"error\":\"nope\"}", "application/json");
        });
        server_.Get("/moved", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("/hello");
            res.set_header("X-Hop", "first");
        });
        auto echo = [this](const httplib::Request& req, httplib::Response& res) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                last_ = req;
            }
            res.status = 201;
            res.set_content(req.method + ":" + req.body, "text/plain");
        };
        server_.Post("/echo", echo);
        server_.Put("/echo", echo);
        server_.Patch("/echo", echo);
        server_.Delete("/echo", echo);
        server_.Get("/echo", echo);
        server_.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
            std::unique_lock<std::mutex> lock(mutex_);
            ++waiting_;
            changed_.notify_all();
            changed_.wait_for(lock, std::chrono::seconds(20), [this] { return released_; });
            res.set_content("late", "text/plain");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // stop() is ignored until the accept loop runs.
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~TestServer() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
        server_.stop();
        thread_.join();
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    httplib::Request last() {
        std::lock_guard<std::mutex> lock(mutex_);
        return last_;
    }
    void waitForSlowRequest() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return waiting_ > 0; });
    }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    httplib::Request last_;
    int waiting_ = 0;
    bool released_ = false;
};

// A port on which nothing listens.
int closedPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t size = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size);
    close(fd);
    return ntohs(addr.sin_port);
}

// One request; the fields a case does not name keep their defaults.
HttpRequest makeRequest(std::string url, std::string method = "GET", Headers headers = {}, std::string body = {},
                        std::int64_t timeoutMs = 0, std::shared_ptr<CancelToken> cancel = nullptr) {
    HttpRequest request;
    request.method = std::move(method);
    request.url = std::move(url);
    request.headers = std::move(headers);
    request.body = std::move(body);
    request.timeoutMs = timeoutMs;
    request.cancel = std::move(cancel);
    return request;
}

TransportError::Kind kindOf(HttpClient& client, const HttpRequest& request) {
    try {
        client.send(request);
    } catch (const TransportError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "no transport error for " << request.url;
    return TransportError::Kind::Other;
}

TEST(HttpClient, ReturnsStatusHeadersAndBody) {
    TestServer server;
    auto client = makeCurlHttpClient();
    HttpResponse response = client->send(makeRequest(server.url("/hello")));
    EXPECT_EQ(response.status, 200);
    EXPECT_TRUE(response.ok());
    EXPECT_EQ(response.body, "hello body");
    EXPECT_EQ(response.header("x-reply"), "yes");
    EXPECT_EQ(response.header("CONTENT-TYPE"), "text/plain");
    EXPECT_EQ(response.header("X-Absent"), "");
}

TEST(HttpClient, AnErrorStatusIsAnAnswerNotATransportError) {
    TestServer server;
    HttpResponse response = makeCurlHttpClient()->send(makeRequest(server.url("/missing")));
    EXPECT_EQ(response.status, 404);
    EXPECT_FALSE(response.ok());
    EXPECT_EQ(response.body, "{\"error\":\"nope\"}");
}

TEST(HttpClient, SendsMethodHeadersAndBodyAsGiven) {
    TestServer server;
    auto client = makeCurlHttpClient();
    struct Case {
        std::string method;
        std::string body;
        Headers headers;
    };
    const Case cases[] = {
        {"POST", "{\"a\":1}", {{"Content-Type", "application/json"}, {"Authorization", "Bearer k-123"}}},
        {"PUT", "raw bytes", {{"quorvel-app", "reelwright"}}},
        {"PATCH", "", {}},
        {"DELETE", "", {{"X-Trace", "t-1"}}},
        {"GET", "", {{"Accept", "application/json"}}},
    };
    for (const auto& c : cases) {
        HttpResponse response =
            client->send(makeRequest(server.url("/echo"), c.method, c.headers, c.body));
        EXPECT_EQ(response.status, 201) << c.method;
        EXPECT_EQ(response.body, c.method + ":" + c.body);
        httplib::Request seen = server.last();
        EXPECT_EQ(seen.method, c.method);
        EXPECT_EQ(seen.body, c.body);
        for (const auto& [name, value] : c.headers) {
            EXPECT_TRUE(seen.has_header(name.c_str())) << name;
            EXPECT_EQ(seen.get_header_value(name.c_str()), value) << name;
        }
        // Nothing the caller did not ask for.
        if (c.headers.empty() || c.method != "POST") {
            EXPECT_FALSE(seen.has_header("Content-Type")) << c.method;
        }
        EXPECT_FALSE(seen.has_header("Expect"));
    }
}

TEST(HttpClient, FollowsRedirectsAndKeepsOnlyTheFinalHeaders) {
    TestServer server;
    HttpResponse response = makeCurlHttpClient()->send(makeRequest(server.url("/moved")));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "hello body");
    EXPECT_EQ(response.header("X-Hop"), "");
    EXPECT_EQ(response.header("X-Reply"), "yes");
}

TEST(HttpClient, RefusedAndUnresolvedAreTransportErrors) {
    auto client = makeCurlHttpClient();
    HttpRequest refused = makeRequest("http://127.0.0.1:" + std::to_string(closedPort()) + "/v1/models");
    EXPECT_EQ(kindOf(*client, refused), TransportError::Kind::Refused);
    HttpRequest unresolved = makeRequest("http://reelwright-test.invalid/v1/models", "GET", {}, {}, 20'000);
    EXPECT_EQ(kindOf(*client, unresolved), TransportError::Kind::NameNotResolved);
}

// Accepts one connection, keeps the request head, sends `reply` (maybe nothing) and closes.
class RawServer {
public:
    explicit RawServer(std::string reply) {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        listen(listener_, 1);
        socklen_t size = sizeof addr;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &size);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this, reply = std::move(reply)] {
            int connection = accept(listener_, nullptr, nullptr);
            char buffer[4096];
            while (head_.find("\r\n\r\n") == std::string::npos) {
                ssize_t got = read(connection, buffer, sizeof buffer);
                if (got <= 0) break;
                head_.append(buffer, got);
            }
            if (!reply.empty()) (void)write(connection, reply.data(), reply.size());
            close(connection);
        });
    }
    ~RawServer() {
        if (thread_.joinable()) thread_.join();
        close(listener_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/raw"; }
    std::string head() {
        thread_.join();
        return head_;
    }

private:
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::string head_;
};

TEST(HttpClient, AConnectionClosedWithoutAnAnswerIsReset) {
    RawServer server("");
    EXPECT_EQ(kindOf(*makeCurlHttpClient(), makeRequest(server.url())), TransportError::Kind::Reset);
}

TEST(HttpClient, SendsAnEmptyHeaderValueAndNoFormContentType) {
    RawServer server("HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n");
    HttpResponse response =
        makeCurlHttpClient()->send(makeRequest(server.url(), "POST", {{"X-Empty", ""}}, "a=b"));
    EXPECT_EQ(response.status, 204);
    std::string head = server.head();
    EXPECT_NE(head.find("\r\nX-Empty:"), std::string::npos) << head;
    EXPECT_EQ(head.find("Content-Type"), std::string::npos) << head;
    EXPECT_EQ(head.rfind("POST /raw HTTP/1.1\r\n", 0), 0u) << head;
}

TEST(HttpClient, TimeLimitEndsARequestWithNoAnswer) {
    TestServer server;
    HttpRequest request = makeRequest(server.url("/slow"), "GET", {}, {}, 300);
    EXPECT_EQ(kindOf(*makeCurlHttpClient(), request), TransportError::Kind::TimedOut);
}

TEST(HttpClient, CancellationAbortsARequestInFlight) {
    TestServer server;
    auto token = std::make_shared<CancelToken>();
    std::thread canceller([&] {
        server.waitForSlowRequest();
        token->cancel();
    });
    HttpRequest request = makeRequest(server.url("/slow"), "GET", {}, {}, 0, token);
    EXPECT_EQ(kindOf(*makeCurlHttpClient(), request), TransportError::Kind::Cancelled);
    canceller.join();
}

TEST(HttpClient, ACancelledTokenStopsTheRequestBeforeItStarts) {
    TestServer server;
    auto token = std::make_shared<CancelToken>();
    token->cancel();
    HttpRequest request = makeRequest(server.url("/hello"), "GET", {}, {}, 0, token);
    EXPECT_EQ(kindOf(*makeCurlHttpClient(), request), TransportError::Kind::Cancelled);
}

TEST(HttpClient, ErrorMessagesNeverCarryThePathOrQuery) {
    auto client = makeCurlHttpClient();
    HttpRequest request =
        makeRequest("http://127.0.0.1:" + std::to_string(closedPort()) + "/v1beta/models?key=SECRET-KEY-123");
    try {
        client->send(request);
        FAIL() << "expected a transport error";
    } catch (const TransportError& error) {
        EXPECT_EQ(std::string(error.what()).find("SECRET-KEY-123"), std::string::npos) << error.what();
        EXPECT_NE(std::string(error.what()).find("127.0.0.1"), std::string::npos) << error.what();
    }
}

TEST(HttpClient, RefusesHeaderInjection) {
    TestServer server;
    HttpRequest request = makeRequest(server.url("/hello"), "GET", {{"X-Bad", "a\r\nX-Injected: 1"}});
    EXPECT_THROW(makeCurlHttpClient()->send(request), TransportError);
}

}  // namespace
}  // namespace reelwright::platform
