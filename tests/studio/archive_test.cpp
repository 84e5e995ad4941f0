/*
 * Tests the archive module: file names derived from show titles and timestamps, the streaming JSON
 * writer behind show and library exports, and the checks that decide which imported values are
 * archives and which entries are kept. The written helper runs writeJson into a string so its
 * output can be compared with the library's own dump. Expanders passed to the writers stand in for
 * media references, and deep values check that writing needs no recursion and stays linear in
 * size.
 */
#include "studio/archive.h"

#include <gtest/gtest.h>

#include <sstream>

#include "generation/user_error.h"
#include "platform/json_limits.h"
#include "studio/json_stream.h"

namespace reelwright::studio {
namespace {

std::string written(const Json& value, JsonStreamOptions options) {
    std::ostringstream out;
    writeJson(out, value, options);
    return out.str();
}

TEST(ArchiveFileNames, WhiteSpaceRunsAndUnsafeCharacters) {
    struct Case {
        std::string title;
        std::string base;
    };
    // Each run of white space, line breaks and the no-break and ideographic spaces included,
    // becomes one underscore; each unsafe character or control byte becomes its own underscore, so
    // ": \"" gives three; accented letters pass through.
    const Case cases[] = {
        {"Two  \tWords", "Two_Words"},
        {"  Lead and trail  ", "_Lead_and_trail_"},
        {"Line\nbreak\r\nshow", "Line_break_show"},
        {"No\xC2\xA0\xE3\x80\x80" "Break", "No_Break"},           // no-break and ideographic spaces
        {"Who/What: \"Why\"?", "Who_What___Why__"},
        {"a<b>c|d*e\\f", "a_b_c_d_e_f"},
        {std::string("tab\x01") + "ctl\x7f", "tab_ctl_"},
        {"Caf\xC3\xA9 Cr\xC3\xA8me", "Caf\xC3\xA9_Cr\xC3\xA8me"},
        {"", ""},
    };
    for (const auto& c : cases) {
        Json show{{"showTitle", c.title}};
        EXPECT_EQ(exportBaseName(c.title), c.base) << c.title;
        // Both file names add a fixed suffix to the same base, so an empty title gives the bare
        // suffixes.
        EXPECT_EQ(showArchiveFileName(show), c.base + "_data.json");
        EXPECT_EQ(broadcastFileName(show), c.base + "_Broadcast.html");
    }
}

TEST(ArchiveFileNames, LongTitlesAreCutAtACharacterBoundary) {
    std::string title;
    // The name must fit in 255 bytes; a base of even length that is a prefix of the title shows
    // the cut never split a two-byte character.
    for (int i = 0; i < 150; ++i) title += "\xC3\xA9";  // 300 bytes
    std::string name = broadcastFileName(Json{{"showTitle", title}});
    EXPECT_LE(name.size(), 255u);
    std::string base = name.substr(0, name.size() - std::string("_Broadcast.html").size());
    EXPECT_EQ(base.size() % 2, 0u);
    EXPECT_EQ(base, title.substr(0, base.size()));
}

TEST(ArchiveFileNames, LibraryArchiveUsesTheUtcDate) {
    // The name holds the UTC calendar day of a millisecond timestamp; the pair of checks around a
    // day boundary catches local-time or rounding slips.
    EXPECT_EQ(libraryArchiveFileName(1'700'000'000'000), "Reelwright_Archives_2023-11-14.json");
    // 23:59:59.999 UTC on the last day of a year, then one millisecond later.
    EXPECT_EQ(libraryArchiveFileName(1'704'067'199'999), "Reelwright_Archives_2023-12-31.json");
    EXPECT_EQ(libraryArchiveFileName(1'704'067'200'000), "Reelwright_Archives_2024-01-01.json");
}

TEST(ArchiveWriter, PrettyFormMatchesTheLibraryDumpInRecordOrder) {
    // Mixed key order, escapes, control characters, empty containers, a fraction and a line
    // separator, so the streamed writer must match dump byte for byte with keys kept in the order
    // read.
    Json show = Json::parse(R"({"showTitle":"Z first","id":"abc","scenes":[{"id":1.5,"title":"t\n\"q\"","x":[]},
        {"id":2,"empty":{}}],"timestamp":1700000000000,"flag":true,"none":null,"ratio":0.1,
        "ctl":"\u0001<tag>","wide":"\u00e9\u2028"})");
    JsonStreamOptions pretty;
    pretty.indent = 2;
    std::string text = written(show, pretty);
    EXPECT_EQ(text, show.dump(2));
    EXPECT_NE(text.back(), '\n');
    EXPECT_EQ(text.substr(0, 26), "{\n  \"showTitle\": \"Z first\"");
    // Default options give the compact form.
    EXPECT_EQ(written(show, JsonStreamOptions{}), show.dump());
}

