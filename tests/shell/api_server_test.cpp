/*
 * Exercises the studio's HTTP server over loopback with a fake backend and a resource table built
 * from real files on disk. Each fixture test starts the server on port 0 with a fixed token, then
 * checks one guard or route: the Host and Origin checks, bearer tokens against the old cookie,
 * path signatures, compressed resources, operations and queries handed to the backend, media
 * ranges, downloads and the event stream. Most calls go through httplib clients; rawGet reads the
 * exact bytes where the client would rewrite headers. The fake backend records operations, imports
 * and listeners, so tests can assert that refused requests reached nothing.
 */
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
#include "shell/url_signature.h"

namespace reelwright::shell {
namespace {

using testing::FakeBackend;
using testing::TempDir;

// A resource table made the way the build makes it, from files on disk.
struct FixtureTable {
    // Owns the strings and compressed bytes that entries point into, so it must outlive the table
    // and must not be modified while the server reads it.
    std::vector<CollectedResource> collected;
    // Each entry borrows pointers from the matching collected item rather than copying the data.
    std::vector<EmbeddedResource> entries;
    ResourceTable table() const { return {entries.data(), entries.size()}; }
};

// Writes the given files into a temporary directory and collects them the way the build does;
// entries take everything from collected, not from the directory, so the table stays usable after
// dir is gone.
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
    // One request, one connection: the request is sent in a single send, then everything is read
    // until the peer closes or recv fails, so the request must ask for Connection: close or the
    // read waits on an open connection. If connect fails the answer is empty.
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
// Long and repetitive enough that its brotli form is smaller than the plain text, which the
// compression test asserts.
const std::string kScript = std::string(5000, 'x') + "console.log('studio');";

class ApiServerTest : public ::testing::Test {
protected:
    // Members are constructed in declaration order, so fixture exists before server is built from
    // fixture.table(); moving fixture after server would hand the server a table that does not
    // exist yet.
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
    // The cookie the studio once set: any server on 127.0.0.1 would receive it, so it opens nothing.
    httplib::Headers cookie() { return {{"Cookie", "other=1; rw_token_" + std::to_string(server.port()) + "=secret-token"}}; }
    // Appends sig with "?" or "&" depending on whether the path already has a query. signedAs
    // signs a different path than the one requested, for example signedPath("/media/def456",
    // "/media/abc123"), to prove a signature opens only the path it was made for.
    static std::string signedPath(const std::string& path, const std::string& signedAs = "") {
        return path + (path.find('?') == std::string::npos ? "?" : "&") +
               "sig=" + pathSignature("secret-token", signedAs.empty() ? path : signedAs);
    }

