#include "shell/api_endpoint_test.h"

#include <gtest/gtest.h>
#include <httplib.h>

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
    ~FakeEndpoint() {
        server_.stop();
        thread_.join();
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }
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
        FakeEndpoint endpoint(c.status);
        Json body = {{"baseUrl", endpoint.base() + c.suffix}};
        if (!c.key.empty()) body["apiKey"] = c.key;
        EXPECT_EQ(testCustomEndpoint(*http, body), (Json{{"status", c.status}}));
        EXPECT_EQ(endpoint.paths(), std::vector<std::string>{"/v1/models"});
        EXPECT_EQ(endpoint.auths(), std::vector<std::string>{c.auth});
    }
}

TEST(EndpointTest, NoAnswerGivesNullStatus) {
    auto http = platform::makeCurlHttpClient();
    const std::string closed = "http://127.0.0.1:" + std::to_string(closedPort()) + "/v1";
    for (const std::string& url : {closed, std::string("ftp://127.0.0.1/v1"), std::string("localhost:11434/v1"),
                                   std::string("http://127.0.0.1/v 1")}) {
        EXPECT_EQ(testCustomEndpoint(*http, {{"baseUrl", url}, {"apiKey", "k"}}, 2000), (Json{{"status", nullptr}}))
            << url;
    }
}

TEST(EndpointTest, RefusesMalformedRequests) {
    auto http = platform::makeCurlHttpClient();
    EXPECT_THROW(testCustomEndpoint(*http, Json::object()), BadRequest);
    EXPECT_THROW(testCustomEndpoint(*http, {{"baseUrl", 5}}), BadRequest);
    EXPECT_THROW(testCustomEndpoint(*http, Json::array()), BadRequest);
    // A line break would smuggle a header of the caller's choosing into the request.
    EXPECT_THROW(testCustomEndpoint(*http, {{"baseUrl", "http://127.0.0.1:1/v1"}, {"apiKey", "a\r\nX-Evil: 1"}}),
                 BadRequest);
}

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
