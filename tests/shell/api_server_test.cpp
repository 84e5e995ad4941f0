#include "shell/api_server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include "fakes/temp_dir.h"
#include "shell/fake_backend.h"

namespace reelwright::shell {
namespace {

using testing::FakeBackend;
using testing::TempDir;

// A resource table made the way the build makes it, from files on disk.
struct FixtureTable {
    std::vector<CollectedResource> collected;
    std::vector<EmbeddedResource> entries;
    ResourceTable table() const { return {entries.data(), entries.size()}; }
};

FixtureTable makeTable(const std::map<std::string, std::string>& files) {
    TempDir dir;
    for (const auto& [path, bytes] : files) {
        auto file = dir.path() / path;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << bytes;
    }
    FixtureTable t;
    t.collected = collectResources(dir.path());
    for (const auto& r : t.collected) {
        t.entries.push_back({r.path.c_str(), r.mediaType.c_str(),
                             reinterpret_cast<const unsigned char*>(r.compressed.data()), r.compressed.size(),
                             r.originalSize});
    }
    return t;
}

// The exact bytes of an answer, head included.
std::string rawGet(int port, const std::string& request) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string out;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        ::send(fd, request.data(), request.size(), 0);
        char buf[4096];
        for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

const std::string kIndex = "<!doctype html><html><body><div id=\"root\"></div></body></html>";
const std::string kScript = std::string(5000, 'x') + "console.log('studio');";

class ApiServerTest : public ::testing::Test {
protected:
    ApiServerTest()
        : fixture(makeTable({{"index.html", kIndex}, {"assets/js/main-abc.js", kScript}})),
          server(backend, {.port = 0, .token = "secret-token", .resources = fixture.table(), .eventKeepAliveMs = 200}) {
        server.start();
    }

    httplib::Client client() {
        httplib::Client c("127.0.0.1", server.port());
        c.set_read_timeout(10, 0);
        return c;
    }
    httplib::Headers bearer() { return {{"Authorization", "Bearer secret-token"}}; }
    httplib::Headers cookie() { return {{"Cookie", "other=1; " + server.cookieName() + "=secret-token"}}; }

    FakeBackend backend;
    FixtureTable fixture;
    ApiServer server;
};

TEST_F(ApiServerTest, RefusesEveryHostButTheServedLoopbackAddress) {
    const std::string port = std::to_string(server.port());
    struct Case {
        std::string host;
        int status;
    };
    for (const auto& c : std::vector<Case>{{"127.0.0.1:" + port, 200},
                                           {"localhost:" + port, 403},
                                           {"evil.example:" + port, 403},
                                           {"127.0.0.1", 403},
                                           {"127.0.0.1:1" + port, 403}}) {
        auto headers = bearer();
        headers.emplace("Host", c.host);
        auto res = client().Get("/api/snapshot", headers);
        ASSERT_TRUE(res) << c.host;
        EXPECT_EQ(res->status, c.status) << c.host;
        // Refused before any resource is looked at: the document is not served to a foreign name.
        auto page = client().Get("/index.html", {{"Host", c.host}});
        EXPECT_EQ(page->status, c.status == 200 ? 200 : 403) << c.host;
    }
}

TEST_F(ApiServerTest, CallsNeedTheBearerTokenAndTheCookieIsNotEnough) {
    struct Case {
        httplib::Headers headers;
        int status;
    };
    for (const auto& c : std::vector<Case>{{{}, 401},
                                           {{{"Authorization", "Bearer wrong-token!"}}, 401},
                                           {{{"Authorization", "Bearer secret-tokenx"}}, 401},
                                           {{{"Authorization", "secret-token"}}, 401},
                                           {cookie(), 401},
                                           {bearer(), 200}}) {
        auto res = client().Get("/api/snapshot", c.headers);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        if (c.status == 401) {
            EXPECT_EQ(Json::parse(res->body)["error"], "Missing or invalid token");
        } else {
            EXPECT_EQ(Json::parse(res->body)["viewState"], "IDLE");
            EXPECT_EQ(res->get_header_value("Cache-Control"), "no-store");
        }
    }
    auto post = client().Post("/api/view", cookie(), R"({"action":"archives"})", "application/json");
    EXPECT_EQ(post->status, 401);
    EXPECT_TRUE(backend.operations().empty());
}

TEST_F(ApiServerTest, RefusesOtherOriginsAndCrossSiteRequestsWithoutCorsHeaders) {
    struct Case {
        httplib::Headers extra;
        int status;
    };
    const std::string origin = server.origin();
    for (const auto& c : std::vector<Case>{{{{"Origin", "http://evil.example"}}, 403},
                                           {{{"Origin", "http://127.0.0.1:1"}}, 403},
                                           {{{"Origin", "null"}}, 403},
                                           {{{"Sec-Fetch-Site", "cross-site"}}, 403},
                                           {{{"Sec-Fetch-Site", "same-site"}}, 403},
                                           {{{"Origin", origin}, {"Sec-Fetch-Site", "same-origin"}}, 200}}) {
        auto headers = bearer();
        headers.insert(c.extra.begin(), c.extra.end());
        auto res = client().Post("/api/view", headers, R"({"action":"studio"})", "application/json");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        EXPECT_FALSE(res->has_header("Access-Control-Allow-Origin"));
    }
    EXPECT_EQ(backend.operations().size(), 1u);
    auto preflight = client().Options("/api/view", {{"Origin", "http://evil.example"},
                                                    {"Access-Control-Request-Method", "POST"}});
    EXPECT_EQ(preflight->status, 403);
    EXPECT_FALSE(preflight->has_header("Access-Control-Allow-Origin"));
}

TEST_F(ApiServerTest, TheLaunchAddressSetsAStrictHttpOnlyCookieAndServesTheDocument) {
    auto res = client().Get("/?token=secret-token");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, kIndex);
    EXPECT_EQ(res->get_header_value("Set-Cookie"),
              server.cookieName() + "=secret-token; Path=/; HttpOnly; SameSite=Strict");
    EXPECT_EQ(server.launchUrl(), server.origin() + "/?token=secret-token");

