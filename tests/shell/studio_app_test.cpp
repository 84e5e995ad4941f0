// The studio behind its API: the real controller, store and runtime client, against the offline
// runtime, reached the way the front end reaches them.
#include "shell/studio_app.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "fakes/sim_process.h"
#include "fakes/temp_dir.h"
#include "platform/base64.h"
#include "shell/api_server.h"
#include "shell/png.h"

namespace reelwright::shell {
namespace {

using namespace std::chrono_literals;

class StudioAppTest : public ::testing::Test {
protected:
    StudioAppTest()
        : config("XDG_CONFIG_HOME", (dir / "config").string()),
          app(dir / "data"),
          server(app.backend(), {.port = 0, .token = "t0k3n", .resources = {}}) {
        server.start();
        app.start(server.origin());
    }
    ~StudioAppTest() override {
        server.stop();
        app.stop();
    }

    httplib::Result post(const std::string& path, const Json& body) {
        httplib::Client c("127.0.0.1", server.port());
        c.set_read_timeout(30, 0);
        return c.Post(path, {{"Authorization", "Bearer t0k3n"}}, body.dump(), "application/json");
    }
    httplib::Result get(const std::string& path) {
        httplib::Client c("127.0.0.1", server.port());
        c.set_read_timeout(30, 0);
        return c.Get(path, {{"Authorization", "Bearer t0k3n"}});
    }
    Json snapshot() { return Json::parse(get("/api/snapshot")->body); }
    // Polls (bounded) until the snapshot satisfies test.
    Json waitFor(const std::function<bool(const Json&)>& test) {
        Json last;
        for (int i = 0; i < 1800; ++i) {
            last = snapshot();
            if (test(last)) return last;
            std::this_thread::sleep_for(100ms);
        }
        ADD_FAILURE() << "gave up waiting; last snapshot " << last.dump().substr(0, 500);
        return last;
    }
    // Checks the runtime and applies settings that use it, as the Command Center does.
    void connect(const fakes::SimProcess& sim) {
        auto check = post("/api/runtime/check", {{"baseUrl", sim.baseUrl()}, {"apiKey", "dv-basic"}});
        ASSERT_EQ(check->status, 200);
        Json answer = Json::parse(check->body);
        ASSERT_EQ(answer["health"], "online");
        ASSERT_FALSE(answer["modes"].empty());
        Json settings = snapshot()["settings"];
        settings["quorvel"]["baseUrl"] = sim.baseUrl();
        settings["quorvel"]["health"] = "online";
        ASSERT_EQ(post("/api/settings/apply", {{"settings", settings}})->status, 200);
        waitFor([&](const Json& s) { return s["settings"]["quorvel"]["baseUrl"] == sim.baseUrl(); });
    }

