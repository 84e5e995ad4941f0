// The studio behind its API: the real controller, store and runtime client, against the offline
// runtime, reached the way the front end reaches them.
#include "shell/studio_app.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "fakes/sim_process.h"
#include "platform/base64.h"
#include "shell/live_studio.h"
#include "shell/png.h"
#include "studio/still_image.h"
#include "studio/thumbnails.h"

namespace reelwright::shell {
namespace {

using namespace std::chrono_literals;

class StudioAppTest : public LiveStudioTest {
protected:
    httplib::Result post(const std::string& path, const Json& body) {
        return client().Post(path, bearer(), body.dump(), "application/json");
    }
    httplib::Result get(const std::string& path) { return client().Get(path, bearer()); }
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
    Json applied = waitFor([](const Json& s) { return s["settings"]["anthropicKey"] == "sk-ant-0123456789"; });
    Json saved = applied["settings"];
    EXPECT_EQ(saved["quorvel"]["baseUrl"], "http://box.lan:8088/v1");
    EXPECT_EQ(saved["quorvel"]["apiKey"], "sk-box-1");
    // Apply Config says what it changed, by name only, as a report rather than a warning.
    EXPECT_EQ(applied["notice"], "Config applied: the Anthropic key, the runtime address, the runtime key.");
    EXPECT_EQ(applied["noticeTone"], "info");
    EXPECT_EQ(applied["notice"].get<std::string>().find("sk-"), std::string::npos);
    ASSERT_EQ(post("/api/settings/apply", {{"settings", saved}})->status, 200);
    EXPECT_EQ(waitFor([](const Json& s) { return s["notice"] != "Config applied: the Anthropic key, the runtime address, the runtime key."; })["notice"],
              "Config applied: nothing changed.");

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
    auto media = c.Get(still, {{"Authorization", "Bearer t0k3n"}});
    ASSERT_EQ(media->status, 200);
    EXPECT_EQ(media->get_header_value("Content-Type").rfind("image/", 0), 0u);
    EXPECT_GT(media->body.size(), 1000u);
    // The listing points at the still's small rendition once it is made in the background; the
    // small still stands in meanwhile.
    Json listed = waitFor([&](const Json& s) { return s["library"][0]["thumbnailUrl"] != still; })["library"][0];
    ASSERT_TRUE(listed["thumbnailUrl"].is_string()) << listed;
    const std::string thumbnail = listed["thumbnailUrl"];
    ASSERT_EQ(thumbnail.rfind("/media/", 0), 0u) << thumbnail;
    EXPECT_NE(thumbnail, still);
    auto rendition = c.Get(thumbnail, {{"Authorization", "Bearer t0k3n"}});
    ASSERT_EQ(rendition->status, 200);
    EXPECT_EQ(rendition->get_header_value("Content-Type"), "image/webp");
    EXPECT_LT(rendition->body.size(), media->body.size() / 4);