    auto wrong = client().Get("/?token=guess");
    EXPECT_EQ(wrong->status, 401);
    EXPECT_FALSE(wrong->has_header("Set-Cookie"));
    // A reload after the page dropped the token from its address gets it back through the cookie.
    auto reload = client().Get("/", cookie());
    EXPECT_EQ(reload->status, 302);
    EXPECT_EQ(reload->get_header_value("Location"), "/?token=secret-token");
    EXPECT_EQ(client().Get("/")->status, 401);
}

TEST_F(ApiServerTest, ServesResourcesByExactPathCompressedOrPlain) {
    auto c = client();
    c.set_decompress(false);
    auto br = c.Get("/assets/js/main-abc.js", {{"Accept-Encoding", "gzip, br"}});
    ASSERT_TRUE(br);
    EXPECT_EQ(br->status, 200);
    EXPECT_EQ(br->get_header_value("Content-Encoding"), "br");
    EXPECT_EQ(br->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
    EXPECT_LT(br->body.size(), kScript.size());
    EXPECT_TRUE(brotliDecompress(br->body, kScript.size()) == kScript);
    EXPECT_EQ(br->get_header_value("Cache-Control"), "public, max-age=31536000, immutable");

    for (std::string accept : {"identity", "br;q=0, identity", "brx"}) {
        auto plain = c.Get("/assets/js/main-abc.js", {{"Accept-Encoding", accept}});
        EXPECT_FALSE(plain->has_header("Content-Encoding")) << accept;
        EXPECT_TRUE(plain->body == kScript) << accept;
    }
    auto index = c.Get("/index.html", {{"Accept-Encoding", "identity"}});
    EXPECT_EQ(index->body, kIndex);
    EXPECT_EQ(index->get_header_value("Content-Type"), "text/html; charset=utf-8");

    for (std::string path : {"/assets/js/main-abc.js.map", "/assets/js/", "/INDEX.html", "/index.html/",
                             "/assets/../index.html"}) {
        EXPECT_EQ(c.Get(path, {{"Accept-Encoding", "identity"}})->status, 404) << path;
    }
}

TEST_F(ApiServerTest, OperationsReachTheStudioAndFailuresComeBackAsJsonErrors) {
    auto c = client();
    auto ok = c.Post("/api/scenes/add", bearer(), R"({"instruction":"@Mo slips"})", "application/json");
    EXPECT_EQ(ok->status, 200);
    EXPECT_EQ(Json::parse(ok->body), Json({{"ok", true}}));
    ASSERT_EQ(backend.operations().size(), 1u);
    EXPECT_EQ(backend.operations()[0].name, "scenes/add");
    EXPECT_EQ(backend.operations()[0].body["instruction"], "@Mo slips");

    struct Case {
        std::string path, body;
        int status;
        std::string error;
    };
    for (const auto& e : std::vector<Case>{
             {"/api/nothing", "{}", 404, "No such operation"},
             {"/api/bad", "{}", 400, "Nothing to do with that."},
             {"/api/photos", "{\"photos\": [", 400, "The request body is not JSON."},
             {"/api/scenes/add", std::string(5000, '[') + std::string(5000, ']'), 400,
              "The request body is nested more than 128 levels deep."},
             {"/api/entity/generate", "{}", 500, "The writers are on strike."},
         }) {
        auto res = c.Post(e.path, bearer(), e.body, "application/json");
        ASSERT_TRUE(res) << e.path;
        EXPECT_EQ(res->status, e.status) << e.path;
        EXPECT_EQ(Json::parse(res->body)["error"], e.error) << e.path;
    }
    // An archive goes to the studio as the file's own bytes, whatever they are; only with the token.
    std::string archive = "[{\"id\": 5}, " + std::string(3'000'000, ' ') + "\xff not even JSON";
    auto imported = c.Post("/api/import", bearer(), archive, "application/octet-stream");
    ASSERT_TRUE(imported);
    EXPECT_EQ(imported->status, 200);
    auto refused = client().Post("/api/import", "[]", "application/octet-stream");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401);
    ASSERT_EQ(backend.imports().size(), 1u);
    EXPECT_TRUE(backend.imports()[0] == archive) << "the body arrives byte for byte";
    auto routes = c.Post("/api/routes", bearer(), R"({"settings":{"apiKey":"k"}})", "application/json");
    EXPECT_EQ(Json::parse(routes->body)["query"], "routes");
    EXPECT_EQ(Json::parse(routes->body)["echo"]["settings"]["apiKey"], "k");
    auto normalised = c.Post("/api/runtime/normalise", bearer(), R"({"baseUrl":"h:1"})", "application/json");
    EXPECT_EQ(Json::parse(normalised->body)["query"], "runtime/normalise");
    EXPECT_EQ(Json::parse(normalised->body)["echo"]["baseUrl"], "h:1");
    // The rule tables are read with a plain GET, and only with the token.
    auto vocabulary = c.Get("/api/vocabulary", bearer());
    ASSERT_EQ(vocabulary->status, 200);
    EXPECT_EQ(Json::parse(vocabulary->body)["query"], "vocabulary");
    EXPECT_EQ(c.Get("/api/vocabulary")->status, 401);
    auto shown = c.Get("/api/shows/show%201", bearer());
    EXPECT_EQ(Json::parse(shown->body)["showTitle"], "Pilot");
    EXPECT_EQ(c.Get("/api/shows/nope", bearer())->status, 404);
}

TEST_F(ApiServerTest, MediaAnswersWithTheCookieIsCacheableAndHonoursRanges) {
    const std::string webm = std::string("\x1a\x45\xdf\xa3") + "456789";
    backend.addMedia("abc123", {"video/webm", webm});
    auto c = client();
    EXPECT_EQ(c.Get("/media/abc123")->status, 401);
    auto res = c.Get("/media/abc123", cookie());
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, webm);
    EXPECT_EQ(res->get_header_value("Content-Type"), "video/webm");
    EXPECT_EQ(res->get_header_value("Cache-Control"), "public, max-age=31536000, immutable");

