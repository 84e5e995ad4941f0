// A studio whose data folder sits on a small disk that fills up: the library stays readable
// (also across a restart), nothing is lost or half-stored, the user is told why, and once space
// returns everything works again without a restart.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "fakes/sim_process.h"
#include "fakes/temp_dir.h"
#include "platform/base64.h"
#include "shell/api_server.h"
#include "shell/png.h"
#include "shell/small_disk.h"
#include "shell/studio_app.h"
#include "shell/studio_client.h"

namespace reelwright::shell {
namespace {

using testing::StudioClient;

constexpr const char* DISK_FULL =
    "The disk that holds your library is full: your shows can still be opened and watched, but nothing new can be "
    "saved until space is freed.";
constexpr const char* IMPORT_NO_SPACE = "The archive could not be imported: not enough disk space.";

class FullDiskTest : public ::testing::Test {
protected:
    void SetUp() override {
        disk = std::make_unique<testing::SmallDisk>(dir / "data", 20);
        if (!disk->mounted()) GTEST_SKIP() << disk->why();
        startStudio();
    }
    void TearDown() override {
        stopStudio();
        disk.reset();
    }
    void startStudio() {
        app = std::make_unique<StudioApp>(dir / "data");
        server = std::make_unique<ApiServer>(app->backend(), ApiServerOptions{.port = 0, .token = "t0k3n", .resources = {}});
        server->start();
        app->start(server->origin());
        studio = std::make_unique<StudioClient>(server->port(), "t0k3n");
    }
    void stopStudio() {
        studio.reset();
        if (server) server->stop();
        if (app) app->stop();
        server.reset();
        app.reset();
    }

    // A stored medium answers with its bytes.
    void expectMedia(const std::string& url) {
        ASSERT_EQ(url.rfind("/media/", 0), 0u) << url;
        auto media = studio->get(url);
        ASSERT_EQ(media->status, 200) << url;
        EXPECT_EQ(media->get_header_value("Content-Type").rfind("image/", 0), 0u);
        EXPECT_GT(media->body.size(), 1000u);
    }
    // The show as the viewer loads it; its first still served.
    Json expectShowReadable(const Json& id) {
        auto shown = studio->get("/api/shows/" + StudioClient::idPath(id));
        EXPECT_EQ(shown->status, 200) << shown->body;
        if (shown->status != 200) return Json();
        Json show = Json::parse(shown->body);
        EXPECT_EQ(show["scenes"].size(), 4u);
        expectMedia(show["scenes"][0]["imageUrl"]);
        return show;
    }