    testing::TempDir dir;
    testing::EnvGuard config;
    StudioApp app;
    ApiServer server;
};

TEST_F(StudioAppTest, OperationsAreCheckedAndReachTheController) {
    struct Case {
        std::string path;
        Json body;
        int status;
    };
    for (const auto& c : std::vector<Case>{
             {"/api/view", {{"action", "warp"}}, 400},
             {"/api/view", {{"other", 1}}, 400},
             {"/api/photos", {{"photos", "abc"}}, 400},
             {"/api/photos", {{"photos", {1, 2}}}, 400},
             {"/api/scenes/add", {{"instruction", 5}}, 400},
             {"/api/shows/open", {{"id", {{"x", 1}}}}, 400},
             {"/api/settings/apply", {{"settings", "none"}}, 400},
             {"/api/nothing/here", Json::object(), 404},
             {"/api/view", {{"action", "archives"}}, 200},
         }) {
        auto res = post(c.path, c.body);
        ASSERT_TRUE(res) << c.path;
        EXPECT_EQ(res->status, c.status) << c.path << " " << c.body.dump();
    }
    EXPECT_EQ(waitFor([](const Json& s) { return s["viewState"] == "LIBRARY"; })["viewState"], "LIBRARY");
    EXPECT_EQ(get("/api/shows/no-such-show")->status, 404);
    EXPECT_EQ(get("/download/show/no-such-show")->status, 404);
}

TEST_F(StudioAppTest, AppliedSettingsAreSavedWithTheRuntimeInNormalForm) {
    Json settings = snapshot()["settings"];
    settings["quorvel"]["baseUrl"] = "  box.lan:8088/v1/chat/completions ";
    settings["quorvel"]["apiKey"] = "Bearer sk-box-1 ";
    settings["anthropicKey"] = "sk-ant-0123456789";
    ASSERT_EQ(post("/api/settings/apply", {{"settings", settings}})->status, 200);
    Json saved = waitFor([](const Json& s) { return s["settings"]["anthropicKey"] == "sk-ant-0123456789"; })["settings"];
    EXPECT_EQ(saved["quorvel"]["baseUrl"], "http://box.lan:8088/v1");
    EXPECT_EQ(saved["quorvel"]["apiKey"], "sk-box-1");

    // The screens' rule tables come from the same process, through the token-guarded GET.
    auto vocabulary = get("/api/vocabulary");
    ASSERT_EQ(vocabulary->status, 200);
    EXPECT_EQ(Json::parse(vocabulary->body)["roleLabels"]["IMAGE"], "Frame Render");
    auto routes = Json::parse(post("/api/routes", {{"settings", saved}})->body);
    EXPECT_EQ(routes["providersReady"]["anthropic"], true);
}

TEST_F(StudioAppTest, RuntimeQueriesAnswerWithoutFailing) {
    fakes::SimProcess sim;
    sim.start();
    auto offline = Json::parse(post("/api/runtime/health", {{"baseUrl", "http://127.0.0.1:9/v1"}})->body);
    EXPECT_EQ(offline["health"], "offline");
    auto online = Json::parse(post("/api/runtime/health", {{"baseUrl", sim.baseUrl()}})->body);
    EXPECT_EQ(online["health"], "online");
    auto modes = Json::parse(post("/api/runtime/modes", {{"baseUrl", sim.baseUrl()}})->body);
    ASSERT_FALSE(modes["modes"].empty());
    EXPECT_EQ(modes["modes"][0]["provider"], "quorvel");
    auto link = Json::parse(post("/api/runtime/connect-link", {{"text", "not a link"}})->body);
    EXPECT_TRUE(link["link"].is_null());
    EXPECT_EQ(post("/api/runtime/health", {{"baseUrl", 42}})->status, 400);

    connect(sim);
    auto routes = Json::parse(post("/api/routes", {{"settings", snapshot()["settings"]}})->body);
    for (const char* role : {"ANALYZE", "WRITE", "IMAGE"}) {
        EXPECT_EQ(routes["routes"][role]["providerType"], "quorvel") << role;
    }
    EXPECT_FALSE(routes["catalog"].empty());
    EXPECT_EQ(routes.dump().find("dv-basic"), std::string::npos) << "routes carry no keys";
}

TEST_F(StudioAppTest, APhotoBecomesAStoredShowServedAsMediaAndDownloads) {
    fakes::SimProcess sim;
    sim.start();
    connect(sim);
    std::vector<unsigned char> rgb;
    for (int i = 0; i < 32 * 24; ++i) rgb.insert(rgb.end(), {200, static_cast<unsigned char>(i % 256), 40});
    const std::string photo = platform::base64Encode(testing::encodePng(32, 24, rgb));
    ASSERT_EQ(post("/api/photos", {{"photos", {photo}}})->status, 200);
    Json done = waitFor([](const Json& s) { return s["viewState"] == "VIEWING" || s["viewState"] == "ERROR"; });
    ASSERT_EQ(done["viewState"], "VIEWING") << done["errorMessage"];
    ASSERT_EQ(done["library"].size(), 1u);
    EXPECT_EQ(done.dump().find(photo.substr(0, 40)), std::string::npos) << "no photo bytes in a snapshot";

    const std::string id = done["currentShow"]["id"].is_string() ? done["currentShow"]["id"].get<std::string>()
                                                                   : done["currentShow"]["id"].dump();
    auto shown = get("/api/shows/" + id);
    ASSERT_EQ(shown->status, 200) << id << " " << shown->body;
    Json show = Json::parse(shown->body);
    ASSERT_EQ(show["scenes"].size(), 4u);
    const std::string still = show["scenes"][0]["imageUrl"];
    ASSERT_EQ(still.rfind("/media/", 0), 0u) << still;
    httplib::Client c("127.0.0.1", server.port());
    auto media = c.Get(still, {{"Cookie", server.cookieName() + "=t0k3n"}});
    ASSERT_EQ(media->status, 200);
    EXPECT_EQ(media->get_header_value("Content-Type").rfind("image/", 0), 0u);
    EXPECT_GT(media->body.size(), 1000u);

    auto archive = c.Get("/download/show/" + id, {{"Cookie", server.cookieName() + "=t0k3n"}});
    ASSERT_EQ(archive->status, 200);
    EXPECT_EQ(archive->get_header_value("Content-Disposition").rfind("attachment; filename=\"", 0), 0u);
    ASSERT_FALSE(archive->body.empty()) << "show archive";
    Json exported = Json::parse(archive->body);
    EXPECT_EQ(exported["scenes"][0]["imageUrl"].get<std::string>().rfind("data:image/", 0), 0u)
        << "an archive carries the stills themselves";
    auto page = c.Get("/download/broadcast/" + id, {{"Cookie", server.cookieName() + "=t0k3n"}});
    ASSERT_EQ(page->status, 200);
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
    auto library = c.Get("/download/library", {{"Cookie", server.cookieName() + "=t0k3n"}});
    ASSERT_FALSE(library->body.empty()) << "library archive";
    EXPECT_EQ(Json::parse(library->body).size(), 1u);
}

}  // namespace
}  // namespace reelwright::shell
