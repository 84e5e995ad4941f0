// Adding a scene writes that scene and the show's order; the row stays one whole show.
#include <gtest/gtest.h>

#include "fakes/temp_dir.h"
#include "platform/base64.h"
#include "platform/database.h"
#include "studio/library_store.h"
#include "studio/records.h"

namespace reelwright::studio {
namespace {

// Builds a data URL of exactly 2000 bytes: the 8-byte PNG signature, then a pattern that the loop
// extends until the size reaches 2000. The bytes are not a decodable image. Because 5 is odd,
// seeds that differ modulo 256 give a different first pattern byte, so each seed used here yields
// distinct content and therefore a distinct stored medium.
std::string stillUrl(int seed) {
    std::string bytes = "\x89PNG\r\n\x1a\n";
    for (std::size_t i = 0; bytes.size() < 2000; ++i) bytes.push_back(static_cast<char>((i * 17 + seed * 5) & 0xFF));
    return platform::makeDataUrl("image/png", bytes);
}

// Scene ids count up from the show's timestamp. For example, scene 2 gets id 1700000000002, title
// "S2", and the still for seed 2.
Json showWith(std::size_t scenes) {
    Json show = {{"id", "append-me"}, {"showTitle", "Long Run"}, {"timestamp", 1700000000000}, {"scenes", Json::array()}};
    for (std::size_t i = 0; i < scenes; ++i) {
        show["scenes"].push_back({{"id", 1700000000000 + static_cast<std::int64_t>(i)}, {"title", "S" + std::to_string(i)},
                                  {"imageUrl", stillUrl(static_cast<int>(i))}});
    }
    return show;
}

// What a reader that knows nothing of appends sees: the row parsed as it is.
Json rawRecord(const std::filesystem::path& file, const std::string& key) {
    // Opens its own connection and reads the stored text, so media references stay as they are in
    // the row instead of being expanded.
    platform::Database db(file);
    auto select = db.prepare("SELECT record FROM sitcoms WHERE key = ?1");
    select.bind(1, key);
    // A missing row for the key is recorded as a failure here.
    EXPECT_TRUE(select.step());
    return Json::parse(select.text(0));
}

class SceneAppendTest : public ::testing::Test {
protected:
    testing::TempDir dir;
    LibraryStore store{dir.path(), std::make_shared<platform::SecretBox>(std::string(32, 'm'))};
};

TEST_F(SceneAppendTest, TheAppendedShowReadsBackAsIfItWereSavedWhole) {
    Json show = showWith(3);
    store.saveShow(show);
    // Texts and numbers a re-encoding could change: fractions, escapes, other scripts, nesting.
    Json scene = {{"id", 1700000000003.25},
                  {"title", "Café ☕ \"quoted\" \\ back\nslash"},
                  {"visualPrompt", "</script><b>"},
                  {"extra", {{"n", 1.5}, {"list", {1, "two", nullptr, false}}}},
                  {"imageUrl", stillUrl(99)}};
    // The last argument is the number of scenes the caller believes come before the new one (3
    // here). A summary comes back only when the stored show agrees with that count.
    auto summary = store.appendScene(show["id"], scene, 3);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->sceneCount, 4u);
    EXPECT_EQ(summary->showTitle, "Long Run");
    // Mirrors the append on the in-memory copy, so the expected show is the three saved scenes
    // plus the new one.
    show["scenes"].push_back(scene);

    // The expanded form turns stored references back into data URLs. Equality therefore shows that
    // the fractional id, the escapes and the nested values survived the append unchanged.
    EXPECT_EQ(*store.loadShow(show["id"], MediaForm::Expanded), show);
    auto listed = store.loadLibrary(MediaForm::Expanded);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0], show);
    // The row is one whole record with the new still by reference, as a whole save leaves it.
    Json raw = rawRecord(store.databaseFile(), showKey(show["id"]));
    ASSERT_EQ(raw["scenes"].size(), 4u);
    // referencedHash yields a value only for a media reference, which shows the new still was
    // moved out of the row rather than inlined.
    EXPECT_TRUE(referencedHash(raw["scenes"][3]["imageUrl"].get<std::string>()));
    EXPECT_EQ(raw["scenes"][3]["title"], scene["title"]);
    // The new still is linked to the show, so clearing unused media keeps it.
    store.collectMedia(true);
    EXPECT_EQ(*store.loadShow(show["id"], MediaForm::Expanded), show);
    auto rows = store.listSummaries();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].sceneCount, 4u);
}

// Every case gives appendScene a stored show that disagrees with its arguments, whether by scene
// count, by a missing list or row, or by an id of another JSON type. Each must return nothing and
// write nothing.
TEST_F(SceneAppendTest, AStoredShowThatIsNotTheOneTheSceneFollowsIsLeftForAWholeSave) {
    struct Case {
        std::string name;
        Json stored;  // null: nothing stored
        Json id;
        std::size_t scenesBefore;
    };
    Json noList = showWith(0);
    noList.erase("scenes");
    const std::vector<Case> cases = {
        {"fewer scenes stored", showWith(2), "append-me", 3},
        {"more scenes stored", showWith(4), "append-me", 3},
        {"no scene list", noList, "append-me", 0},
        {"no such show", Json(), "append-me", 0},
        {"another type of id", showWith(3), Json(7), 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share the fixture's store, so each one starts by removing what the previous
        // case saved.
        store.deleteShow("append-me");
        if (!c.stored.is_null()) store.saveShow(c.stored);
        // This is nullopt in the "no such show" case. Comparing the optionals covers that case as
        // well.
        auto before = store.loadShow("append-me", MediaForm::Expanded);
        EXPECT_FALSE(store.appendScene(c.id, {{"id", 5}, {"imageUrl", stillUrl(5)}}, c.scenesBefore));
        EXPECT_EQ(store.loadShow("append-me", MediaForm::Expanded), before) << "nothing was written";
    }
}

TEST_F(SceneAppendTest, TheFirstSceneOfAnEmptyShowBecomesItsListedStill) {
    Json show = showWith(0);
    store.saveShow(show);
    auto summary = store.appendScene(show["id"], {{"id", 1}, {"imageUrl", stillUrl(1)}}, 0);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->sceneCount, 1u);
    ASSERT_TRUE(summary->firstStillHash);
    const Json raw = rawRecord(store.databaseFile(), showKey(show["id"]));
    // mediaReference rebuilds the reference string from the hash, so the summary's listed still is
    // the very medium the row links.
    EXPECT_EQ(mediaReference(*summary->firstStillHash), raw["scenes"][0]["imageUrl"]);
    // A placeholder still appended as the second scene leaves the listed still as it was.
    auto placeholder = store.appendScene(show["id"], {{"id", 2}, {"imageUrl", PLACEHOLDER_STILL}}, 1);
    ASSERT_TRUE(placeholder);
    EXPECT_EQ(placeholder->firstStillHash, summary->firstStillHash) << "only the first scene names the still";
    EXPECT_EQ(store.listSummaries()[0].sceneCount, 2u);
}

}  // namespace
}  // namespace reelwright::studio
