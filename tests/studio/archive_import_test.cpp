/*
 * Tests forEachArchiveEntry, which streams the entries of an archive file to a callback. The read
 * helper writes a text to a temporary file, collects each entry handed over and turns the two
 * kinds of failure into a short label, so one table of cases can check entries and failure
 * together. The other tests check two things: a progress callback hears the entry count before any
 * entry and a byte offset after each one, and an exception thrown by the callback ends the reading
 * and reaches the caller.
 */
#include "studio/archive_import.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "fakes/temp_dir.h"
#include "generation/user_error.h"
#include "studio/archive.h"

namespace reelwright::studio {
namespace {

// Result of one read: the entries handed to the callback, in the order received, and which failure
// ended the read, if any.
struct Outcome {
    std::vector<Json> entries;
    std::string failure;  // "json", "format" or ""
};

Outcome read(const std::string& text) {
    testing::TempDir dir;
    auto file = dir / "archive.json";
    // The text is written in binary mode so a byte order mark or a broken tail reaches the reader
    // byte for byte; the unnamed stream closes at the end of this statement, so the file is
    // complete before it is read.
    std::ofstream(file, std::ios::binary) << text;
    Outcome outcome;
    try {
        forEachArchiveEntry(file, [&](Json entry) { outcome.entries.push_back(std::move(entry)); });
    } catch (const InvalidJsonFile&) {
        outcome.failure = "json";
    } catch (const generation::UserError& error) {
        EXPECT_STREQ(error.what(), INVALID_ARCHIVE_MESSAGE);
        outcome.failure = "format";
    }
    return outcome;
}

TEST(ArchiveImport, EveryArchiveFormGivesItsEntriesInOrder) {
    const std::string show = R"({"id": 1, "showTitle": "One", "scenes": []})";
    struct Case {
        std::string name, text;
        std::vector<Json> entries;
        std::string failure;
    };
    // One entry of 100,000 nested empty lists; its case expects that entry to arrive as null while
    // the show after it is still delivered, so a too-deep entry is replaced rather than failing
    // the file.
    std::string deep;
    for (int i = 0; i < 100'000; ++i) deep += "[";
    for (int i = 0; i < 100'000; ++i) deep += "]";
    // A lone show object gives one entry, but a lone number or text is a format fault; a list
    // passes every element on, non-shows included. Comparing dumps also checks key order: a
    // repeated key keeps its first place but takes its last value.
    const std::vector<Case> cases = {
        {"a single show", show, {Json::parse(show)}, ""},
        {"a single show after a byte order mark", "\xEF\xBB\xBF" + show, {Json::parse(show)}, ""},
        {"a library", "[" + show + ", 7, \"x\", null, [1]]", {Json::parse(show), 7, "x", nullptr, Json::array({1})}, ""},
        {"an empty list", " [ ] ", {}, ""},
        {"keys and order as written, repeats last", R"([{"z": 1, "a": {"k": [true, 1.5, -2]}, "z": 2}])",
         {Json::parse(R"({"z": 2, "a": {"k": [true, 1.5, -2]}})")}, ""},
        {"an entry nested beyond the limit", "[" + deep + "," + show + "]", {nullptr, Json::parse(show)}, ""},
        {"an object without a title", R"({"id": 1, "scenes": []})", {}, "format"},
        {"a number", "5", {}, "format"},
        {"a text", "\"[]\"", {}, "format"},
        {"not JSON at all", "{ not json", {}, "json"},
        {"nothing", "", {}, "json"},
        // The fault comes after whole shows: none of them is handed over.
        {"broken part-way", "[" + show + ", " + show + ", {\"id\": 3,", {}, "json"},
        {"trailing text", "[" + show + "] and more", {}, "json"},
    };
    for (const auto& c : cases) {
        Outcome outcome = read(c.text);
        EXPECT_EQ(outcome.failure, c.failure) << c.name;
        // ASSERT stops the whole test here, so no later index can run past a short entries vector.
        ASSERT_EQ(outcome.entries.size(), c.entries.size()) << c.name;
        for (std::size_t i = 0; i < c.entries.size(); ++i) {
            EXPECT_EQ(outcome.entries[i].dump(), c.entries[i].dump()) << c.name << " #" << i;
        }
    }
}

// The entries are read ahead on another thread; the caller still sees the count first, then each
// entry followed by how far the file has been read just past it.
TEST(ArchiveImport, ProgressIsCountedFirstThenReadPastEachEntry) {
    // Six entries after a three-byte mark: a bare number fourth, and objects elsewhere, each
    // holding a text of some 300,000 bytes, so the file is well over a megabyte.
    std::string text = "\xEF\xBB\xBF[";
    std::vector<std::uintmax_t> ends;
    for (int i = 0; i < 6; ++i) {
        if (i > 0) text += ",\n  ";
        if (i == 3) {
            text += "-7.5e1";
        } else {
            text += Json({{"id", i}, {"showTitle", "Show"}, {"still", std::string(300'000 + i, 'A')}}).dump();
        }
        // Offset just past each entry, before its comma or the closing bracket; the first counts 3
        // mark bytes, 1 bracket and the dump, and the read callback must report exactly these
        // values.
        ends.push_back(text.size());
    }
    text += "\n]\n";
    testing::TempDir dir;
    auto file = dir / "archive.json";
    std::ofstream(file, std::ios::binary) << text;
    std::vector<std::string> calls;
    ArchiveProgress progress;
    progress.counted = [&](std::size_t entries) { calls.push_back("counted " + std::to_string(entries)); };
    progress.read = [&](std::uintmax_t bytes) { calls.push_back("read " + std::to_string(bytes)); };
    forEachArchiveEntry(
        file,
        [&](Json entry) {
            // Only four characters are kept: AAAA for a show's text, and -75. for the number,
            // which -7.5e1 becomes once parsed and dumped as a float.
            calls.push_back("entry " + (entry.is_object() ? entry["still"].get<std::string>() : entry.dump()).substr(0, 4));
        },
        progress);
    std::vector<std::string> expected = {"counted 6"};
    for (int i = 0; i < 6; ++i) {
        expected.push_back(i == 3 ? "entry -75." : "entry AAAA");
        expected.push_back("read " + std::to_string(ends[i]));
    }
    EXPECT_EQ(calls, expected);
}

// Forty shows of about 100,000 bytes each, so much of the file is still unread when the callback
// refuses the second entry.
TEST(ArchiveImport, AnEntryRefusedByTheCallerStopsTheReading) {
    std::string text = "[";
    for (int i = 0; i < 40; ++i) {
        text += (i ? "," : "") + Json({{"id", i}, {"showTitle", "Show"}, {"still", std::string(100'000, 'A')}}).dump();
    }
    text += "]";
    testing::TempDir dir;
    auto file = dir / "archive.json";
    std::ofstream(file, std::ios::binary) << text;
    // A local type, so this exception cannot be mixed up with any that the reader throws itself.
    struct Refused {};
    std::vector<Json> seen;
    EXPECT_THROW(forEachArchiveEntry(file,
                                     [&](Json entry) {
                                         seen.push_back(entry["id"]);
                                         if (seen.size() == 2) throw Refused{};
                                     }),
                 Refused);
    // Only ids 0 and 1 may appear: nothing read ahead is delivered after the refusal.
    EXPECT_EQ(seen, (std::vector<Json>{0, 1}));
}

}  // namespace
}  // namespace reelwright::studio