    auto archive = c.Get("/download/show/" + id, {{"Authorization", "Bearer t0k3n"}});
    ASSERT_EQ(archive->status, 200);
    EXPECT_EQ(archive->get_header_value("Content-Disposition").rfind("attachment; filename=\"", 0), 0u);
    ASSERT_FALSE(archive->body.empty()) << "show archive";
    Json exported = Json::parse(archive->body);
    EXPECT_EQ(exported["scenes"][0]["imageUrl"].get<std::string>().rfind("data:image/", 0), 0u)
        << "an archive carries the stills themselves";
    auto page = c.Get("/download/broadcast/" + id, {{"Authorization", "Bearer t0k3n"}});
    ASSERT_EQ(page->status, 200);
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
    auto library = c.Get("/download/library", {{"Authorization", "Bearer t0k3n"}});
    ASSERT_FALSE(library->body.empty()) << "library archive";
    EXPECT_EQ(Json::parse(library->body).size(), 1u);
}

TEST_F(StudioAppTest, APhotoIsCheckedByItsBytesBeforeAnythingStarts) {
    const std::string jpeg = testing::encodedStill(320, 240, 3, "jpeg");
    const std::string png = testing::encodedStill(320, 240, 4, "png");
    struct Case {
        const char* name;
        std::string bytes;
    };
    const std::vector<Case> refused = {
        {"a text file named broken.jpg", "this is not a photo.\n"},
        {"a JPEG cut short", jpeg.substr(0, jpeg.size() / 2)},
        {"a PNG cut short", png.substr(0, png.size() / 2)},
        {"a JPEG header alone", jpeg.substr(0, 600)},
        {"an SVG", "<svg xmlns='http://www.w3.org/2000/svg' width='9' height='9'/>"},
    };
    for (const auto& c : refused) {
        // A bad photo beside a good one: nothing of the batch is sent.
        auto answer = post("/api/photos", {{"photos", {platform::base64Encode(jpeg), platform::base64Encode(c.bytes)}}});
        ASSERT_TRUE(answer) << c.name;
        EXPECT_EQ(answer->status, 400) << c.name;
        EXPECT_EQ(Json::parse(answer->body)["error"], studio::PHOTO_UNREADABLE_MESSAGE) << c.name;
        EXPECT_EQ(snapshot()["viewState"], "IDLE") << c.name;
    }
    fakes::SimProcess sim;
    sim.start();
    connect(sim);
    ASSERT_EQ(post("/api/photos", {{"photos", {platform::base64Encode(jpeg)}}})->status, 200);
    Json done = waitFor([](const Json& s) { return s["viewState"] == "VIEWING" || s["viewState"] == "ERROR"; });
    EXPECT_EQ(done["viewState"], "VIEWING") << done["errorMessage"];
}

TEST_F(StudioAppTest, ADeletedShowAndACutSceneComeBackWithUndo) {
    const std::string still = "data:image/png;base64," + platform::base64Encode(testing::encodedStill(64, 48, 7));
    auto showNamed = [&](const std::string& id) {
        Json scenes = Json::array();
        for (int n = 1; n <= 3; ++n) scenes.push_back({{"id", n}, {"title", "Scene " + std::to_string(n)}, {"imageUrl", still}});
        return Json{{"id", id}, {"showTitle", "Show " + id}, {"timestamp", 100}, {"scenes", scenes}};
    };
    ASSERT_EQ(post("/api/import", Json::array({showNamed("a"), showNamed("b")}))->status, 200);
    waitFor([](const Json& s) { return s["library"].size() == 2; });
    const std::string media = Json::parse(get("/api/shows/a")->body)["scenes"][0]["imageUrl"];

    // Only the latest removal can be taken back.
    ASSERT_EQ(post("/api/shows/remove", {{"id", "b"}})->status, 200);
    ASSERT_EQ(post("/api/shows/remove", {{"id", "a"}})->status, 200);
    Json removed = waitFor([](const Json& s) { return s["library"].empty(); });
    ASSERT_TRUE(removed["undo"].is_object()) << removed.dump().substr(0, 400);
    EXPECT_EQ(removed["undo"]["kind"], "show");
    EXPECT_EQ(removed["undo"]["message"], "Show deleted.");
    EXPECT_EQ(get("/api/shows/b")->status, 404);

    ASSERT_EQ(post("/api/undo", Json::object())->status, 200);
    Json back = waitFor([](const Json& s) { return s["library"].size() == 1; });
    EXPECT_EQ(back["library"][0]["id"], "a");
    EXPECT_TRUE(back["undo"].is_null());
    EXPECT_EQ(Json::parse(get("/api/shows/a")->body)["scenes"].size(), 3u);
    // Its media were kept while it was gone.
    httplib::Client c("127.0.0.1", server.port());
    EXPECT_EQ(c.Get(media, {{"Authorization", "Bearer t0k3n"}})->status, 200) << media;

    // A cut scene goes back to its place, in the open show and in the library.
    ASSERT_EQ(post("/api/shows/open", {{"id", "a"}})->status, 200);
    waitFor([](const Json& s) { return s["currentShow"].is_object(); });
    ASSERT_EQ(post("/api/scenes/cut", {{"sceneId", 2}})->status, 200);
    Json cut = waitFor([](const Json& s) { return s["currentShow"]["scenes"].size() == 2; });
    EXPECT_EQ(cut["undo"]["kind"], "scene");
    EXPECT_EQ(cut["undo"]["message"], "Scene cut.");
    ASSERT_EQ(post("/api/undo", Json::object())->status, 200);
    Json restored = waitFor([](const Json& s) { return s["currentShow"]["scenes"].size() == 3; });
    std::vector<int> order;
    for (const auto& scene : restored["currentShow"]["scenes"]) order.push_back(scene["id"]);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    Json stored = Json::parse(get("/api/shows/a")->body);
    ASSERT_EQ(stored["scenes"].size(), 3u);
    EXPECT_EQ(stored["scenes"][1]["title"], "Scene 2");
    EXPECT_EQ(c.Get(stored["scenes"][1]["imageUrl"].get<std::string>(), {{"Authorization", "Bearer t0k3n"}})->status, 200);

    // Nothing left to undo: nothing changes.
    ASSERT_EQ(post("/api/undo", Json::object())->status, 200);
    EXPECT_EQ(Json::parse(get("/api/shows/a")->body)["scenes"].size(), 3u);
    EXPECT_EQ(snapshot()["library"].size(), 1u);
}

struct Frame {
    std::string event;
    Json data;
};

std::vector<Frame> framesOf(const std::string& text) {
    std::vector<Frame> frames;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\n\n", start)) != std::string::npos; start = end + 2) {
        std::string block = text.substr(start, end - start);
        if (block.rfind("event: ", 0) != 0) continue;  // keep-alive comments
        std::size_t data = block.find("\ndata: ");
        frames.push_back({block.substr(7, data - 7), Json::parse(block.substr(data + 7))});
    }
    return frames;
}

// Reads the event stream on its own thread until stopped.
class EventReader {
public:
    explicit EventReader(int port) : client_("127.0.0.1", port) {
        client_.set_read_timeout(60, 0);
        thread_ = std::thread([this] {
            client_.Get("/api/events", {{"Authorization", "Bearer t0k3n"}}, [&](const char* data, std::size_t length) {
                std::lock_guard lock(mutex_);
                received_.append(data, length);
                return !stop_.load();
            });
        });
    }
    ~EventReader() {
        stop_ = true;
        client_.stop();
        if (thread_.joinable()) thread_.join();
    }
    std::string text() {
        std::lock_guard lock(mutex_);
        return received_;
    }
    void waitForText(const std::string& part, int times) {
        for (int i = 0; i < 600; ++i) {
            std::string all = text();
            int found = 0;
            for (std::size_t at = all.find(part); at != std::string::npos; at = all.find(part, at + 1)) ++found;
            if (found >= times) return;
            std::this_thread::sleep_for(50ms);
        }
        ADD_FAILURE() << "the stream never carried " << times << " × " << part;
    }
    // nudge makes one more event, which ends the reader.
    void stop(const std::function<void()>& nudge) {
        stop_ = true;
        nudge();
        thread_.join();
    }

private:
    httplib::Client client_;
    std::mutex mutex_;
    std::string received_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A library archive whose shows each have one still, as the Archives screen's import sends it.
Json archiveOfStills(const std::vector<std::pair<std::string, std::string>>& stills) {
    Json archive = Json::array();
    for (std::size_t i = 0; i < stills.size(); ++i) {
        const auto& [title, bytes] = stills[i];
        const char* type = bytes.rfind("\xff\xd8", 0) == 0 ? "image/jpeg" : "image/png";
        archive.push_back({{"id", "still-" + std::to_string(i)},
                           {"showTitle", title},
                           {"timestamp", 1000 - static_cast<int>(i)},
                           {"scenes", Json::array({{{"id", 1}, {"title", "Pilot"}, {"imageUrl", platform::makeDataUrl(type, bytes)}}})}});
    }
    return archive;
}

TEST_F(StudioAppTest, ImportedStillsGetRenditionsAfterwardsAndAStillBeyondTheBudgetIsNeverItsOwnThumbnail) {
    const struct {
        std::string what;
        std::string bytes;
        bool rendered;
    } stills[] = {
        {"a 1024x768 PNG", testing::encodedStill(1024, 768, 1), true},
        {"a 1024x768 JPEG", testing::encodedStill(1024, 768, 2, "jpeg"), true},
        {"a 20000x20000 PNG", testing::largePng(20000, 20000), false},
        {"an interlaced 16-bit 3000x3000 PNG", testing::largePng(3000, 3000, true), false},
    };
    std::vector<std::pair<std::string, std::string>> titled;
    for (const auto& still : stills) titled.emplace_back(still.what, still.bytes);
    ASSERT_EQ(client().Post("/api/import", bearer(), archiveOfStills(titled).dump(), "application/json")->status, 200);

    // Every listing on the way: a still beyond the budget is never listed as it is.
    std::map<std::string, std::string> fullStill;  // title -> its /media URL
    Json library = waitFor([&](const Json& s) {
        if (s["library"].size() != std::size(stills)) return false;
        bool settled = true;
        for (const auto& show : s["library"]) {
            const std::string title = show["showTitle"];
            if (!fullStill.count(title)) {
                Json stored = Json::parse(get("/api/shows/" + show["id"].get<std::string>())->body);
                fullStill[title] = stored["scenes"][0]["imageUrl"];
            }
            const bool large = std::any_of(std::begin(stills), std::end(stills),
                                           [&](const auto& still) { return still.what == title && !still.rendered; });
            if (large) EXPECT_NE(show["thumbnailUrl"], fullStill[title]) << title << " listed whole";
            settled = settled && ((show["thumbnailUrl"].is_string() && show["thumbnailUrl"] != fullStill[title]) ||
                                  show.value("placeholderRendition", false));
        }
        return settled;
    })["library"];
    httplib::Client c("127.0.0.1", server.port());
    for (const auto& still : stills) {
        auto it = std::find_if(library.begin(), library.end(), [&](const Json& s) { return s["showTitle"] == still.what; });
        ASSERT_NE(it, library.end()) << still.what;
        if (!still.rendered) {
            EXPECT_EQ((*it)["thumbnailUrl"], nullptr) << still.what;
            EXPECT_EQ((*it)["placeholderRendition"], true) << still.what;
            continue;
        }
        ASSERT_TRUE((*it)["thumbnailUrl"].is_string()) << still.what;
        auto rendition = c.Get((*it)["thumbnailUrl"].get<std::string>(), {{"Authorization", "Bearer t0k3n"}});
        ASSERT_EQ(rendition->status, 200) << still.what;
        EXPECT_EQ(rendition->get_header_value("Content-Type"), "image/webp") << still.what;
        EXPECT_EQ(testing::imageSize(rendition->body).first, studio::THUMBNAIL_WIDTH) << still.what;
    }
}

TEST_F(StudioAppTest, APilotIsMadeWhileStillsThatCostMinutesAreImported) {
    fakes::SimProcess sim;
    sim.start();
    connect(sim);
    // As the stills that once held the library for over a minute: interlaced, 16-bit, 6000x6000.
    std::vector<std::pair<std::string, std::string>> stills;
    for (int i = 0; i < 8; ++i) stills.emplace_back("heavy " + std::to_string(i), testing::largePng(6000, 6000 - i, true));
    ASSERT_EQ(client().Post("/api/import", bearer(), archiveOfStills(stills).dump(), "application/json")->status, 200);
    std::vector<unsigned char> rgb;
    for (int i = 0; i < 32 * 24; ++i) rgb.insert(rgb.end(), {90, static_cast<unsigned char>(i % 256), 200});
    ASSERT_EQ(post("/api/photos", {{"photos", {platform::base64Encode(testing::encodePng(32, 24, rgb))}}})->status, 200);
    Json done = waitFor([](const Json& s) {
        return (s["viewState"] == "VIEWING" || s["viewState"] == "ERROR") && s["library"].size() == 9;
    });
    ASSERT_EQ(done["viewState"], "VIEWING") << done["errorMessage"];
    Json settled = waitFor([](const Json& s) {
        int placeholders = 0;
        for (const auto& show : s["library"]) placeholders += show.value("placeholderRendition", false) ? 1 : 0;
        return placeholders == 8;
    });
    for (const auto& show : settled["library"]) {
        if (show["showTitle"].get<std::string>().rfind("heavy ", 0) == 0) EXPECT_EQ(show["thumbnailUrl"], nullptr);
    }
}

TEST_F(StudioAppTest, ALargeExportShowsItsProgressAndACancelledOneEndsWithoutItsLastByte) {
    // Eight shows of 2 MB stills: an Export All of about 22 MB, more than the sockets hold.
    std::vector<std::pair<std::string, std::string>> stills;
    for (int i = 0; i < 8; ++i) {
        std::string bytes = "\x89PNG\r\n\x1a\n" + std::string(2 * 1024 * 1024, static_cast<char>('a' + i));
        stills.emplace_back("large " + std::to_string(i), std::move(bytes));
    }
    ASSERT_EQ(client().Post("/api/import", bearer(), archiveOfStills(stills).dump(), "application/json")->status, 200);
    waitFor([](const Json& s) { return s["library"].size() == 8 && s["work"].is_null(); });
    const httplib::Headers authorised = {{"Authorization", "Bearer t0k3n"}};

    // The reader holds back after the first piece, so the export waits part-way on the socket.
    std::mutex mutex;
    std::condition_variable wake;
    bool started = false, released = false;
    std::size_t received = 0;
    bool whole = true;
    std::thread reader([&] {
        httplib::Client c("127.0.0.1", server.port());
        c.set_read_timeout(60, 0);
        auto result = c.Get("/download/library", authorised, [&](const char*, std::size_t length) {
            std::unique_lock lock(mutex);
            received += length;
            started = true;
            wake.notify_all();
            wake.wait(lock, [&] { return released; });
            return true;
        });
        std::lock_guard lock(mutex);
        whole = static_cast<bool>(result);
        started = true;  // also when nothing came
        wake.notify_all();
    });
    Json during = waitFor([](const Json& s) { return s["work"].is_object(); });
    EXPECT_EQ(during["work"]["kind"], "export");
    EXPECT_EQ(during["work"]["unit"], "bytes");
    EXPECT_EQ(during["work"]["cancellable"], true);
    EXPECT_GT(during["work"]["total"].get<double>(), 22e6);
    EXPECT_EQ(post("/api/work/cancel", Json::object())->status, 200);
    {
        std::unique_lock lock(mutex);
        wake.wait(lock, [&] { return started; });
        released = true;
    }
    wake.notify_all();
    reader.join();
    EXPECT_FALSE(whole) << "a cancelled export is cut off, so the browser keeps no file";
    EXPECT_LT(received, 22u * 1000 * 1000);
    waitFor([](const Json& s) { return s["work"].is_null(); });

    // The next export is whole.
    httplib::Client c("127.0.0.1", server.port());
    c.set_read_timeout(60, 0);
    auto again = c.Get("/download/library", authorised);
    ASSERT_TRUE(again);
    ASSERT_EQ(again->status, 200);
    Json archive = Json::parse(again->body);
    EXPECT_EQ(archive.size(), 8u);
}

TEST_F(StudioAppTest, TheEventStreamSendsTheListingOnlyWhenItChanges) {
    for (int i : {1, 2}) {
        Json show = {{"id", "s" + std::to_string(i)},
                     {"showTitle", "Show " + std::to_string(i)},
                     {"timestamp", 100 + i},
                     {"scenes", Json::array({{{"id", 1}, {"title", "One"}}, {{"id", 2}, {"title", "Two"}}})}};
        ASSERT_EQ(post("/api/import", show)->status, 200);
    }
    waitFor([](const Json& s) { return s["library"].size() == 2; });

    EventReader events(server.port());
    events.waitForText("event: snapshot", 1);
    ASSERT_EQ(post("/api/shows/open", {{"id", "s1"}})->status, 200);        // no change to the listing
    ASSERT_EQ(post("/api/scenes/reorder", {{"sceneIds", {2, 1}}})->status, 200);  // an edit its summary does not show
    waitFor([](const Json& s) { return s["currentShow"]["scenes"][0]["id"] == 2; });
    ASSERT_EQ(post("/api/scenes/cut", {{"sceneId", 1}})->status, 200);      // an edit of its scene count
    ASSERT_EQ(post("/api/shows/clone", {{"id", "s2"}})->status, 200);        // a new show, listed first
    waitFor([](const Json& s) { return s["library"].size() == 3; });
    events.waitForText("event: library", 3);
    events.stop([&] { ASSERT_EQ(post("/api/view", {{"action", "archives"}})->status, 200); });

    auto frames = framesOf(events.text());
    ASSERT_GE(frames.size(), 4u);
    ASSERT_EQ(frames[0].event, "library") << "the listing comes first, whole";
    Json listing = frames[0].data["library"];
    ASSERT_EQ(listing.size(), 2u);
    std::int64_t listed = frames[0].data["version"];
    std::set<std::int64_t> versionsInSnapshots;
    int updates = 0;
    for (std::size_t i = 1; i < frames.size(); ++i) {
        const Json& data = frames[i].data;
        if (frames[i].event == "snapshot") {
            EXPECT_FALSE(data.contains("library")) << "a snapshot on the stream never carries the listing";
            EXPECT_EQ(data["libraryVersion"], listed) << "a snapshot follows the listing it names";
            versionsInSnapshots.insert(data["libraryVersion"].get<std::int64_t>());
        } else if (frames[i].event == "library" && data.contains("library")) {
            listing = data["library"];  // a stream that fell behind gets the listing whole
            listed = data["version"];
            ++updates;
        } else if (frames[i].event == "library") {
            ASSERT_EQ(data["from"], listed) << data.dump();
            EXPECT_LE(data["insert"].size(), 1u);
            listing.erase(listing.begin() + data["start"].get<long>(),
                          listing.begin() + data["start"].get<long>() + data["deleteCount"].get<long>());
            listing.insert(listing.begin() + data["start"].get<long>(), data["insert"].begin(), data["insert"].end());
            listed = data["version"];
            ++updates;
        }
    }
    // The cut and the clone changed the listing; opening the show and the reorder did not.
    EXPECT_EQ(updates, 2);
    EXPECT_EQ(static_cast<int>(versionsInSnapshots.size()), updates + 1);
    EXPECT_EQ(listing, snapshot()["library"]) << "the splices rebuild the listing the studio holds";
    EXPECT_EQ(listing[0]["showTitle"], "Show 2 (Copy)");
}

// The page's side: the show after one "show" frame.
void applyShowFrame(Json& show, const Json& data) {
    if (data.contains("show")) {
        show = data["show"];
        return;
    }
    Json& scenes = show["scenes"];
    for (const auto& change : data["changes"]) {
        const std::string op = change["op"];
        if (op == "add") {
            scenes.insert(scenes.begin() + change["index"].get<long>(), change["scene"]);
        } else if (op == "replace") {
            scenes.at(change["index"].get<std::size_t>()) = change["scene"];
        } else if (op == "remove") {
            scenes.erase(scenes.begin() + change["index"].get<long>());
        } else if (op == "move") {
            Json moved = scenes.at(change["from"].get<std::size_t>());
            scenes.erase(scenes.begin() + change["from"].get<long>());
            scenes.insert(scenes.begin() + change["to"].get<long>(), moved);
        } else if (op == "set") {
            show[change["key"].get<std::string>()] = change["value"];
        } else if (op == "unset") {
            show.erase(change["key"].get<std::string>());
        } else {
            ADD_FAILURE() << "unknown change " << change.dump();
        }
    }
}

TEST_F(StudioAppTest, TheEventStreamSendsTheOpenShowOnceThenItsChanges) {
    fakes::SimProcess sim;
    sim.start();
    connect(sim);
    Json imported = {{"id", "long"}, {"showTitle", "Long Run"}, {"timestamp", 100}, {"entities", Json::array()},
                     {"scenes", Json::array()}};
    for (int i = 0; i < 12; ++i) {
        imported["scenes"].push_back({{"id", 1000 + i},
                                      {"title", "Scene " + std::to_string(i)},
                                      {"description", std::string(800, static_cast<char>('a' + i))},
                                      {"visualPrompt", "a kitchen, take " + std::to_string(i)}});
    }
    ASSERT_EQ(post("/api/import", imported)->status, 200);
    waitFor([](const Json& s) { return s["library"].size() == 1; });
    ASSERT_EQ(post("/api/shows/open", {{"id", "long"}})->status, 200);
    waitFor([](const Json& s) { return s["currentShow"].is_object() && s["currentShow"]["id"] == "long"; });

    EventReader events(server.port());
    events.waitForText("event: show", 1);
    const auto scenesOf = [](const Json& s) { return s["currentShow"]["scenes"]; };
    // Each edit waits for the one before, as a user's do.
    ASSERT_EQ(post("/api/scenes/add", {{"instruction", "Carla buys a boat"}})->status, 200);
    Json added = waitFor([&](const Json& s) { return scenesOf(s).size() == 13 && s["viewState"] == "VIEWING"; });
    const Json newScene = scenesOf(added)[12];
    Json order = Json::array({newScene["id"]});
    for (int i = 0; i < 12; ++i) order.push_back(scenesOf(added)[i]["id"]);
    ASSERT_EQ(post("/api/scenes/reorder", {{"sceneIds", order}})->status, 200);
    waitFor([&](const Json& s) { return scenesOf(s)[0]["id"] == newScene["id"]; });
    ASSERT_EQ(post("/api/scenes/cut", {{"sceneId", 1005}})->status, 200);
    waitFor([&](const Json& s) { return scenesOf(s).size() == 12; });
    ASSERT_EQ(post("/api/entities/replace", {{"entities", {{{"name", "Carla"}, {"type", "CHARACTER"}}}}})->status, 200);
    waitFor([&](const Json& s) { return s["currentShow"]["entities"].size() == 1; });
    ASSERT_EQ(post("/api/scenes/reshoot", {{"sceneId", newScene["id"]}})->status, 200);
    Json last = waitFor([&](const Json& s) {
        return s["reshootingSceneId"].is_null() && scenesOf(s)[0]["imageUrl"] != newScene["imageUrl"];
    });
    events.stop([&] { ASSERT_EQ(post("/api/view", {{"action", "idle"}})->status, 200); });

    Json show;
    std::size_t wholeBytes = 0, addBytes = 0;
    int wholes = 0;
    std::set<std::string> kinds;
    for (const auto& frame : framesOf(events.text())) {
        if (frame.event == "snapshot") {
            EXPECT_FALSE(frame.data.contains("currentShow")) << "a snapshot on the stream never carries the show";
            EXPECT_TRUE(frame.data["showVersion"].is_number());
            continue;
        }
        if (frame.event != "show") continue;
        if (frame.data.contains("show")) {
            ++wholes;
            if (wholeBytes == 0) wholeBytes = frame.data.dump().size();
        } else {
            for (const auto& change : frame.data["changes"]) {
                kinds.insert(change["op"].get<std::string>());
                if (change["op"] == "add") addBytes = frame.data.dump().size();
            }
        }
        applyShowFrame(show, frame.data);
    }
    ASSERT_GE(wholes, 1) << "the page gets the show once, at connect";
    EXPECT_EQ(show, snapshot()["currentShow"]) << "the changes rebuild the show the studio holds";
    EXPECT_EQ(show["scenes"].size(), 12u);
    EXPECT_EQ(show["entities"], last["currentShow"]["entities"]);
    // The addition travelled as that one scene, far smaller than the show.
    EXPECT_TRUE(kinds.count("add")) << "the addition came as a change";
    EXPECT_GT(addBytes, 0u);
    EXPECT_LT(addBytes * 4, wholeBytes) << addBytes << " of " << wholeBytes;
    EXPECT_GE(kinds.size() + static_cast<std::size_t>(wholes - 1), 4u) << "moves, removals and replacements as changes";
}

}  // namespace
}  // namespace reelwright::shell
