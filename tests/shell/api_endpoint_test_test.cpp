#include "shell/api_endpoint_test.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/http_client.h"
#include "shell/api_server.h"
#include "shell/fake_backend.h"
#include "shell/studio_backend.h"

namespace reelwright::shell {
namespace {

// A stand-in endpoint on loopback that answers /v1/models with a chosen status and records what
// it was asked.
class FakeEndpoint {
public:
    explicit FakeEndpoint(int status) : status_(status) {
        server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            paths_.push_back(req.path);
            auths_.push_back(req.has_header("Authorization") ? req.get_header_value("Authorization") : "<none>");
            res.status = status_;
            res.set_content(R"({"data":[]})", "application/json");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    // stop() must come first: listen_after_bind returns only after the server stops, so join would
    // otherwise wait forever.
    ~FakeEndpoint() {
        server_.stop();
        thread_.join();
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }
    // Returns a copy taken under the lock, so the caller reads it while server threads may still
    // append.
    std::vector<std::string> paths() {
        std::lock_guard lock(mutex_);
        return paths_;
    }
    std::vector<std::string> auths() {
        std::lock_guard lock(mutex_);
        return auths_;
    }

private:
    int status_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> paths_, auths_;
};

// A loopback port with nothing listening: bound, then released.
int closedPort() {
    httplib::Server probe;
    int port = probe.bind_to_any_port("127.0.0.1");
    probe.stop();
    return port;
}

// Each case pairs a status with a path suffix and a key. "///" and "/" are stripped so the request
// path is /v1/models. An empty key sends no header. " spaced" is sent untrimmed, giving two spaces
// after "Bearer". The status is reported as is, 401 and 503 included.
TEST(EndpointTest, AsksModelsWithTrailingSlashesRemovedAndReportsTheStatus) {
    auto http = platform::makeCurlHttpClient();
    struct Case {
        int status;
        std::string suffix;
        std::string key;
        std::string auth;
    };
    for (const Case& c : std::vector<Case>{{200, "///", "", "<none>"},
                                           {401, "", "sk-typed", "Bearer sk-typed"},
                                           {503, "/", " spaced", "Bearer  spaced"}}) {
        // A fresh endpoint for each case, so paths and auths hold exactly this call's one request.
        FakeEndpoint endpoint(c.status);
        Json body = {{"baseUrl", endpoint.base() + c.suffix}};
        // The apiKey member is left out entirely when the case's key is empty.
        if (!c.key.empty()) body["apiKey"] = c.key;
        EXPECT_EQ(testCustomEndpoint(*http, body), (Json{{"status", c.status}}));
        EXPECT_EQ(endpoint.paths(), std::vector<std::string>{"/v1/models"});
        EXPECT_EQ(endpoint.auths(), std::vector<std::string>{c.auth});
    }
}

TEST(EndpointTest, NoAnswerGivesNullStatus) {
    auto http = platform::makeCurlHttpClient();
    const std::string port = std::to_string(closedPort());
    // Letter case of the scheme is no reason to refuse.
    for (const std::string& url : {"http://127.0.0.1:" + port + "/v1", "HTTP://127.0.0.1:" + port + "/v1"}) {
        // With a 2000 ms limit, both spellings of the scheme get through the input checks and
        // yield a null status.
        EXPECT_EQ(testCustomEndpoint(*http, {{"baseUrl", url}, {"apiKey", "k"}}, 2000), (Json{{"status", nullptr}}))
            << url;
    }
}

TEST(EndpointTest, RefusesMalformedRequests) {
    auto http = platform::makeCurlHttpClient();
    // A missing baseUrl, a non-text baseUrl and a body that is an array all throw BadRequest.
    EXPECT_THROW(testCustomEndpoint(*http, Json::object()), BadRequest);
    EXPECT_THROW(testCustomEndpoint(*http, {{"baseUrl", 5}}), BadRequest);
    EXPECT_THROW(testCustomEndpoint(*http, Json::array()), BadRequest);
}

// A server that takes the connection and the request, and never answers until it is destroyed.
class SilentListener {
public:
    // After binding loopback port 0, the kernel-chosen port is read back with getsockname. The
    // thread polls in 50 ms steps so it sees stop_ soon after it is set.
    SilentListener() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listener_, 8);
        socklen_t size = sizeof addr;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &size);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd p{listener_, POLLIN, 0};
                if (::poll(&p, 1, 50) <= 0) continue;
                // Only one connection is handled at a time: the next accept waits until this
                // request head is complete or the read ends.
                int connection = ::accept(listener_, nullptr, nullptr);
                if (connection < 0) continue;
                std::string head;
                char buffer[4096];
                // Reads until the blank line that ends the request head. A closed or failed read
                // breaks out early, and the partial head is still recorded.
                while (!stop_ && head.find("\r\n\r\n") == std::string::npos) {
                    pollfd c{connection, POLLIN, 0};
                    if (::poll(&c, 1, 50) <= 0) continue;
                    ssize_t got = ::read(connection, buffer, sizeof buffer);
                    if (got <= 0) break;
                    head.append(buffer, static_cast<std::size_t>(got));
                }
                // heads_ is shared with heads() on the test thread, hence the lock. held_ is read
                // again only in the destructor, after join.
                std::lock_guard lock(mutex_);
                heads_.push_back(head);
                held_.push_back(connection);  // open, unanswered
            }
        });
    }
    // Sets stop_, then joins the thread, which leaves within one poll step, and only then closes
    // the held connections and the listener.
    ~SilentListener() {
        stop_ = true;
        thread_.join();
        for (int fd : held_) ::close(fd);
        ::close(listener_);
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }
    std::vector<std::string> heads() {
        std::lock_guard lock(mutex_);
        return heads_;
    }