TEST(ArchiveWriter, ScriptSafeFormAndInvalidUtf8) {
    JsonStreamOptions script;
    script.scriptSafe = true;
    EXPECT_EQ(written(Json("a</script>\xE2\x80\xA8"), script), "\"a\\u003c/script>\\u2028\"");
    // A stray byte and a truncated sequence become U+FFFD instead of failing the export.
    EXPECT_EQ(written(Json(std::string("x\xFFy\xE2\x82")), JsonStreamOptions{}), "\"x\xEF\xBF\xBDy\xEF\xBF\xBD\xEF\xBF\xBD\"");
}

TEST(ArchiveWriter, DeepValuesAreWrittenWithoutRecursion) {
    Json deep = Json::array();
    // 100,000 arrays wrapped around an empty one, 100,001 levels; the compact text is one bracket
    // pair per level.
    for (int i = 0; i < 100000; ++i) deep = Json::array({std::move(deep)});
    std::string text = written(deep, JsonStreamOptions{});
    EXPECT_EQ(text.size(), 2u * 100001);
    // jsonDepth stops counting one past its limit; in the second call an empty object still counts
    // as a level, so object, array, object gives 3.
    EXPECT_EQ(jsonDepth(deep, MAX_SHOW_DEPTH), MAX_SHOW_DEPTH + 1);
    EXPECT_EQ(jsonDepth(Json{{"a", Json::array({1, Json::object()})}}, MAX_SHOW_DEPTH), 3);
}

// Indentation that grew with depth made 400 lists 500 deep a 192 MB export; past PRETTY_DEPTH_LIMIT
// levels values are written compact, so the export stays a small multiple of what the show holds.
TEST(ArchiveWriter, AnExportStaysLinearInWhatADeepShowHolds) {
    Json deep = "core";
    // The text sits in MAX_SHOW_DEPTH - 2 lists, which lie inside the lists array inside the show
    // object, so it reaches the show limit exactly.
    for (int i = 0; i < MAX_SHOW_DEPTH - 2; ++i) deep = Json::array({std::move(deep)});
    Json show = {{"id", "deep"}, {"showTitle", "Deep"}, {"scenes", Json::array()}, {"lists", Json::array()}};
    for (int i = 0; i < 400; ++i) show["lists"].push_back(deep);
    ASSERT_TRUE(fitsInShow(show, 0));

    std::ostringstream out;
    writeShowArchive(out, show);
    const std::string compact = show.dump();
    // Bounded against eight times the compact size, and parsing it back under the plain limits
    // must give the same show.
    EXPECT_LT(out.str().size(), 8 * compact.size()) << out.str().size() << " bytes for " << compact.size();
    EXPECT_EQ(platform::parseLimitedJson(out.str(), platform::PLAIN_JSON_LIMITS, "The export"), show);

    // Shallow values keep the pretty form to the letter.
    const Json shallow = {{"a", Json::array({1, {{"b", "c"}}})}};
    std::ostringstream pretty;
    writeShowArchive(pretty, shallow);
    EXPECT_EQ(pretty.str(), shallow.dump(2));
    // In a library archive the limit counts the list's level too.
    std::ostringstream library;
    // In the library list every value sits one level deeper, yet the output still parses under the
    // same limits.
    writeLibraryArchive(library, [&](const ShowSink& sink) { sink(show); });
    EXPECT_EQ(platform::parseLimitedJson(library.str(), platform::PLAIN_JSON_LIMITS, "The export"), Json::array({show}));
}

