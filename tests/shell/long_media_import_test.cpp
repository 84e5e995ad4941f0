// A library archive with long media (photos, stills and clips of hundreds of kilobytes as
// base64) into the real studio over its API, and out again: what comes back is what went in,
// byte for byte, and a medium whose text breaks far from its start is no medium.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <random>
#include <thread>

#include "platform/base64.h"
#include "shell/live_studio.h"
#include "shell/png.h"
#include "studio/records.h"

namespace reelwright::shell {
namespace {

using namespace std::chrono_literals;

class LongMediaImportTest : public LiveStudioTest {
protected:
    Json snapshot() { return Json::parse(client().Get("/api/snapshot", bearer())->body); }

    bool waitFor(const std::function<bool(const Json&)>& done) {
        for (int i = 0; i < 1200; ++i) {
            if (done(snapshot())) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    std::string media(const std::string& url) {
        auto res = client().Get(url, bearer());
        EXPECT_TRUE(res && res->status == 200) << url;
        return res ? res->body : "";
    }
};

// A PNG of noise, which does not compress: about width * height * 3 bytes.
std::string noisePng(int width, int height, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * height * 3);
    for (auto& byte : rgb) byte = static_cast<unsigned char>(random());
    return testing::encodePng(width, height, rgb);
}

TEST_F(LongMediaImportTest, AnArchiveOfLongMediaComesBackByteForByte) {
    struct Made {
        std::string photo, still1, still2, clip;
    };
    std::vector<Made> made;
    Json archive = Json::array();
    for (int i = 0; i < 3; ++i) {
        Made m{noisePng(300, 200, 10 + i), noisePng(480, 360, 20 + i), noisePng(400, 300, 30 + i),
               std::string("\x1a\x45\xdf\xa3", 4) + std::string(700'000, static_cast<char>('c' + i))};
        archive.push_back({
            {"id", "long-media-" + std::to_string(i)},
            {"showTitle", "Caf\xC3\xA9 \"Noir\" \xF0\x9F\x98\x80 " + std::to_string(i)},
            {"timestamp", 1'700'000'000'000 - i},
            {"originalImage", platform::base64Encode(m.photo)},
            {"budget", Json::array({18446744073709551615ULL, -9223372036854775807LL - 1, 0.1, -0.0, 1.5e300})},
            {"scenes", Json::array({
                           {{"id", 1}, {"title", "One\n\ttab"}, {"imageUrl", platform::makeDataUrl("image/png", m.still1)}},
                           {{"id", 2},
                            {"title", "Two"},
                            {"imageUrl", platform::makeDataUrl("image/png", m.still2)},
                            {"videoUrl", platform::makeDataUrl("video/webm", m.clip)},
                            {"videoStatus", "completed"}},
                       })},
        });
        made.push_back(std::move(m));
    }
    // The last still breaks 300 KB into its text, past anything its type is told by.
    Json broken = archive[2];
    broken["id"] = "long-media-broken";
    broken["timestamp"] = 1'600'000'000'000;
    std::string text = broken["scenes"][0]["imageUrl"];
    text[300'000] = '*';
    broken["scenes"][0]["imageUrl"] = text;
    archive.push_back(broken);

    // As another program may write it: a byte order mark, every non-ASCII letter escaped.
    const std::string body = "\xEF\xBB\xBF" + archive.dump(2, ' ', true);
    ASSERT_NE(body.find("\\u00e9"), std::string::npos);
    auto res = client().Post("/api/import", bearer(), body, "application/json");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    ASSERT_TRUE(waitFor([](const Json& s) { return s["library"].size() == 4 && s["work"].is_null(); }))
        << snapshot().dump();

    for (int i = 0; i < 3; ++i) {
        auto shown = client().Get("/api/shows/long-media-" + std::to_string(i), bearer());
        ASSERT_EQ(shown->status, 200);
        const Json show = Json::parse(shown->body);
        const Json& scenes = show["scenes"];
        ASSERT_EQ(scenes.size(), 2u);
        EXPECT_EQ(media(scenes[0]["imageUrl"]), made[i].still1) << i;
        EXPECT_EQ(media(scenes[1]["imageUrl"]), made[i].still2) << i;
        EXPECT_EQ(media(scenes[1]["videoUrl"]), made[i].clip) << i;
        EXPECT_EQ(show["showTitle"], archive[i]["showTitle"]);
        EXPECT_EQ(show["budget"].dump(), archive[i]["budget"].dump());
    }

    auto exported = client().Get("/download/library", bearer());
    ASSERT_TRUE(exported);
    ASSERT_EQ(exported->status, 200);
    const Json back = Json::parse(exported->body);
    ASSERT_EQ(back.size(), 4u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(back[i].dump(), archive[i].dump()) << i;
    Json placeheld = broken;
    placeheld["scenes"][0]["imageUrl"] = studio::PLACEHOLDER_STILL;
    EXPECT_EQ(back[3].dump(), placeheld.dump());
}

}  // namespace
}  // namespace reelwright::shell
