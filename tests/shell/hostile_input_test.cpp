// Hostile input through the studio API, into the real studio: a shared archive whose "stills"
// and "clips" are no media, JSON nested too deeply, connect links carrying control characters,
// and a runtime check that must send the saved key.
#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "fakes/sim_process.h"
#include "platform/base64.h"
#include "shell/live_studio.h"
#include "shell/raw_socket.h"
#include "studio/media_check.h"
#include "studio/records.h"

namespace reelwright::shell {
namespace {

using namespace std::chrono_literals;

const std::string PNG = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + "pixels of a real still";
const std::string WEBM = std::string("\x1a\x45\xdf\xa3") + "a real clip";

class HostileInputTest : public LiveStudioTest {
protected:
    Json snapshot() { return Json::parse(client().Get("/api/snapshot", bearer())->body); }
    Json query(const std::string& path, const Json& body) {
        auto res = client().Post(path, bearer(), body.dump(), "application/json");
        EXPECT_EQ(res->status, 200) << path << " " << res->body;
        return Json::parse(res->body);
    }
};

TEST_F(HostileInputTest, StillsAndClipsThatAreNotMediaAreStoredAsPlaceholdersAndFailedClips) {
    const std::string html = "<html><script>fetch('/api/events').then(r => r.text()).then(alert)</script></html>";
    struct Scene {
        std::string still;
        std::optional<std::string> clip;
        bool stillKept;
        bool clipKept;
    };
    const Scene scenes[] = {
        {"data:text/html;base64," + platform::base64Encode(html), std::nullopt, false, false},
        {"data:image/svg+xml,<svg xmlns='http://www.w3.org/2000/svg'><script>alert(1)</script></svg>", std::nullopt,
         false, false},
        {"data:image/png;base64," + platform::base64Encode(html), std::nullopt, false, false},
        {"data:image/png;base64,!!!", std::nullopt, false, false},
        {"javascript:alert(1)", std::nullopt, false, false},
        {"data:image/png;base64," + platform::base64Encode(PNG), "data:text/html;base64," + platform::base64Encode(html),
         true, false},
        {"data:image/png;base64," + platform::base64Encode(PNG), "data:video/webm;base64," + platform::base64Encode(WEBM),
         true, true},
        // Addresses elsewhere are never loaded by the page nor fetched for a stranger's archive.
        {"https://cdn.example/still.png", "http://127.0.0.1:19229/x.mp4", false, false},
        {"HTTP://127.0.0.1:19229/x.png", "HttPs://cdn.example/x.webm", false, false},
        {studio::PLACEHOLDER_STILL, std::nullopt, true, false},
    };
    Json archive = {{"id", "hostile-1"}, {"showTitle", "Trojan Horse"}, {"scenes", Json::array()}};
    for (std::size_t i = 0; i < std::size(scenes); ++i) {
        Json scene = {{"id", 100 + i}, {"title", "S" + std::to_string(i)}, {"imageUrl", scenes[i].still}};
        if (scenes[i].clip) {
            scene["videoUrl"] = *scenes[i].clip;
            scene["videoStatus"] = "completed";
        }
        archive["scenes"].push_back(scene);
    }
    auto c = client();
    ASSERT_EQ(c.Post("/api/import", bearer(), archive.dump(), "application/json")->status, 200);
    for (int i = 0; i < 600 && snapshot()["library"].empty(); ++i) std::this_thread::sleep_for(50ms);
    Json library = snapshot()["library"];
    ASSERT_EQ(library.size(), 1u);
    const std::string id = library[0]["id"].is_string() ? library[0]["id"].get<std::string>() : library[0]["id"].dump();

    auto shown = c.Get("/api/shows/" + id, bearer());
    ASSERT_EQ(shown->status, 200);
    const Json show = Json::parse(shown->body);
    ASSERT_EQ(show["scenes"].size(), std::size(scenes));
    const httplib::Headers bearer = {{"Authorization", "Bearer t0k3n"}};
    for (std::size_t i = 0; i < std::size(scenes); ++i) {
        const Json& scene = show["scenes"][i];
        const std::string still = scene["imageUrl"];
        if (!scenes[i].stillKept) {
            EXPECT_EQ(still, studio::PLACEHOLDER_STILL) << i;
        } else if (still.rfind("/media/", 0) == 0) {
            auto media = c.Get(still, bearer);
            ASSERT_EQ(media->status, 200) << i;
            EXPECT_EQ(media->get_header_value("Content-Type"), "image/png");
            EXPECT_EQ(media->get_header_value("X-Content-Type-Options"), "nosniff");
            EXPECT_EQ(media->body, PNG);
        } else {
            EXPECT_EQ(still, scenes[i].still) << i;
        }
        if (scenes[i].clipKept) {
            const std::string clip = scene["videoUrl"];
            ASSERT_EQ(clip.rfind("/media/", 0), 0u) << clip;
            EXPECT_EQ(c.Get(clip, bearer)->get_header_value("Content-Type"), "video/webm");
        } else if (scenes[i].clip) {
            EXPECT_FALSE(scene.contains("videoUrl")) << i;
            EXPECT_EQ(scene["videoStatus"], "failed") << i;
            const bool outside = scenes[i].clip->rfind("data:", 0) != 0;
            EXPECT_EQ(scene["videoError"], outside ? studio::CLIP_OUTSIDE_MESSAGE : studio::CLIP_NOT_A_VIDEO_MESSAGE) << i;
        }
    }
    EXPECT_EQ(shown->body.find("<script>"), std::string::npos);
    EXPECT_EQ(shown->body.find("javascript:"), std::string::npos);
    EXPECT_EQ(shown->body.find("127.0.0.1:19229"), std::string::npos);
    EXPECT_EQ(shown->body.find("cdn.example"), std::string::npos);
}

// The import reads its body as a stream (its own tests cover deep archives); a call that parses
// its body whole must refuse one nested too deeply.
TEST_F(HostileInputTest, ADeeplyNestedBodyIsRefusedAndTheStudioStaysUp) {
    const std::string deep = "{\"settings\":{\"x\":" + std::string(100000, '[') + std::string(100000, ']') + "}}";
    auto c = client();
    auto res = c.Post("/api/settings/apply", bearer(), deep, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    EXPECT_EQ(c.Get("/api/snapshot", bearer())->status, 200);
}

TEST_F(HostileInputTest, ConnectLinksWithControlCharactersAreRefusedAndUnicodeSpaceIsTrimmed) {
    const std::string link = "http://127.0.0.1:8088/connect#k=rt-abc123&m=quorvel/vision.fast&n=my-app";
    struct Case {
        std::string text;
        bool accepted;
    };
    const Case cases[] = {
        {link, true},
        // No-break spaces, an ideographic space, a line separator and a byte-order mark around it.
        {"\xC2\xA0\xE3\x80\x80" + link + "\xE2\x80\xA8\xEF\xBB\xBF\n", true},
        {"http://127.0.0.1:8088/connect#k=rt-abc%0D%0AX-Evil:%201", false},
        {"http://127.0.0.1:8088/connect#k=rt%00abc", false},
        {"http://127.0.0.1:8088/connect#k=rt-abc&m=quorvel/vision%07", false},
        {"http://127.0.0.1:8088/connect#k=rt-abc&n=app%7F", false},
        {"http://127.0.0.1:8088/connect#k=rt-abc%C2%85", false},
    };
    for (const auto& c : cases) {
        const Json answer = query("/api/runtime/connect-link", {{"text", c.text}});
        EXPECT_EQ(!answer["link"].is_null(), c.accepted) << c.text;
        EXPECT_EQ(!answer["patch"].is_null(), c.accepted) << c.text;
        if (c.accepted) EXPECT_EQ(answer["link"]["apiKey"], "rt-abc123");
    }
}

TEST_F(HostileInputTest, ARuntimeCheckWithoutAKeyListsWithTheSavedKey) {
    fakes::SimProcess sim({"--key", "rt-saved-key-1"});
    Json settings = snapshot()["settings"];
    settings["quorvel"]["baseUrl"] = sim.baseUrl();
    settings["quorvel"]["apiKey"] = "rt-saved-key-1";
    ASSERT_EQ(client().Post("/api/settings/apply", bearer(), Json{{"settings", settings}}.dump(), "application/json")->status,
              200);
    for (int i = 0; i < 600 && snapshot()["settings"]["quorvel"]["apiKey"] != "rt-saved-key-1"; ++i) {
        std::this_thread::sleep_for(50ms);
    }
    const Json check = query("/api/runtime/check", {{"baseUrl", sim.baseUrl()}});
    EXPECT_EQ(check["health"], "online");
    EXPECT_FALSE(check["modes"].empty()) << "the listings were sent without the saved key";
    EXPECT_FALSE(check["classes"].empty());
    EXPECT_EQ(check["keyIsPlaceholder"], false);
    // A key given in the body still wins.
    const Json wrong = query("/api/runtime/check", {{"baseUrl", sim.baseUrl()}, {"apiKey", "rt-wrong-key-9"}});
    EXPECT_EQ(wrong["health"], "unauthorized");
    EXPECT_TRUE(wrong["modes"].empty());
}

}  // namespace
}  // namespace reelwright::shell

namespace reelwright::shell {
namespace {

// An upload that stops before the length it announced is refused and stores nothing, even when
// a whole show arrived before the cut; the file it left is gone and the next import works.
TEST_F(HostileInputTest, AnImportCutShortIsRefusedAndStoresNothing) {
    const Json archive = Json::array({{{"id", "cut-1"}, {"showTitle", "Arrived Whole"}, {"scenes", Json::array()}},
                                      {{"id", "cut-2"}, {"showTitle", "Cut Off"}, {"scenes", Json::array()},
                                       {"tagline", std::string(64 * 1024, 'x')}}});
    const std::string bytes = archive.dump();
    {
        testing::Socket socket(server.port());
        ASSERT_TRUE(socket.send("POST /api/import HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                                "\r\nAuthorization: Bearer t0k3n\r\nContent-Length: " + std::to_string(bytes.size()) +
                                "\r\n\r\n" + bytes.substr(0, bytes.size() / 2)));
        socket.finishSending();
        socket.readToClose();
        EXPECT_EQ(socket.received().rfind("HTTP/1.1 400", 0), 0u) << socket.received();
        EXPECT_NE(socket.received().find("The archive arrived incomplete (the upload was cut short); nothing was imported."),
                  std::string::npos)
            << socket.received();
    }
    const Json whole = {{"id", "after-1"}, {"showTitle", "Sent Whole"}, {"scenes", Json::array()}};
    ASSERT_EQ(client().Post("/api/import", bearer(), whole.dump(), "application/json")->status, 200);
    for (int i = 0; i < 600 && snapshot()["library"].empty(); ++i) std::this_thread::sleep_for(50ms);
    const Json library = snapshot()["library"];
    ASSERT_EQ(library.size(), 1u) << library.dump();
    EXPECT_EQ(library[0]["showTitle"], "Sent Whole");
    for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "data")) {
        EXPECT_NE(entry.path().extension(), ".part") << entry.path();
    }
}

}  // namespace
}  // namespace reelwright::shell