    auto headers = cookie();
    headers.emplace("Range", "bytes=2-5");
    auto part = c.Get("/media/abc123", headers);
    EXPECT_EQ(part->status, 206);
    EXPECT_EQ(part->body, webm.substr(2, 4));

    auto again = cookie();
    again.emplace("If-None-Match", res->get_header_value("ETag"));
    EXPECT_EQ(c.Get("/media/abc123", again)->status, 304);
    EXPECT_EQ(c.Get("/media/missing", cookie())->status, 404);
}

TEST_F(ApiServerTest, DownloadsStreamWithACleanedAttachmentName) {
    auto c = client();
    EXPECT_EQ(c.Get("/download/show/7")->status, 401);
    auto res = c.Get("/download/show/7", cookie());
    ASSERT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "{\"id\":\"7\"}");
    // Read raw: httplib's client percent-decodes header values.
    auto raw = rawGet(server.port(), "GET /download/show/7 HTTP/1.1\r\nHost: 127.0.0.1:" +
                                         std::to_string(server.port()) + "\r\nCookie: " + server.cookieName() +
                                         "=secret-token\r\nConnection: close\r\n\r\n");
    EXPECT_NE(raw.find("\r\nContent-Disposition: attachment; filename=\"My Show_ _Pilot___.._x.json\"; "
                       "filename*=UTF-8''My%20Show_%20_Pilot___.._x.json\r\n"),
              std::string::npos)
        << raw;
    EXPECT_EQ(c.Get("/download/library", cookie())->body, "[0][1][2]");
    EXPECT_EQ(c.Get("/download/show/8", cookie())->status, 404);
}

