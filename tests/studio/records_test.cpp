/*
 * Checks the JSON-backed studio record helpers. It covers turning ids into text and back, making a
 * show's scene ids numeric and unique without disturbing other keys, and deciding which archived
 * shows are valid. It also covers drawing show ids from a seeded random source, the
 * percent-encoded placeholder image, app-state name round trips, and the Sitcom and Scene
 * accessors. Every test builds its input from literal JSON and passes a clock and random source in
 * explicitly. That keeps fresh ids reproducible and lets them be bounded by the clock's current
 * time.
 */
#include "studio/records.h"

#include <gtest/gtest.h>

#include <set>

namespace reelwright::studio {
namespace {

using platform::Random;
using platform::VirtualClock;

// Whole-valued doubles such as 17.0 print without a fraction, very large or very small magnitudes
// switch to exponent form (1e21 gives "1e+21"), strings come back unquoted, and null and true keep
// their literal spelling.
TEST(IdText, FollowsTheStoredJson) {
    const std::pair<Json, std::string> cases[] = {
        {Json(17), "17"},
        {Json("17"), "17"},
        {Json(17.0), "17"},
        {Json(1700000000123.0), "1700000000123"},
        {Json(1700000000123.25), "1700000000123.25"},
        {Json(0.5), "0.5"},
        {Json(-3), "-3"},
        {Json(1e21), "1e+21"},
        {Json(1.5e-7), "1.5e-7"},
        {Json(nullptr), "null"},
        {Json(true), "true"},
        {Json(""), ""},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(idText(value), text) << value.dump();
    // Passing nullptr instead of a JSON value yields "undefined", which stays distinct from the
    // "null" that a stored JSON null produces.
    EXPECT_EQ(idText(nullptr), "undefined");
}

TEST(IdNumber, ReadsDecimalTextOnly) {
    EXPECT_EQ(idNumber("42")->dump(), "42");
    EXPECT_EQ(idNumber(" 42 ")->dump(), "42");
    // Surrounding spaces are trimmed and whole-valued results come out as integers, so " 42 " and
    // "42.0" both dump as 42.
    EXPECT_EQ(idNumber("42.0")->dump(), "42");
    EXPECT_EQ(idNumber("1700000000000.5")->dump(), "1700000000000.5");
    EXPECT_EQ(idNumber("-7")->dump(), "-7");
    EXPECT_EQ(idNumber("1e3")->dump(), "1000");
    // Blank text, hex, non-finite words, trailing junk, overflow to infinity and a doubled sign
    // all give nullopt rather than a partial parse.
    for (const char* text : {"", "  ", "abc", "0x1A", "Infinity", "NaN", "12abc", "1e999", "--1", "undefined"}) {
        EXPECT_EQ(idNumber(text), std::nullopt) << text;
    }
}

// Each case lists, per scene, the id that scene must keep. A later scene whose id prints the same
// as an earlier one ("17" after 17, or 5 after 5.0) loses it and gets a fresh id, as does any
// non-numeric id.
TEST(NormaliseSceneIds, GivesEverySceneAUniqueNumberId) {
    VirtualClock clock(1'700'000'000'000);
    Random random(1);
    struct Case {
        const char* name;
        Json scenes;
        std::vector<std::optional<Json>> kept;  // the id each scene keeps, or nothing for a fresh one
    };
    const Case cases[] = {
        {"17, \"17\" and none", Json::parse(R"([{"id":17},{"id":"17"},{}])"), {Json(17), std::nullopt, std::nullopt}},
        {"numeric text", Json::parse(R"([{"id":"42"}])"), {Json(42)}},
        {"fraction kept", Json::parse(R"([{"id":1700000000001.25},{"id":"1700000000001.25"}])"),
         {Json(1700000000001.25), std::nullopt}},
        {"whole float", Json::parse(R"([{"id":5.0},{"id":5}])"), {Json(5), std::nullopt}},
        {"empty, null and text", Json::parse(R"([{"id":""},{"id":null},{"id":"scene-one"},{"id":true}])"),
         {std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
        {"unique ids stay", Json::parse(R"([{"id":3},{"id":1},{"id":2}])"), {Json(3), Json(1), Json(2)}},
    };
    for (const auto& c : cases) {
        Json show = {{"id", "abc123xyz"}, {"showTitle", "T"}, {"scenes", c.scenes}};
        Json result = normaliseSceneIds(show, clock, random);
        ASSERT_EQ(result["scenes"].size(), c.kept.size()) << c.name;
        std::set<std::string> texts;
        for (std::size_t i = 0; i < c.kept.size(); ++i) {
            const Json& id = result["scenes"][i]["id"];
            ASSERT_TRUE(id.is_number()) << c.name;
            // Ids are collected by their text, so 5 and 5.0 count as the same id when uniqueness
            // is checked.
            texts.insert(idText(id));
            if (c.kept[i]) {
                EXPECT_EQ(id, *c.kept[i]) << c.name << " scene " << i;
            } else {
                // Fresh ids: now + index + a whole number from 0 to 999.
                ASSERT_TRUE(id.is_number_integer()) << c.name;
                // A fresh id for scene i must lie between now + i and now + i + 999. For example,
                // the third scene of the first case (i = 2) must fall between clock time + 2 and
                // clock time + 1001.
                EXPECT_GE(id.get<std::int64_t>(), clock.nowMs() + static_cast<std::int64_t>(i)) << c.name;
                EXPECT_LE(id.get<std::int64_t>(), clock.nowMs() + static_cast<std::int64_t>(i) + 999) << c.name;
            }
        }
        // The set holds one entry per scene only if no two ids print alike, which is the
        // uniqueness rule.
        EXPECT_EQ(texts.size(), c.kept.size()) << c.name;
        // The show passed in is untouched.
        EXPECT_EQ(show["scenes"], c.scenes) << c.name;
    }
}

TEST(NormaliseSceneIds, KeepsKeysAndTheirOrder) {
    VirtualClock clock;
    Random random(2);
    Json show = Json::parse(R"({"showTitle":"T","id":"q","extra":{"a":1},
        "scenes":[{"title":"One","id":"9","imageUrl":"x","modelNote":"kept"},{"title":"Two"}],"tail":true})");
    Json result = normaliseSceneIds(show, clock, random);
    // Matching the dump prefix shows that top-level keys keep their insertion order rather than
    // being sorted. Scene one's text id "9" becomes the number 9 in its original position.
    EXPECT_EQ(result.dump().substr(0, 45), R"({"showTitle":"T","id":"q","extra":{"a":1},"sc)");
    EXPECT_EQ(result["scenes"][0].dump(), R"({"title":"One","id":9,"imageUrl":"x","modelNote":"kept"})");
    // A scene without an id gains it as its last key.
    EXPECT_EQ(result["scenes"][1].begin().key(), "title");
    EXPECT_EQ((--result["scenes"][1].end()).key(), "id");
    EXPECT_EQ((--result.end()).key(), "tail");
}

TEST(NormaliseSceneIds, AShowWithoutScenesGetsAnEmptyList) {
    VirtualClock clock;
    Random random(3);
    Json result = normaliseSceneIds(Json{{"id", "a"}, {"showTitle", "T"}}, clock, random);
    // A missing scenes key is appended as an empty array after the existing keys.
    EXPECT_EQ(result.dump(), R"({"id":"a","showTitle":"T","scenes":[]})");
}

TEST(NormaliseSceneIds, ManyClashingIdsStillEndUnique) {
    VirtualClock clock;
    Random random(4);
    Json scenes = Json::array();
    // 500 scenes share only seven distinct ids (now + 0 to now + 6), so most must be replaced, and
    // the replacements themselves must not collide.
    for (int i = 0; i < 500; ++i) scenes.push_back({{"id", clock.nowMs() + (i % 7)}});
    Json result = normaliseSceneIds(Json{{"scenes", scenes}}, clock, random);
    std::set<std::string> texts;
    for (const auto& scene : result["scenes"]) texts.insert(idText(scene["id"]));
    EXPECT_EQ(texts.size(), 500u);
}

// A show passes only as an object with a non-zero, non-empty id, a non-empty string showTitle and
// an array of scenes. A malformed entities value does not cause rejection.
TEST(IsValidArchiveShow, AcceptsAndRejects) {
    const std::pair<const char*, bool> cases[] = {
        {R"({"id":"abc","showTitle":"Pilot","scenes":[]})", true},
        {R"({"id":42,"showTitle":"Pilot","scenes":[{"id":1}]})", true},
        {R"({"id":"abc","showTitle":"Pilot","scenes":[],"entities":"junk"})", true},
        {R"({"id":"abc","showTitle":"","scenes":[]})", false},
        {R"({"id":0,"showTitle":"Pilot","scenes":[]})", false},
        {R"({"id":"","showTitle":"Pilot","scenes":[]})", false},
        {R"({"showTitle":"Pilot","scenes":[]})", false},
        {R"({"id":"abc","showTitle":"Pilot","scenes":{}})", false},
        {R"({"id":"abc","showTitle":"Pilot"})", false},
        {R"({"id":"abc","showTitle":7,"scenes":[]})", false},
        {R"([{"id":"abc","showTitle":"Pilot","scenes":[]}])", false},
        {R"("show")", false},
    };
    for (const auto& [text, valid] : cases) EXPECT_EQ(isValidArchiveShow(Json::parse(text)), valid) << text;
}

TEST(NewShowId, NineBase36CharactersFromTheRandomSource) {
    Random a(99), b(99);
    std::set<std::string> ids;
    for (int i = 0; i < 200; ++i) {
        std::string id = newShowId(a);
        // Two generators with the same seed must yield the same ids, so an id depends only on the
        // Random state. The 200 draws must also all differ and use at most nine lowercase base-36
        // digits.
        EXPECT_EQ(id, newShowId(b));
        EXPECT_FALSE(id.empty());
        EXPECT_LE(id.size(), 9u);
        EXPECT_EQ(id.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz"), std::string::npos) << id;
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), 200u);
}

TEST(PlaceholderStill, IsTheLostSignalCard) {
    const std::string svg =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 800 600\">\n"
        "    <rect width=\"800\" height=\"600\" fill=\"#020617\"/>\n"
        "    <rect x=\"20\" y=\"20\" width=\"760\" height=\"560\" fill=\"none\" stroke=\"#4f46e5\" stroke-width=\"8\"/>\n"
        "    <text x=\"400\" y=\"280\" text-anchor=\"middle\" font-family=\"monospace\" font-size=\"52\" "
        "font-weight=\"bold\" fill=\"#f8fafc\">SIGNAL LOST</text>\n"
        "    <text x=\"400\" y=\"340\" text-anchor=\"middle\" font-family=\"monospace\" font-size=\"20\" "
        "fill=\"#64748b\">FRAME RENDER FAILED \xE2\x80\x94 HIT RESHOOT</text>\n"
        "  </svg>";
    const std::string prefix = "data:image/svg+xml;utf8,";
    // rfind at position 0 acts as a starts-with test.
    ASSERT_EQ(PLACEHOLDER_STILL.rfind(prefix, 0), 0u);
    std::string encoded = PLACEHOLDER_STILL.substr(prefix.size());
    // Spot checks of the escaping, then a full decode.
    EXPECT_EQ(encoded.substr(0, 12), "%3Csvg%20xml");
    EXPECT_NE(encoded.find("FAILED%20%E2%80%94%20HIT"), std::string::npos);
    EXPECT_NE(encoded.find("%23020617"), std::string::npos);
    EXPECT_NE(encoded.find("%0A%20%20%20%20%3Crect"), std::string::npos);
    // Only letters, digits and the marks -_.!~*'() may appear unescaped. Spaces, newlines, # and
    // each byte of the multi-byte dash must appear as %XX.
    EXPECT_EQ(encoded.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.!~*'()%"),
              std::string::npos);
    std::string decoded;
    // A minimal percent decoder: each %XX becomes one byte read as hex and the loop skips the two
    // digits. It assumes every % is followed by two hex digits.
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] == '%') {
            decoded.push_back(static_cast<char>(std::stoi(encoded.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            decoded.push_back(encoded[i]);
        }
    }
    EXPECT_EQ(decoded, svg);
}

TEST(AppState, NamesRoundTrip) {
    const char* names[] = {"IDLE",    "ANALYZING", "GENERATING_IMAGES", "VIEWING", "ADDING_SCENE",
                           "LIBRARY", "SETTINGS",  "RETRO_TV",          "ERROR"};
    for (const char* name : names) {
        auto state = parseAppState(name);
        ASSERT_TRUE(state) << name;
        EXPECT_EQ(appStateName(*state), name);
    }
    // Parsing is case-sensitive, so the lower-case "idle" gives nullopt.
    EXPECT_EQ(parseAppState("idle"), std::nullopt);
}

TEST(Records, AccessorsReadTheJsonAndKeepUnknownKeys) {
    Sitcom show(Json::parse(R"({"id":77,"showTitle":"Full House Party","timestamp":1700000000000,
        "custom":"kept","scenes":[{"id":1,"title":"A","imageUrl":"data:x","videoStatus":"failed","videoError":"e"},
        {"id":"2","title":"B"}],"entities":[{"id":"e1","name":"Dad","type":"CHARACTER","description":"d"}]})"));
    // The numeric id 77 reads back as the text "77". findScene also matches by text, so the string
    // id "2" is found.
    EXPECT_EQ(show.id(), "77");
    EXPECT_EQ(show.showTitle(), "Full House Party");
    EXPECT_EQ(show.timestamp(), 1700000000000.0);
    // An absent string field reads as empty text rather than failing.
    EXPECT_EQ(show.tagline(), "");
    ASSERT_EQ(show.scenes().size(), 2u);
    EXPECT_EQ(show.findScene("2")->title(), "B");
    EXPECT_EQ(show.findScene("3"), std::nullopt);
    // Edits to this scene reach the show only after it is placed back in a scene list and passed
    // to setScenes, as the next lines do.
    Scene scene = show.scenes()[0];
    EXPECT_EQ(scene.videoStatus(), "failed");
    EXPECT_EQ(scene.videoUrl(), std::nullopt);
    scene.removeVideoError();
    scene.setVideoStatus("processing");
    auto scenes = show.scenes();
    scenes[0] = scene;
    show.setScenes(scenes);
    // removeVideoError drops the key entirely and setVideoStatus rewrites the value in place, so
    // the scene keeps its key order minus videoError. Unknown keys such as custom survive the
    // round trip.
    EXPECT_EQ(show.json()["scenes"][0].dump(), R"({"id":1,"title":"A","imageUrl":"data:x","videoStatus":"processing"})");
    EXPECT_EQ(show.entities()[0].name(), "Dad");
    EXPECT_EQ(show.json()["custom"], "kept");
    // A timestamp that is not a number reads as nullopt instead of throwing.
    EXPECT_EQ(Sitcom(Json::parse(R"({"timestamp":"soon"})")).timestamp(), std::nullopt);
}

}  // namespace
}  // namespace reelwright::studio