private:
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> heads_;
    std::vector<int> held_;
};

// A studio ApiServer on a free port over a FakeBackend, started before each test and stopped after
// it.
class EndpointCalls : public ::testing::Test {
protected:
    void SetUp() override { server.start(); }
    void TearDown() override { server.stop(); }

    testing::FakeBackend backend;
    ApiServer server{backend, {.port = 0, .token = "secret-token", .resources = {}, .eventKeepAliveMs = 15000}};
};

TEST_F(EndpointCalls, TestAndListModelsGiveUpOnAnEndpointThatAcceptsAndNeverAnswers) {
    SilentListener silent;
    httplib::Client studio("127.0.0.1", server.port());
    // A 60 second read timeout on the studio client, so that the studio's own endpoint limit, not
    // this client, ends each wait.
    studio.set_read_timeout(60, 0);
    const Json body = {{"baseUrl", silent.base()}, {"apiKey", "sk-x"}};
    const httplib::Headers auth = {{"Authorization", "Bearer secret-token"}};

    auto tested = studio.Post("/api/endpoints/test", auth, body.dump(), "application/json");
    ASSERT_TRUE(tested);
    EXPECT_EQ(tested->status, 200);
    // A connection that is accepted but never answered gives the same null status as a closed
    // port.
    EXPECT_EQ(Json::parse(tested->body), (Json{{"status", nullptr}}));
    auto listed = studio.Post("/api/endpoints/models", auth, body.dump(), "application/json");
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->status, 200);
    EXPECT_EQ(Json::parse(listed->body), (Json{{"models", Json::array()}, {"error", "Could not reach that endpoint."}}));

    // Both asked, and both gave up while the endpoint still held the connection open.
    const auto heads = silent.heads();
    // Exactly two heads: each route sent one request, and each started with the expected request
    // line.
    ASSERT_EQ(heads.size(), 2u);
    for (const auto& head : heads) EXPECT_EQ(head.rfind("GET /v1/models HTTP/1.1\r\n", 0), 0u) << head;
    // The listing request built from this body carries the given limit as its timeout.
    EXPECT_EQ(endpointModelsRequest(body, ENDPOINT_TEST_LIMIT_MS).timeoutMs, ENDPOINT_TEST_LIMIT_MS);
}