    FakeBackend backend;
    FixtureTable fixture;
    ApiServer server;
};

// Only the exact served host and port passes: localhost, a foreign name, a missing port, and a
// port with a 1 in front (port 8080 becomes 18080) are each answered 403, for the document as well
// as for the API.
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

// A token with one extra character, a token without the Bearer scheme, and the old cookie are all
// refused with the same JSON error; a POST carrying only the cookie leaves the backend's
// operations empty.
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

// Foreign origins, the literal origin null, and cross-site or same-site fetch metadata are
// refused; only the last case, with the server's own origin and same-origin, counts, which the
// single recorded operation confirms. No answer, preflight included, carries a CORS header.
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

// Each directive is searched with a trailing semicolon, so a directive that ends the policy
// without one would fail the check.
TEST_F(ApiServerTest, TheLaunchAddressServesTheDocumentUnderAPolicyAndSetsNoCookie) {
    EXPECT_EQ(server.launchUrl(), server.origin() + "/?token=secret-token");
    // Without a token the page loads too: after a reload it finds the token it kept for its tab.
    for (const std::string path : {"/?token=secret-token", "/", "/index.html"}) {
        auto res = client().Get(path);
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 200) << path;
        EXPECT_EQ(res->body, kIndex) << path;
        EXPECT_FALSE(res->has_header("Set-Cookie")) << path;
        EXPECT_EQ(res->get_header_value("Referrer-Policy"), "no-referrer") << path;
        const auto policy = res->get_header_value("Content-Security-Policy");
        for (const std::string directive : {"default-src 'self'", "script-src 'self'", "connect-src 'self'",
                                            "img-src 'self' data: blob:", "media-src 'self'", "font-src 'self'"}) {
            EXPECT_NE(policy.find(directive + ";"), std::string::npos) << path << ": " << directive;
        }
    }
    // A token in the query that does not match is refused with 401 rather than ignored.
    auto wrong = client().Get("/?token=guess");
    EXPECT_EQ(wrong->status, 401);
}

// Each target is also requested without its query but with the cookie, which must be answered 401
// every time.
TEST_F(ApiServerTest, ASignedAddressOpensItsOwnPathOnlyAndNoCookieOpensAnything) {
    const std::string webm = std::string("\x1a\x45\xdf\xa3") + "456789";
    backend.addMedia("abc123", {"video/webm", webm});
    backend.addMedia("def456", {"video/webm", webm});
    struct Case {
        std::string target;
        int status;
    };
    const std::string showPath = "/download/show/7";
    for (const auto& c : std::vector<Case>{
             {signedPath("/media/abc123"), 200},
             {signedPath("/download/show/7"), 200},
             {signedPath("/download/library"), 200},
             // Another resource, another letter case, a signature of the token itself, two "sig"s.
             {signedPath("/media/def456", "/media/abc123"), 401},
             {signedPath("/download/library", showPath), 401},
             {"/media/abc123?sig=" + pathSignature("secret-token", "/MEDIA/abc123"), 401},
             {"/media/abc123?sig=" + pathSignature("secret-token", "/media/abc123").substr(0, 63), 401},
             {"/media/abc123?sig=secret-token", 401},
             {"/media/abc123?token=secret-token", 401},
             {signedPath("/media/abc123") + "&sig=0", 401},
             {"/media/abc123", 401},
             // A signature opens only what cannot carry a header; calls still need the bearer token.
             {signedPath("/api/snapshot"), 401},
         }) {
        auto res = client().Get(c.target);
        ASSERT_TRUE(res) << c.target;
        EXPECT_EQ(res->status, c.status) << c.target;
        auto withCookie = client().Get(c.target.substr(0, c.target.find('?')), cookie());
        EXPECT_EQ(withCookie->status, 401) << c.target;
    }
}

// Decompression is turned off so the raw brotli bytes are seen; they must decode back to exactly
// kScript.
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

    // A zero quality for br, plain identity, and an unknown coding whose name starts with br all
    // get the plain bytes.
    for (std::string accept : {"identity", "br;q=0, identity", "brx"}) {
        auto plain = c.Get("/assets/js/main-abc.js", {{"Accept-Encoding", accept}});
        EXPECT_FALSE(plain->has_header("Content-Encoding")) << accept;
        EXPECT_TRUE(plain->body == kScript) << accept;
    }
    auto index = c.Get("/index.html", {{"Accept-Encoding", "identity"}});
    EXPECT_EQ(index->body, kIndex);
    EXPECT_EQ(index->get_header_value("Content-Type"), "text/html; charset=utf-8");

    // Lookup is by exact path: a map file, a directory, another letter case, a trailing slash and
    // a dot-dot path are each 404.
    for (std::string path : {"/assets/js/main-abc.js.map", "/assets/js/", "/INDEX.html", "/index.html/",
                             "/assets/../index.html"}) {
        EXPECT_EQ(c.Get(path, {{"Accept-Encoding", "identity"}})->status, 404) << path;
    }
}

// Operations arrive at the backend under their path without the /api/ prefix; failures, including
// the fake's own 500, come back as JSON with an error field.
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
    // The path segment is percent-encoded, so the show name reaches the backend with its space.
    auto shown = c.Get("/api/shows/show%201", bearer());
    EXPECT_EQ(Json::parse(shown->body)["showTitle"], "Pilot");
    EXPECT_EQ(c.Get("/api/shows/nope", bearer())->status, 404);
}

// The bytes are served with the type the media was added with; unsigned requests are 401 before
// the media is looked up.
TEST_F(ApiServerTest, MediaAnswersWithItsSignatureIsCacheableAndHonoursRanges) {
    const std::string webm = std::string("\x1a\x45\xdf\xa3") + "456789";
    backend.addMedia("abc123", {"video/webm", webm});
    auto c = client();
    EXPECT_EQ(c.Get("/media/abc123")->status, 401);
    auto res = c.Get(signedPath("/media/abc123"));
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, webm);
    EXPECT_EQ(res->get_header_value("Content-Type"), "video/webm");
    EXPECT_EQ(res->get_header_value("Cache-Control"), "public, max-age=31536000, immutable");

    // Ranges are inclusive: bytes=2-5 is four bytes starting at offset 2.
    auto part = c.Get(signedPath("/media/abc123"), {{"Range", "bytes=2-5"}});
    EXPECT_EQ(part->status, 206);
    EXPECT_EQ(part->body, webm.substr(2, 4));

    // Sending back the ETag of the full answer yields 304 with no body.
    EXPECT_EQ(c.Get(signedPath("/media/abc123"), {{"If-None-Match", res->get_header_value("ETag")}})->status, 304);
    EXPECT_EQ(c.Get(signedPath("/media/missing"))->status, 404);
}

