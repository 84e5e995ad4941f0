#include "studio/library_listing.h"

#include <gtest/gtest.h>

#include "studio/library_store.h"
#include "studio/records.h"

namespace reelwright::studio {
namespace {

const std::string HASH_A(64, 'a');
const std::string HASH_B(64, 'b');

ShowSummary summary(Json id, Json timestamp, std::string title = "T") {
    ShowSummary s;
    s.key = idText(id);
    s.id = std::move(id);
    s.timestamp = std::move(timestamp);
    s.showTitle = std::move(title);
    return s;
}

std::vector<std::string> ids(const LibraryListing& listing) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < listing.size(); ++i) out.push_back(listing[i]["id"].dump());
    return out;
}

TEST(LibraryListing, APatchKeepsLibraryOrderAndSharesWhatDidNotChange) {
    LibraryListing listing({summary("a", 100), summary("b", 300), summary(7, 100), summary("u", nullptr)});
    EXPECT_EQ(ids(listing), (std::vector<std::string>{"\"b\"", "7", "\"a\"", "\"u\""}));

    // An edit replaces its entry in place; a new or cloned show goes to its place; a removal leaves.
    LibraryListing edited = listing.with(summary("a", 100, "Renamed"));
    EXPECT_EQ(ids(edited), ids(listing));
    EXPECT_EQ(edited[2]["showTitle"], "Renamed");
    EXPECT_EQ(listing[2]["showTitle"], "T");  // the older listing is untouched
    EXPECT_EQ(edited.entries()[0], listing.entries()[0]);
    EXPECT_EQ(ids(edited.with(summary("new", 400))).front(), "\"new\"");
    EXPECT_EQ(ids(edited.with(summary("c", 100))), (std::vector<std::string>{"\"b\"", "7", "\"a\"", "\"c\"", "\"u\""}));
    EXPECT_EQ(ids(edited.without("7")), (std::vector<std::string>{"\"b\"", "\"a\"", "\"u\""}));
    EXPECT_EQ(edited.without("not listed").size(), 4u);
}

TEST(LibraryListing, TheSpliceRebuildsTheNewListingFromTheOld) {
    std::vector<ShowSummary> shows;
    for (int i = 0; i < 1000; ++i) shows.push_back(summary("show-" + std::to_string(i), 1000 + i));
    LibraryListing before(shows);
    const struct {
        const char* what;
        LibraryListing after;
        std::size_t start, deleteCount, inserted;
    } cases[] = {
        {"an edit", before.with(summary("show-500", 1500, "Edited")), 499, 1, 1},
        {"a clone", before.with(summary("clone", 5000)), 0, 0, 1},
        {"a removal", before.without("show-0"), 999, 1, 0},
        {"nothing", before, 1000, 0, 0},
    };
    for (const auto& c : cases) {
        Json splice = listingSplice(before, c.after);
        EXPECT_EQ(splice["start"], c.start) << c.what;
        EXPECT_EQ(splice["deleteCount"], c.deleteCount) << c.what;
        ASSERT_EQ(splice["insert"].size(), c.inserted) << c.what;
        Json rebuilt = before.toJson();
        rebuilt.erase(rebuilt.begin() + static_cast<long>(c.start),
                      rebuilt.begin() + static_cast<long>(c.start + c.deleteCount));
        rebuilt.insert(rebuilt.begin() + static_cast<long>(c.start), splice["insert"].begin(), splice["insert"].end());
        EXPECT_EQ(rebuilt, c.after.toJson()) << c.what;
        EXPECT_LT(splice.dump().size(), 1024u) << c.what;
    }
}

TEST(LibraryListing, AThumbnailIsOnlyEverAMediaUrl) {
    const struct {
        const char* what;
        Json firstStill;
        std::optional<std::string> thumbnail;
        bool standsIn;
        Json thumbnailUrl;
        bool placeholder;
    } cases[] = {
        {"a small stored still, until its rendition is made", mediaReference(HASH_A), std::nullopt, true, "/media/" + HASH_A, false},
        {"a large stored still, until its rendition is made", mediaReference(HASH_A), std::nullopt, false, nullptr, false},
        {"a stored still and its rendition", mediaReference(HASH_A), HASH_B, false, "/media/" + HASH_B, false},
        {"an inline data URL", "data:image/png;base64,iVBORw0KGgo=", std::nullopt, true, nullptr, false},
        {"html posing as a still", "data:text/html,<script>alert(1)</script>", std::nullopt, true, nullptr, false},
        {"an address", "https://cdn.example/s.png", std::nullopt, true, nullptr, false},
        {"the placeholder", PLACEHOLDER_STILL, std::nullopt, true, nullptr, true},
    };
    for (const auto& c : cases) {
        Json record = {{"id", 5}, {"showTitle", "S"}, {"timestamp", 1}, {"scenes", Json::array({{{"imageUrl", c.firstStill}}})}};
        ShowSummary s = summaryOf("5", record);
        s.thumbnailHash = c.thumbnail;
        s.stillStandsIn = c.standsIn;
        Json listed = summaryJson(s);
        EXPECT_EQ(listed["thumbnailUrl"], c.thumbnailUrl) << c.what;
        EXPECT_EQ(listed.value("placeholderStill", false), c.placeholder) << c.what;
        EXPECT_EQ(listed["sceneCount"], 1) << c.what;
        // The stored row reads back as the same summary.
        auto row = summaryFromRow("5", summaryRowText(s));
        ASSERT_TRUE(row) << c.what;
        EXPECT_EQ(summaryJson(*row), listed) << c.what;
    }
    EXPECT_EQ(summaryFromRow("x", "not json"), std::nullopt);
}

}  // namespace
}  // namespace reelwright::studio
