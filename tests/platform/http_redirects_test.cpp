// Keys never ride a redirect to another origin; media downloads follow redirects without them;
// bodies are bounded.
#include <gtest/gtest.h>
#include <httplib.h>

#include <mutex>
#include <thread>

#include "platform/http_client.h"

namespace reelwright::platform {
namespace {

// A loopback server that records what reaches it.
class Peer {
public:
    Peer() {
        // Recorded before routing, so a request is on the list before its answer leaves: the
        // logger runs after the answer is written and would race the client's return.
        server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
            std::lock_guard lock(mutex_);
            seen_.push_back(req);
            return httplib::Server::HandlerResponse::Unhandled;
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~Peer() {
        server_.stop();
        thread_.join();
    }
    httplib::Server& server() { return server_; }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    std::vector<httplib::Request> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<httplib::Request> seen_;
};

HttpRequest keyed(const std::string& url, Redirects redirects, std::string method = "GET") {
    HttpRequest request;
    request.method = std::move(method);
    request.url = url;
    request.headers = {{"x-goog-api-key", "g-secret"}, {"x-api-key", "a-secret"}, {"Authorization", "Bearer b-secret"}};
    request.redirects = redirects;
    if (request.method == "POST") request.body = "{\"a\":1}";
    return request;
}

TEST(HttpRedirects, AKeyedCallAnswersACrossOriginRedirectWithoutFollowingIt) {
    Peer first, second;
    second.server().Get("/land", [](const httplib::Request&, httplib::Response& res) { res.set_content("landed", "text/plain"); });
    for (int status : {301, 302, 303, 307, 308}) {
        first.server().Get("/hop" + std::to_string(status), [&, status](const httplib::Request&, httplib::Response& res) {
            res.status = status;
            res.set_header("Location", second.url("/land"));
        });
        auto response = makeCurlHttpClient()->send(keyed(first.url("/hop" + std::to_string(status)), Redirects::SameOrigin));
        EXPECT_EQ(response.status, status);
        EXPECT_EQ(response.header("Location"), second.url("/land"));
    }
    EXPECT_TRUE(second.seen().empty()) << "a keyed call reached the second host";
}

TEST(HttpRedirects, ASameOriginRedirectIsFollowedWithTheHeaders) {
    Peer peer;
    peer.server().Post("/hop", [&](const httplib::Request&, httplib::Response& res) {
        res.status = 307;
        res.set_header("Location", "/land");
    });
    peer.server().Post("/land", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content("post:" + req.body + ":" + req.get_header_value("x-api-key"), "text/plain");
    });
    auto response = makeCurlHttpClient()->send(keyed(peer.url("/hop"), Redirects::SameOrigin, "POST"));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "post:{\"a\":1}:a-secret");
}

TEST(HttpRedirects, ADownloadFollowsAnyRedirectButCarriesNoHeaderToTheOtherHost) {
    Peer first, second;
    first.server().Get("/clip", [&](const httplib::Request&, httplib::Response& res) {
        res.status = 307;
        res.set_header("Location", second.url("/bucket/clip.mp4"));
    });
    second.server().Get("/bucket/clip.mp4", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("clip bytes", "video/mp4");
    });
    auto response = makeCurlHttpClient()->send(keyed(first.url("/clip"), Redirects::Any));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "clip bytes");
    ASSERT_EQ(first.seen().size(), 1u);
    EXPECT_EQ(first.seen()[0].get_header_value("x-api-key"), "a-secret");
    ASSERT_EQ(second.seen().size(), 1u);
    for (const char* name : {"x-goog-api-key", "x-api-key", "Authorization"}) {
        EXPECT_FALSE(second.seen()[0].has_header(name)) << name << " reached the second host";
    }
}

TEST(HttpRedirects, ASeeOtherTurnsAPostIntoAGetWithoutBody) {
    Peer peer;
    peer.server().Post("/submit", [](const httplib::Request&, httplib::Response& res) {
        res.status = 303;
        res.set_header("Location", "/result");
    });
    peer.server().Get("/result", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content("get:" + req.body, "text/plain");
    });
    auto response = makeCurlHttpClient()->send(keyed(peer.url("/submit"), Redirects::SameOrigin, "POST"));
    EXPECT_EQ(response.body, "get:");
}

TEST(HttpRedirects, AnEndlessRedirectEndsWithATransportError) {
    Peer peer;
    peer.server().Get("/loop", [](const httplib::Request&, httplib::Response& res) {
        res.status = 302;
        res.set_header("Location", "/loop");
    });
    try {
        makeCurlHttpClient()->send(keyed(peer.url("/loop"), Redirects::SameOrigin));
        FAIL() << "no error";
    } catch (const TransportError& error) {
        EXPECT_EQ(error.kind(), TransportError::Kind::Other);
        EXPECT_NE(std::string(error.what()).find("redirected too often"), std::string::npos) << error.what();
    }
    EXPECT_EQ(peer.seen().size(), 11u);
}

TEST(HttpBodyLimit, ABodyPastTheLimitEndsTheTransferWithAClearMessage) {
    Peer peer;
    peer.server().Get("/big", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(3 * 1024 * 1024, 'x'), "application/octet-stream");
    });
    HttpRequest request;
    request.url = peer.url("/big");
    request.maxBodyBytes = 1024 * 1024;
    try {
        makeCurlHttpClient()->send(request);
        FAIL() << "no error";
    } catch (const TransportError& error) {
        EXPECT_EQ(error.kind(), TransportError::Kind::TooLarge);
        EXPECT_EQ(std::string(error.what()), "The answer from " + peer.url("") + " is larger than 1 MB.");
    }
    request.maxBodyBytes = 3 * 1024 * 1024;
    EXPECT_EQ(makeCurlHttpClient()->send(request).body.size(), 3u * 1024 * 1024);
}

}  // namespace
}  // namespace reelwright::platform