    testing::TempDir dir;
    testing::EnvGuard config{"XDG_CONFIG_HOME", (dir / "config").string()};
    std::unique_ptr<testing::SmallDisk> disk;
    std::unique_ptr<StudioApp> app;
    std::unique_ptr<ApiServer> server;
    std::unique_ptr<StudioClient> studio;
};

// An archive of shows whose stills are PNGs of noise (they do not compress), about 1.5 MB each.
std::string noisyArchive(int shows) {
    std::mt19937 random(7);
    Json archive = Json::array();
    for (int i = 0; i < shows; ++i) {
        std::vector<unsigned char> rgb(700 * 700 * 3);
        for (auto& byte : rgb) byte = static_cast<unsigned char>(random());
        const std::string still = "data:image/png;base64," + platform::base64Encode(testing::encodePng(700, 700, rgb));
        archive.push_back({{"id", "noise-" + std::to_string(i)},
                           {"showTitle", "Noise " + std::to_string(i)},
                           {"timestamp", 1000 + i},
                           {"scenes", Json::array({{{"id", 1}, {"title", "Static"}, {"imageUrl", still}}})}});
    }
    return archive.dump();
}

TEST_F(FullDiskTest, AFullDiskKeepsTheLibraryReadableAndEverythingWorksOnceSpaceReturns) {
    fakes::SimProcess sim;
    sim.start();
    studio->connect(sim);
    Json made = studio->makePilot(200);
    ASSERT_EQ(made["viewState"], "VIEWING") << made["errorMessage"];
    const Json first = made["currentShow"]["id"];
    ASSERT_EQ(made["library"].size(), 1u);

    disk->fill();
    ASSERT_LT(disk->available(), 4096u);
    expectShowReadable(first);

    // A restart on the full disk opens the library read-only and says why.
    stopStudio();
    startStudio();
    Json started = studio->snapshot();
    EXPECT_EQ(started["notice"], DISK_FULL);
    ASSERT_EQ(started["library"].size(), 1u);
    expectShowReadable(first);
    EXPECT_EQ(studio->post("/api/shows/open", {{"id", first}})->status, 200);
    studio->waitFor([&](const Json& s) { return s["viewState"] == "VIEWING" && s["currentShow"]["id"] == first; });

    // An import is refused for want of space, and stores nothing. (Small enough to arrive whole
    // before the answer: the upload stops at the first write that fails.)
    const Json small = {{"id", "small"}, {"showTitle", "Small"}, {"timestamp", 5}, {"scenes", Json::array()}};
    auto refused = studio->post("/api/import", small);
    ASSERT_TRUE(refused) << "the answer arrived";
    EXPECT_EQ(refused->status, 500);
    EXPECT_EQ(Json::parse(refused->body)["error"], IMPORT_NO_SPACE) << refused->body;
    EXPECT_EQ(studio->snapshot()["library"].size(), 1u);

    // A pilot that cannot be saved says so; its stills travel by reference and are served.
    Json unsaved = studio->makePilot(90);
    ASSERT_EQ(unsaved["viewState"], "VIEWING") << unsaved["errorMessage"];
    EXPECT_EQ(unsaved["notice"], "Storage error: Could not save sitcom.");
    EXPECT_EQ(unsaved["library"].size(), 1u);
    const std::string text = studio->get("/api/snapshot")->body;
    EXPECT_EQ(text.find("data:image"), std::string::npos) << "no still inline in a snapshot";
    EXPECT_LT(text.size(), 64u * 1024) << "a snapshot stays small";
    Json sceneIds = Json::array();
    for (const auto& scene : unsaved["currentShow"]["scenes"]) {
        expectMedia(scene["imageUrl"]);
        sceneIds.insert(sceneIds.begin(), scene["id"]);
    }

    // Space returns: the next edit stores the pilot with its stills, with no restart.
    disk->freeSpace();
    ASSERT_EQ(studio->post("/api/scenes/reorder", {{"sceneIds", sceneIds}})->status, 200);
    Json saved = studio->waitFor([](const Json& s) { return s["library"].size() == 2; });
    const Json second = unsaved["currentShow"]["id"];
    Json stored = expectShowReadable(second);
    ASSERT_EQ(stored["scenes"].size(), 4u);
    EXPECT_EQ(stored["scenes"][0]["id"], sceneIds[0]) << "the edit was stored";
    for (const auto& scene : stored["scenes"]) expectMedia(scene["imageUrl"]);

    ASSERT_EQ(studio->post("/api/import", small)->status, 200);
    EXPECT_EQ(studio->waitForAlert(1), "Successfully imported 1 archives.");
    EXPECT_EQ(studio->waitFor([](const Json& s) { return s["library"].size() == 3; })["library"].size(), 3u);
}

TEST_F(FullDiskTest, AnImportThatRunsOutOfSpaceWhileStoringStoresNothing) {
    const std::string archive = noisyArchive(3);
    // Room for the upload, not for the shows as well.
    disk->fill(archive.size() + 3 * 1024 * 1024);
    ASSERT_EQ(studio->postText("/api/import", archive)->status, 200);
    EXPECT_EQ(studio->waitForAlert(1), IMPORT_NO_SPACE);
    EXPECT_EQ(studio->snapshot()["library"].size(), 0u);

    disk->freeSpace();
    ASSERT_EQ(studio->postText("/api/import", archive)->status, 200);
    EXPECT_EQ(studio->waitForAlert(2), "Successfully imported 3 archives.");
    EXPECT_EQ(studio->snapshot()["library"].size(), 3u);
}

}  // namespace
}  // namespace reelwright::shell