// Both routes must answer 400 with the same error text for each bad input. An empty baseUrl, "///"
// (empty once trailing slashes are dropped) and a missing baseUrl give ENDPOINT_NO_BASE_URL. A
// leading space or a trailing newline is refused rather than trimmed. A non-text baseUrl gets its
// own message.
TEST_F(EndpointCalls, TheSameBadInputGetsTheSameWordsFromTestAndListModels) {
    httplib::Client studio("127.0.0.1", server.port());
    struct Case {
        Json body;
        std::string error;
    };
    const std::vector<Case> cases = {
        {{{"baseUrl", ""}}, ENDPOINT_NO_BASE_URL},
        {{{"baseUrl", "///"}}, ENDPOINT_NO_BASE_URL},
        {{{"apiKey", "k"}}, ENDPOINT_NO_BASE_URL},
        {{{"baseUrl", "ftp://127.0.0.1/v1"}}, ENDPOINT_BAD_BASE_URL},
        {{{"baseUrl", "file:///etc/passwd"}}, ENDPOINT_BAD_BASE_URL},
        {{{"baseUrl", "localhost:11434/v1"}}, ENDPOINT_BAD_BASE_URL},
        {{{"baseUrl", "javascript:alert(1)"}}, ENDPOINT_BAD_BASE_URL},
        {{{"baseUrl", "http://"}}, ENDPOINT_BAD_BASE_URL},
        {{{"baseUrl", "http://[::1"}}, ENDPOINT_BAD_BASE_URL},
        {{{"baseUrl", "http://127.0.0.1/v 1"}}, ENDPOINT_BAD_BASE_URL},
        {{{"baseUrl", " http://127.0.0.1:1/v1"}}, ENDPOINT_BAD_BASE_URL},
        {{{"baseUrl", "http://127.0.0.1:1/v1\n"}}, ENDPOINT_BAD_BASE_URL},
        // A line break would smuggle a header of the caller's choosing into the request.
        {{{"baseUrl", "http://127.0.0.1:1/v1"}, {"apiKey", "a\r\nX-Evil: 1"}}, ENDPOINT_BAD_KEY},
        {{{"baseUrl", 5}}, "\"baseUrl\" must be text."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.dump());
        const httplib::Headers auth = {{"Authorization", "Bearer secret-token"}};
        auto tested = studio.Post("/api/endpoints/test", auth, c.body.dump(), "application/json");
        auto listed = studio.Post("/api/endpoints/models", auth, c.body.dump(), "application/json");
        ASSERT_TRUE(tested);
        ASSERT_TRUE(listed);
        EXPECT_EQ(tested->status, 400);
        EXPECT_EQ(listed->status, 400);
        // value() gives "" when "error" is missing, so an answer with no error text fails against
        // the expected words.
        EXPECT_EQ(Json::parse(tested->body).value("error", ""), c.error);
        EXPECT_EQ(Json::parse(listed->body).value("error", ""), c.error);
    }
}

// Without the token the route answers 401 and the endpoint sees no request. With it, the
// endpoint's 204 is reported. The empty apiKey sends no Authorization header at all.
TEST(EndpointTest, ServedOnTheStudioApiBehindTheToken) {
    testing::FakeBackend backend;
    ApiServer server(backend, {.port = 0, .token = "secret-token", .resources = {}, .eventKeepAliveMs = 15000});
    server.start();
    FakeEndpoint endpoint(204);
    httplib::Client client("127.0.0.1", server.port());
    const std::string body = Json{{"baseUrl", endpoint.base()}, {"apiKey", ""}}.dump();

    auto refused = client.Post("/api/endpoints/test", body, "application/json");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401);
    EXPECT_TRUE(endpoint.paths().empty());

    httplib::Headers headers = {{"Authorization", "Bearer secret-token"}};
    auto answered = client.Post("/api/endpoints/test", headers, body, "application/json");
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->status, 200);
    EXPECT_EQ(Json::parse(answered->body), (Json{{"status", 204}}));
    EXPECT_EQ(endpoint.auths(), std::vector<std::string>{"<none>"});
    // The studio's own operations and queries never saw it.
    EXPECT_TRUE(backend.operations().empty());
    EXPECT_TRUE(backend.queries().empty());
    server.stop();
}

}  // namespace
}  // namespace reelwright::shell