TEST(CleanFileName, KeepsNamesSafeForHeadersAndFolders) {
    struct Case {
        std::string in, out;
    };
    for (const auto& c : std::vector<Case>{{"Pilot.json", "Pilot.json"},
                                           {"../../etc/passwd", "_.._etc_passwd"},
                                           {"a\r\nSet-Cookie: x", "a__Set-Cookie_ x"},
                                           {"...", "download"},
                                           {"", "download"},
                                           {"Ça va \"ok\".html", "Ça va _ok_.html"},
                                           {std::string(300, 'a'), std::string(200, 'a')}}) {
        EXPECT_EQ(cleanFileName(c.in), c.out) << c.in;
    }
}

// Reads an event stream until stop() says enough; gives the frames seen.
std::vector<std::string> readEvents(ApiServerTest* t, httplib::Client& c, const httplib::Headers& headers,
                                    const std::function<bool(const std::vector<std::string>&)>& enough,
                                    bool* completed = nullptr) {
    std::string buffer;
    std::vector<std::string> frames;
    auto res = c.Get("/api/events", headers, [&](const char* data, size_t len) {
        buffer.append(data, len);
        for (auto end = buffer.find("\n\n"); end != std::string::npos; end = buffer.find("\n\n")) {
            std::string frame = buffer.substr(0, end);
            buffer.erase(0, end + 2);
            if (frame.rfind(":", 0) != 0) frames.push_back(frame);
        }
        return !enough(frames);
    });
    (void)t;
    if (completed) *completed = res && res->status == 200;
    return frames;
}

TEST_F(ApiServerTest, EventsSendTheSnapshotAtConnectThenNewerSnapshotsAndAlertsInOrder) {
    auto c = client();
    std::atomic<bool> connected = false;
    auto reader = std::async(std::launch::async, [&] {
        return readEvents(this, c, cookie(), [&](const std::vector<std::string>& frames) {
            if (!frames.empty()) connected = true;
            return frames.size() >= 3;
        });
    });
    while (!connected) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    using K = StudioEvent::Kind;
    backend.publish({K::Snapshot, 1, R"({"version":1,"stale":true})"});  // already sent at connect
    backend.publish({K::Alert, 0, R"({"message":"Batch processing complete!"})"});
    backend.publish({K::Snapshot, 2, R"({"version":2,"viewState":"LIBRARY"})"});
    auto frames = reader.get();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0], "event: snapshot\ndata: {\"version\":1,\"viewState\":\"IDLE\"}");
    EXPECT_EQ(frames[1], "event: alert\ndata: {\"message\":\"Batch processing complete!\"}");
    EXPECT_EQ(frames[2], "event: snapshot\ndata: {\"version\":2,\"viewState\":\"LIBRARY\"}");
}

TEST_F(ApiServerTest, EventsNeedTheTokenAndEndWhenTheClientOrTheServerGoes) {
    EXPECT_EQ(client().Get("/api/events")->status, 401);
    {
        auto c = client();
        readEvents(this, c, bearer(), [](const auto& frames) { return !frames.empty(); });
    }
    // The stream notices the closed client at its next keep-alive and drops its subscription.
    for (int i = 0; i < 500 && backend.listenerCount() > 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(backend.listenerCount(), 0u);

    auto c = client();
    std::atomic<bool> connected = false;
    bool completed = false;
    auto reader = std::async(std::launch::async, [&] {
        return readEvents(
            this, c, cookie(),
            [&](const auto& frames) {
                connected = !frames.empty();
                return false;
            },
            &completed);
    });
    while (!connected) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    server.stop();
    EXPECT_EQ(reader.get().size(), 1u);  // ended by the server, not by the reader
}

}  // namespace
}  // namespace reelwright::shell
