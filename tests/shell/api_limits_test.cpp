// The studio API stays inert and answering whatever a page or an archive sends: media that are
// not images or videos are never served as pages, bodies are bounded, and open event streams
// leave workers for calls.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "shell/api_server.h"
#include "shell/fake_backend.h"
#include "shell/raw_socket.h"

namespace reelwright::shell {
namespace {

using testing::FakeBackend;
using testing::Socket;
using namespace std::chrono_literals;

const std::string PNG = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + "pixels";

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

// Large bodies, and every way of announcing a body that a guard might miss: another letter case,
// no length at all, a path without a token, a public path. Each is answered before a byte of the
// body is sent, and the connection then ends, so the unread body is never taken for a request.
TEST_F(ApiLimitsTest, BodiesAreRefusedBeforeAByteIsReadWhateverTheirFramingOrPath) {
    struct Case {
        std::string head;
        std::string answer;
        std::string message = {};
    };
    const std::string bearer = "Authorization: Bearer tok\r\n";
    const std::string tooLarge = "{\"error\":\"The request is larger than 128 MB.\"}";
    const std::string noBody = "{\"error\":\"This address takes no request body.\"}";
    const Case cases[] = {
        {"POST /api/settings/apply HTTP/1.1\r\n" + bearer + "Content-Length: 134217729\r\n", "HTTP/1.1 413", tooLarge},
        {"POST /api/scenes/add HTTP/1.1\r\n" + bearer + "Content-Length: 99999999999999999999999\r\n", "HTTP/1.1 413",
         tooLarge},
        {"POST /api/photos HTTP/1.1\r\n" + bearer + "Transfer-Encoding: chunked\r\n", "HTTP/1.1 411"},
        {"POST /api/scenes/add HTTP/1.1\r\n" + bearer + "Transfer-Encoding: Chunked\r\n", "HTTP/1.1 411"},
        {"POST /api/scenes/add HTTP/1.1\r\n" + bearer + "transfer-encoding: CHUNKED\r\n", "HTTP/1.1 411"},
        {"POST /api/scenes/add HTTP/1.1\r\n" + bearer + "Transfer-Encoding: gzip, chunked\r\n", "HTTP/1.1 411"},
        {"POST /api/scenes/add HTTP/1.1\r\n" + bearer, "HTTP/1.1 411"},
        {"PUT /api/settings/apply HTTP/1.1\r\n" + bearer, "HTTP/1.1 411"},
        {"POST /api/scenes/add HTTP/1.1\r\nContent-Length: 100000000\r\n", "HTTP/1.1 401"},
        {"POST /api/import HTTP/1.1\r\nTransfer-Encoding: chunked\r\n", "HTTP/1.1 401"},
        {"POST /nowhere HTTP/1.1\r\nContent-Length: 100000000\r\n", "HTTP/1.1 413", noBody},
        {"POST /nowhere HTTP/1.1\r\nTransfer-Encoding: Chunked\r\n", "HTTP/1.1 413"},
        {"POST /nowhere HTTP/1.1\r\n", "HTTP/1.1 413"},
        {"POST / HTTP/1.1\r\nContent-Length: 5\r\n", "HTTP/1.1 413"},
        {"GET /assets/app.js HTTP/1.1\r\nContent-Length: 100000000\r\n", "HTTP/1.1 413"},
    };
    for (const auto& c : cases) {
        Socket socket(server.port());
        ASSERT_TRUE(socket.send(c.head + "Host: " + host() + "\r\nContent-Type: application/json\r\n\r\n"));
        EXPECT_TRUE(socket.readToClose()) << "the connection stayed open after the answer\n" << c.head;
        EXPECT_EQ(socket.received().rfind(c.answer, 0), 0u) << c.head << "\n" << socket.received();
        EXPECT_NE(socket.received().find(c.message), std::string::npos) << socket.received();
    }
    EXPECT_TRUE(backend.operations().empty());
    EXPECT_TRUE(backend.imports().empty());
    // A page still loads, and a call with its length still arrives, on a connection used twice.
    Socket socket(server.port());
    const std::string body = Json{{"instruction", "x"}}.dump();
    ASSERT_TRUE(socket.send("GET /nowhere HTTP/1.1\r\nHost: " + host() + "\r\n\r\nPOST /api/scenes/add HTTP/1.1\r\nHost: " +
                            host() + "\r\n" + bearer + "Content-Length: " + std::to_string(body.size()) +
                            "\r\nConnection: close\r\n\r\n" + body));
    EXPECT_TRUE(socket.readToClose());
    EXPECT_EQ(socket.received().rfind("HTTP/1.1 404", 0), 0u) << socket.received();
    EXPECT_NE(socket.received().find("HTTP/1.1 200"), std::string::npos) << socket.received();
    EXPECT_EQ(backend.operations().size(), 1u);
}

// Bodies are held in memory two of the largest at a time: the others are refused at once with a
// reason, and the two held end as usual when their senders stop.
TEST_F(ApiLimitsTest, LargeBodiesSentSideBySideAreHeldTwoAtATime) {
    constexpr std::size_t kSenders = 8;
    std::vector<std::unique_ptr<Socket>> senders;
    for (std::size_t i = 0; i < kSenders; ++i) {
        senders.push_back(std::make_unique<Socket>(server.port()));
        ASSERT_TRUE(senders.back()->send("POST /api/scenes/add HTTP/1.1\r\nHost: " + host() +
                                         "\r\nAuthorization: Bearer tok\r\nContent-Length: 134217728\r\n\r\n{"));
    }
    std::vector<bool> refused(kSenders, false);
    std::size_t refusals = 0;
    for (auto end = std::chrono::steady_clock::now() + 60s; refusals < kSenders - 2 && std::chrono::steady_clock::now() < end;) {
        for (std::size_t i = 0; i < kSenders; ++i) {
            if (refused[i] || !senders[i]->readable(20ms)) continue;
            senders[i]->readToClose();
            EXPECT_EQ(senders[i]->received().rfind("HTTP/1.1 503", 0), 0u) << senders[i]->received();
            EXPECT_NE(senders[i]->received().find("The studio is receiving other large requests; try again in a moment."),
                      std::string::npos);
            refused[i] = true;
            ++refusals;
        }
    }
    EXPECT_EQ(refusals, kSenders - 2);
    for (std::size_t i = 0; i < kSenders; ++i) {
        if (refused[i]) continue;
        senders[i]->finishSending();
        senders[i]->readToClose();
        EXPECT_EQ(senders[i]->received().rfind("HTTP/1.1 4", 0), 0u) << senders[i]->received();
    }
    EXPECT_TRUE(backend.operations().empty());
    // The room is back once they ended.
    auto res = client().Post("/api/scenes/add", {{"Authorization", "Bearer tok"}}, Json{{"instruction", "x"}}.dump(),
                             "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
}

// Slow or silent clients wait without a worker: the token holder's calls are answered while
// more clients than there are workers trickle their heads a byte at a time.
TEST_F(ApiLimitsTest, ClientsSendingTheirHeadsSlowlyLeaveTheApiAnswering) {
    constexpr int kSlow = 200;  // more than the workers the server ever starts (160)
    std::vector<std::unique_ptr<Socket>> slow;
    for (int i = 0; i < kSlow; ++i) {
        slow.push_back(std::make_unique<Socket>(server.port()));
        ASSERT_TRUE(slow.back()->send("G"));
    }
    std::atomic<bool> done{false};
    std::atomic<int> trickled{0};
    std::thread trickle([&] {
        const std::string head = "ET / HTTP/1.1\r\nX-Padding: ";
        for (std::size_t next = 0; !done; ++next) {
            const char byte = next < head.size() ? head[next] : 'a';
            for (auto& socket : slow) socket->send(std::string(1, byte));
            ++trickled;
            for (int i = 0; i < 20 && !done; ++i) std::this_thread::sleep_for(50ms);
        }
    });
    httplib::Client c("127.0.0.1", server.port());
    c.set_connection_timeout(20, 0);
    c.set_read_timeout(20, 0);
    int answered = 0;
    for (int i = 0; i < 9; ++i) {
        auto res = c.Get("/api/snapshot", {{"Authorization", "Bearer tok"}});
        if (!res) break;
        answered += res->status == 200;
    }
    done = true;
    trickle.join();
    EXPECT_EQ(answered, 9) << "calls answered while " << kSlow << " clients trickled their heads";
}

TEST_F(ApiLimitsTest, DownloadsLeaveUncompressedWhateverTheClientAccepts) {
    auto c = client();
    for (const char* accepts : {"gzip, deflate, br, zstd", "br", "gzip"}) {
        httplib::Headers headers = bearerHeader();
        headers.emplace("Accept-Encoding", accepts);
        for (const char* path : {"/download/show/7", "/download/library"}) {
            auto res = c.Get(path, headers);
            ASSERT_TRUE(res) << path;
            EXPECT_EQ(res->status, 200) << path;
            EXPECT_FALSE(res->has_header("Content-Encoding")) << path << " " << accepts;
            EXPECT_FALSE(res->body.empty()) << path;
        }
    }
}

// A reader that stops taking the answer for a while (the window's save dialog left open) still
// gets the whole download: the server waits well beyond a few seconds before giving up on it.
TEST_F(ApiLimitsTest, ADownloadWhoseReaderPausesArrivesWhole) {
    Socket socket(server.port());
    ASSERT_TRUE(socket.send("GET /download/show/large HTTP/1.1\r\nHost: " + host() + "\r\nAuthorization: Bearer tok\r\nConnection: close\r\n\r\n"));
    socket.readUntil("\r\n\r\n");
    std::this_thread::sleep_for(8s);
    ASSERT_TRUE(socket.readToClose());
    const std::string& answer = socket.received();
    ASSERT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer.substr(0, 200);
    // The chunked body, joined again.
    std::string body;
    for (std::size_t pos = answer.find("\r\n\r\n") + 4;;) {
        const auto lineEnd = answer.find("\r\n", pos);
        ASSERT_NE(lineEnd, std::string::npos) << "the answer was cut at byte " << pos;
        const std::size_t size = std::stoul(answer.substr(pos, lineEnd - pos), nullptr, 16);
        if (size == 0) break;
        ASSERT_LE(lineEnd + 2 + size, answer.size()) << "the answer was cut in a chunk";
        body.append(answer, lineEnd + 2, size);
        pos = lineEnd + 2 + size + 2;
    }
    EXPECT_EQ(body.size(), FakeBackend::LARGE_DOWNLOAD_MB * 1024u * 1024u + 2);
    EXPECT_EQ(body.front(), '"');
    EXPECT_EQ(body.back(), '"');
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