TEST_F(ApiServerTest, DownloadsStreamWithACleanedAttachmentName) {
    auto c = client();
    EXPECT_EQ(c.Get("/download/show/7")->status, 401);
    auto res = c.Get(signedPath("/download/show/7"));
    ASSERT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "{\"id\":\"7\"}");
    // Read raw: httplib's client percent-decodes header values.
    auto raw = rawGet(server.port(), "GET " + signedPath("/download/show/7") + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                         std::to_string(server.port()) + "\r\nConnection: close\r\n\r\n");
    // Both filename forms are expected: a quoted ASCII one and a percent-encoded UTF-8 one, with
    // the unsafe characters of the show's name already replaced.
    EXPECT_NE(raw.find("\r\nContent-Disposition: attachment; filename=\"My Show_ _Pilot___.._x.json\"; "
                       "filename*=UTF-8''My%20Show_%20_Pilot___.._x.json\r\n"),
              std::string::npos)
        << raw;
    EXPECT_EQ(c.Get(signedPath("/download/library"))->body, "[0][1][2]");
    EXPECT_EQ(c.Get(signedPath("/download/show/8"))->status, 404);
}

TEST(CleanFileName, KeepsNamesSafeForHeadersAndFolders) {
    struct Case {
        std::string in, out;
    };
    // Traced from the cases: "../../etc/passwd" loses its leading dots and its slashes become
    // underscores, giving "_.._etc_passwd"; line breaks, colons and quotes each become one
    // underscore; non-ASCII letters stay; a name that empties becomes download; 300 characters are
    // cut to 200.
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
                                    bool* completed = nullptr, const std::string& path = "/api/events") {
    // Frames are split on a blank line; frames starting with ":" are comment lines, such as
    // keep-alives, and are dropped. Returning false from the receiver stops the read.
    std::string buffer;
    std::vector<std::string> frames;
    auto res = c.Get(path, headers, [&](const char* data, size_t len) {
        buffer.append(data, len);
        for (auto end = buffer.find("\n\n"); end != std::string::npos; end = buffer.find("\n\n")) {
            std::string frame = buffer.substr(0, end);
            buffer.erase(0, end + 2);
            if (frame.rfind(":", 0) != 0) frames.push_back(frame);
        }
        return !enough(frames);
    });
    (void)t;
    // completed is true only when the stream ended with a 200 answer; a read stopped by the
    // receiver leaves no result, so completed stays false in that case.
    if (completed) *completed = res && res->status == 200;
    return frames;
}

TEST_F(ApiServerTest, EventsSendTheSnapshotAtConnectThenNewerSnapshotsAndAlertsInOrder) {
    auto c = client();
    // Publishing waits until the first frame has arrived, so the subscription exists before any
    // event is sent.
    std::atomic<bool> connected = false;
    auto reader = std::async(std::launch::async, [&] {
        return readEvents(this, c, bearer(), [&](const std::vector<std::string>& frames) {
            if (!frames.empty()) connected = true;
            return frames.size() >= 3;
        });
    });
    while (!connected) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    using K = StudioEvent::Kind;
    // A snapshot whose version is not newer than the one sent at connect is skipped, so the second
    // frame is the alert, not this stale snapshot.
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
    EXPECT_EQ(client().Get("/api/events", cookie())->status, 401);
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
        // A signed path opens the event stream without a header, and the receiver never asks to
        // stop, so only the server can end the read.
        return readEvents(
            this, c, {},
            [&](const auto& frames) {
                connected = !frames.empty();
                return false;
            },
            &completed, signedPath("/api/events"));
    });
    while (!connected) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    server.stop();
    EXPECT_EQ(reader.get().size(), 1u);  // ended by the server, not by the reader
}

}  // namespace
}  // namespace reelwright::shell
