// Outside JSON into the real studio over its API: whatever it stores from an archive it exports and
// imports again, and the texts that enter a show are bounded.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <thread>

#include "platform/json_limits.h"
#include "shell/live_studio.h"
#include "studio/show_bounds.h"

namespace reelwright::shell {
namespace {

using namespace std::chrono_literals;

// An array `levels` deep around one text.
Json nested(int levels) {
    Json value = "core";
    for (int i = 0; i < levels; ++i) value = Json::array({std::move(value)});
    return value;
}

class OutsideJsonTest : public LiveStudioTest {
protected:
    Json snapshot() { return Json::parse(client().Get("/api/snapshot", bearer())->body); }

    std::optional<Json> show(const std::string& id) {
        auto res = client().Get("/api/shows/" + id, bearer());
        if (!res || res->status != 200) return std::nullopt;
        // The studio's own reader: what it sends back must be readable by it.
        Json body = platform::parseLimitedJson(res->body, platform::PLAIN_JSON_LIMITS, "The show");
        if (!body.is_object()) return std::nullopt;
        return body;
    }

    void post(const std::string& path, const std::string& body) {
        auto res = client().Post(path, bearer(), body, "application/json");
        ASSERT_TRUE(res) << path;
        ASSERT_EQ(res->status, 200) << path << " " << res->body;
    }

    // Polls with a generous deadline: the import runs on a worker.
    bool waitFor(const std::function<bool()>& done) {
        for (int i = 0; i < 1200; ++i) {
            if (done()) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
};

TEST_F(OutsideJsonTest, ShowsHoldingDeepValuesRoundTripThroughExportAndImport) {
    // The show is one level and its "extra" the rest.
    const Json hundred = {{"id", "deep-100"}, {"showTitle", "A Hundred"}, {"scenes", Json::array()}, {"extra", nested(100)}};
    const Json deepest = {{"id", "deep-max"}, {"showTitle", "Deepest"}, {"scenes", Json::array()},
                          {"extra", nested(studio::MAX_SHOW_DEPTH - 1)}};
    const Json tooDeep = {{"id", "deep-over"}, {"showTitle", "Too Deep"}, {"scenes", Json::array()},
                          {"extra", nested(studio::MAX_SHOW_DEPTH)}};
    post("/api/import", Json::array({hundred, tooDeep, deepest}).dump());
    ASSERT_TRUE(waitFor([&] { return show("deep-max").has_value(); }));
    EXPECT_FALSE(show("deep-over")) << "a show nested deeper than the studio exports was stored";

    auto exported = client().Get("/download/library", bearer());
    ASSERT_TRUE(exported);
    ASSERT_EQ(exported->status, 200);
    for (const char* id : {"deep-100", "deep-max"}) post("/api/shows/remove", Json{{"id", id}}.dump());
    ASSERT_TRUE(waitFor([&] { return snapshot()["library"].empty(); }));

    post("/api/import", exported->body);
    ASSERT_TRUE(waitFor([&] { return snapshot()["library"].size() == 2; })) << snapshot()["library"].dump();
    ASSERT_TRUE(waitFor([&] { return show("deep-max").has_value() && show("deep-100").has_value(); }));
    EXPECT_EQ((*show("deep-100"))["extra"], hundred["extra"]);
    EXPECT_EQ((*show("deep-max"))["extra"], deepest["extra"]);
}

TEST_F(OutsideJsonTest, LongTextsOfAnArchiveAreCutWithANotice) {
    // "é" is two bytes; one straddles each bound, so a cut that splits it would leave broken text.
    const std::string longName = std::string(studio::MAX_NAME_BYTES - 1, 'n') + "\xC3\xA9" + std::string(3'000'000, 'n');
    const std::string longText = std::string(studio::MAX_TEXT_BYTES - 1, 't') + "\xC3\xA9" + std::string(3'000'000, 't');
    const Json archive = {
        {"id", "long-1"},
        {"showTitle", longName},
        {"tagline", longName},
        {"premise", longText},
        {"entities", Json::array({{{"name", longName}, {"description", longText}}})},
        {"scenes", Json::array({{{"id", 1}, {"title", longName}, {"description", longText}, {"dialogue", "kept"}}})},
    };
    post("/api/import", archive.dump());
    ASSERT_TRUE(waitFor([&] { return show("long-1").has_value(); }));
    const Json stored = *show("long-1");

    const std::string cutName = std::string(studio::MAX_NAME_BYTES - 1, 'n');
    const std::string cutText = std::string(studio::MAX_TEXT_BYTES - 1, 't');
    EXPECT_EQ(stored["showTitle"], cutName);
    EXPECT_EQ(stored["tagline"], cutName);
    EXPECT_EQ(stored["premise"], cutText);
    EXPECT_EQ(stored["entities"][0]["name"], cutName);
    EXPECT_EQ(stored["entities"][0]["description"], cutText);
    EXPECT_EQ(stored["scenes"][0]["title"], cutName);
    EXPECT_EQ(stored["scenes"][0]["description"], cutText);
    EXPECT_EQ(stored["scenes"][0]["dialogue"], "kept");

    ASSERT_TRUE(waitFor([&] { return snapshot()["notice"] == studio::LONG_TEXTS_CUT_NOTICE; }));
    // The listing carries the title: every snapshot stays small.
    EXPECT_LT(client().Get("/api/snapshot", bearer())->body.size(), 2 * studio::MAX_NAME_BYTES + 64 * 1024);
}

}  // namespace
}  // namespace reelwright::shell