TEST(ArchiveWriter, LibraryArchiveStreamsShowsInOrderWithMediaExpanded) {
    const Json shows[] = {Json{{"id", "b"}, {"showTitle", "Newer"}, {"scenes", Json::array({Json{{"imageUrl", "media:1"}}})}},
                          Json{{"id", "a"}, {"showTitle", "Older"}, {"scenes", Json::array()}}};
    // The expander writes its own JSON string and returns true only for a reference it knows;
    // other strings, like those of the second show, come out unchanged.
    MediaExpander media = [](std::string_view text, std::ostream& out, bool scriptSafe) {
        if (text != "media:1") return false;
        writeJsonString(out, "data:image/png;base64,AAAA", scriptSafe);
        return true;
    };
    std::ostringstream out;
    // Shows appear in the order the producer hands them to the sink, b before a, not sorted by id.
    writeLibraryArchive(out, [&](const ShowSink& sink) { for (const auto& show : shows) sink(show); }, &media);
    Json expected = Json::array({shows[0], shows[1]});
    expected[0]["scenes"][0]["imageUrl"] = "data:image/png;base64,AAAA";
    EXPECT_EQ(out.str(), expected.dump(2));

    std::ostringstream empty;
    // A producer that sends nothing still gives a valid empty list with no line break.
    writeLibraryArchive(empty, [](const ShowSink&) {});
    EXPECT_EQ(empty.str(), "[]");

    std::ostringstream single;
    writeShowArchive(single, shows[0], &media);
    EXPECT_EQ(single.str(), expected[0].dump(2));
}

TEST(ArchiveImport, EntriesOfEachAcceptedForm) {
    Json show{{"id", "x"}, {"showTitle", "T"}, {"scenes", Json::array()}};
    // A lone show becomes a one-element list; a list comes back unchanged even with non-shows in
    // it.
    EXPECT_EQ(archiveEntries(show), Json::array({show}));
    Json list = Json::array({show, 5, "junk"});
    EXPECT_EQ(archiveEntries(list), list);
    // A scalar, null, an object without a title, one with id 0 and one with an empty title are all
    // refused with the same message.
    for (const Json& bad : {Json(5), Json("text"), Json(nullptr), Json{{"id", "x"}}, Json{{"id", 0}, {"showTitle", "T"}},
                            Json{{"id", "x"}, {"showTitle", ""}}}) {
        try {
            archiveEntries(bad);
            ADD_FAILURE() << "accepted " << bad;
        } catch (const generation::UserError& error) {
            EXPECT_STREQ(error.what(), "Invalid format: File must be a Reelwright Archive.");
        }
    }
}

TEST(ArchiveImport, MalformedEntriesAreSkippedOrRepaired) {
    Json deep = Json::object();
    // 200 nested objects under one field, enough to make the entry that holds them too deep to
    // keep.
    for (int i = 0; i < 200; ++i) deep = Json{{"n", std::move(deep)}};
    struct Case {
        Json entry;
        bool kept;
    };
    // Kept only as an object with a non-empty text or non-zero number id, a text title, a scenes
    // list and no excess depth; the rest become null.
    const Case cases[] = {
        {Json{{"id", "x"}, {"showTitle", "T"}, {"scenes", Json::array()}}, true},
        {Json{{"id", 7}, {"showTitle", "T"}, {"scenes", Json::array()}}, true},
        {Json{{"id", "x"}, {"showTitle", "T"}}, false},
        {Json{{"id", "x"}, {"showTitle", "T"}, {"scenes", Json::object()}}, false},
        {Json{{"id", ""}, {"showTitle", "T"}, {"scenes", Json::array()}}, false},
        {Json{{"id", 0}, {"showTitle", "T"}, {"scenes", Json::array()}}, false},
        {Json{{"id", "x"}, {"showTitle", 12}, {"scenes", Json::array()}}, false},
        {Json::array(), false},
        {Json{{"id", "x"}, {"showTitle", "T"}, {"scenes", Json::array()}, {"extra", deep}}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(!prepareArchiveEntry(c.entry).is_null(), c.kept) << c.entry.dump().substr(0, 120);
    }
    // In a kept entry, scenes that are not objects are dropped, while the title keeps its markup
    // and unknown fields stay.
    Json mixed{{"id", "x"}, {"showTitle", "<b>T</b>"}, {"extra", "kept"},
               {"scenes", Json::array({"text", 3, nullptr, Json::array(), Json{{"title", "real"}}})}};
    Json prepared = prepareArchiveEntry(mixed);
    EXPECT_EQ(prepared["scenes"], Json::array({Json{{"title", "real"}}}));
    EXPECT_EQ(prepared["extra"], "kept");
    EXPECT_EQ(prepared["showTitle"], "<b>T</b>");
}

}  // namespace
}  // namespace reelwright::studio
