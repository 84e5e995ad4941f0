/*
 * Checks how a still becomes a small WebP rendition and how the library store keeps renditions and
 * shared media. makeThumbnail turns raster bytes into a WebP at most THUMBNAIL_WIDTH wide, or into
 * nothing. readStillHeader and stillMayStandIn judge a still by its header alone, without decoding
 * it. The StoreRenditions fixture saves shows through LibraryStore, adds renditions afterwards
 * with addThumbnail, and checks summaries, sharing of media by content hash, pins handed out by
 * storeMedia, media collection, and the streamed archive writer. Each fixture test starts from a
 * fresh store in its own temporary directory.
 */
#include "studio/thumbnails.h"

#include <gtest/gtest.h>

#include <sstream>

#include "fakes/temp_dir.h"
#include "platform/base64.h"
#include "platform/database.h"
#include "platform/secret_box.h"
#include "still_image.h"
#include "studio/archive.h"
#include "studio/library_store.h"
#include "studio/records.h"

namespace reelwright::studio {
namespace {

using platform::Database;
using testing::TempDir;

// Wraps the bytes in a single scene's data URL. The type defaults to PNG, and the bytes need not
// be a real image.
Json showWithStill(const std::string& id, const std::string& stillBytes, const std::string& type = "image/png") {
    return Json{{"id", id},
                {"showTitle", "Show " + id},
                {"timestamp", 10},
                {"scenes", Json::array({{{"id", 1}, {"imageUrl", platform::makeDataUrl(type, stillBytes)}}})}};
}

// Opens a separate connection to the store's database file and returns the first column of the
// first row. It is used for counts that the store's API does not expose.
int count(const LibraryStore& store, const char* sql) {
    Database db(store.databaseFile());
    auto statement = db.prepare(sql);
    statement.step();
    return static_cast<int>(statement.integer(0));
}

TEST(Thumbnails, AStillBecomesASmallWebpAbout320PixelsWide) {
    const struct {
        const char* what;
        int width, height;
        const char* format;
    } stills[] = {{"a 4:3 PNG still", 1024, 768, "png"}, {"a JPEG still", 800, 600, "jpeg"}, {"a still already small", 200, 150, "png"}};
    for (const auto& still : stills) {
        std::string bytes = testing::encodedStill(still.width, still.height, 3, still.format);
        auto thumbnail = makeThumbnail(bytes);
        ASSERT_TRUE(thumbnail) << still.what;
        // A WebP file is a RIFF container; bytes 4 to 7 hold its size and bytes 8 to 11 the form
        // type.
        EXPECT_EQ(thumbnail->substr(0, 4), "RIFF") << still.what;
        EXPECT_EQ(thumbnail->substr(8, 4), "WEBP") << still.what;
        auto [width, height] = testing::imageSize(*thumbnail);
        EXPECT_EQ(width, std::min(still.width, THUMBNAIL_WIDTH)) << still.what;  // never enlarged
        // The expected height keeps the aspect ratio, computed left to right in integers. If
        // THUMBNAIL_WIDTH is 320, a 1024x768 still gives 320 * 768 / 1024 = 240, and rounding may
        // move it by one.
        EXPECT_NEAR(height, width * still.height / still.width, 1) << still.what;
        EXPECT_LT(thumbnail->size(), 64u * 1024) << still.what;
    }
}

TEST(Thumbnails, AnythingButARasterStillGetsNoRendition) {
    const std::string png = testing::encodedStill(64, 48, 1);
    const struct {
        const char* what;
        std::string bytes;
    } refused[] = {
        {"nothing", ""},
        {"svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"/>"},
        {"html", "<html><script>alert(1)</script></html>"},
        {"a PNG signature over noise", "\x89PNG\r\n\x1a\n" + std::string(3000, 'x')},
        {"a PNG cut off in its header", png.substr(0, 40)},
    };
    // Each input must yield nullopt rather than an exception: empty bytes, vector or markup text,
    // a PNG signature followed by filler, and a real PNG cut to its first 40 bytes.
    for (const auto& input : refused) EXPECT_EQ(makeThumbnail(input.bytes), std::nullopt) << input.what;
}

// The cases separate two questions: whether a rendition is made at all, and whether the full still
// may be listed in place of one. The 2400x1800 still gets a rendition but is too large to stand
// in. The 12000x12000 still and the interlaced 16-bit still are refused both, yet every header
// still parses.
TEST(Thumbnails, AStillBeyondTheBudgetsIsJudgedByItsHeaderAndNeverDecoded) {
    const struct {
        const char* what;
        std::string bytes;
        bool rendered;
        bool standsIn;
    } stills[] = {
        {"a 1024x768 PNG, as the runtime draws it", testing::encodedStill(1024, 768, 4), true, true},
        {"a 1024x768 JPEG, as a provider returns it", testing::encodedStill(1024, 768, 4, "jpeg"), true, true},
        {"a 2400x1800 PNG: rendered, but too large to stand in", testing::largePng(2400, 1800), true, false},
        {"a 12000x12000 PNG, beyond the pixel budget", testing::largePng(12000, 12000), false, false},
        {"an interlaced 16-bit 3000x3000 PNG, decoded whole", testing::largePng(3000, 3000, true), false, false},
    };
    for (const auto& still : stills) {
        auto header = readStillHeader(still.bytes);
        ASSERT_TRUE(header) << still.what;
        EXPECT_EQ(stillMayStandIn(still.bytes), still.standsIn) << still.what;
        EXPECT_EQ(makeThumbnail(still.bytes).has_value(), still.rendered) << still.what;
    }
    // The signature over filler has no readable header, which is unlike every still in the table
    // above.
    EXPECT_EQ(readStillHeader("\x89PNG\r\n\x1a\n" + std::string(3000, 'x')), std::nullopt);
    EXPECT_FALSE(stillMayStandIn("<svg xmlns=\"http://www.w3.org/2000/svg\"/>"));
}

TEST(Thumbnails, ARenditionPastItsTimeIsGivenUp) {
    const std::string still = testing::encodedStill(1024, 768, 6);
    // A zero time limit makes the rendition give up even for an ordinary still, while sixty
    // seconds is enough for it.
    EXPECT_EQ(makeThumbnail(still, std::chrono::milliseconds(0)), std::nullopt);
    EXPECT_TRUE(makeThumbnail(still, std::chrono::milliseconds(60'000)));
}

class StoreRenditions : public ::testing::Test {
protected:
    TempDir dir;
    LibraryStore store{dir.path(), std::make_shared<platform::SecretBox>(std::string(32, 'k'))};
};

TEST_F(StoreRenditions, AStoredStillGetsItsRenditionLaterOnceAndLosesItWithTheStill) {
    std::string still = testing::encodedStill(1024, 768, 2);
    // saveShow does not render, so the summary names the first still by hash but has no rendition
    // yet.
    ShowSummary saved = store.saveShow(showWithStill("a", still));
    ASSERT_TRUE(saved.firstStillHash);
    // Stored at disk speed: no rendition yet, and the small still stands in meanwhile.
    EXPECT_EQ(saved.thumbnailHash, std::nullopt);
    // Meanwhile summaryJson points the listing at the full still under /media/, because this still
    // is small enough to stand in.
    EXPECT_EQ(summaryJson(saved)["thumbnailUrl"], "/media/" + *saved.firstStillHash);
    EXPECT_EQ(count(store, "SELECT count(*) FROM thumbnails"), 0);

    // addThumbnail takes the summary and an optional rendition, stores the rendition, and returns
    // the updated summary that listSummaries then reports.
    auto summary = store.addThumbnail(saved, makeThumbnail(still));
    ASSERT_TRUE(summary && summary->thumbnailHash);
    EXPECT_EQ(summaryJson(*summary)["thumbnailUrl"], "/media/" + *summary->thumbnailHash);
    EXPECT_EQ(store.listSummaries()[0], *summary);
    // The summary already names a rendition, so a second call has nothing to update.
    EXPECT_EQ(store.addThumbnail(*summary, makeThumbnail(still)), std::nullopt);  // nothing more to make
    auto rendition = store.readMedia(*summary->thumbnailHash);
    ASSERT_TRUE(rendition);
    EXPECT_EQ(rendition->mediaType, "image/webp");
    EXPECT_EQ(testing::imageSize(rendition->bytes).first, THUMBNAIL_WIDTH);
    EXPECT_EQ(store.readMedia(*summary->firstStillHash)->bytes, still);

    // A second show with the same still shares the rendition; the archive never carries it.
    EXPECT_EQ(store.saveShow(showWithStill("b", still)).thumbnailHash, summary->thumbnailHash);
    EXPECT_EQ(count(store, "SELECT count(*) FROM thumbnails"), 1);
    std::ostringstream archive;
    StoreReader reader(store);
    // Adapts the reader's writeMediaString to the archive writer, which calls it to write each
    // stored medium.
    MediaExpander media = [&](std::string_view text, std::ostream& out, bool safe) {
        return reader.writeMediaString(text, out, safe);
    };
    writeLibraryArchive(archive, [&](const ShowSink& sink) { for (const auto& show : reader.loadLibrary()) sink(show); }, &media);
    // The archive carries the original still as a data URL but never the rendition's bytes.
    EXPECT_EQ(archive.str().find(platform::base64Encode(rendition->bytes)), std::string::npos);
    EXPECT_NE(archive.str().find(platform::makeDataUrl("image/png", still)), std::string::npos);

    // The rendition row stays while any show still links its still, and it goes when the last such
    // show is deleted.
    store.deleteShow("a");
    EXPECT_EQ(count(store, "SELECT count(*) FROM thumbnails"), 1);
    store.deleteShow("b");
    EXPECT_EQ(count(store, "SELECT count(*) FROM thumbnails"), 0);
    EXPECT_EQ(store.readMedia(*summary->thumbnailHash), std::nullopt);
}

TEST_F(StoreRenditions, AStillWithoutARenditionIsNeverListedWhenItIsLarge) {
    const std::string large = testing::largePng(12000, 12000);
    ShowSummary saved = store.saveShow(showWithStill("huge", large));
    EXPECT_FALSE(saved.stillStandsIn);
    EXPECT_EQ(summaryJson(saved)["thumbnailUrl"], nullptr) << "never the full still as its own thumbnail";

    // Refused for good: the placeholder rendition, kept across saves and restarts, never tried again.
    auto refused = store.addThumbnail(saved, makeThumbnail(large));
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->renditionRefused);
    EXPECT_EQ(summaryJson(*refused)["thumbnailUrl"], nullptr);
    EXPECT_EQ(summaryJson(*refused)["placeholderRendition"], true);
    EXPECT_EQ(store.saveShow(showWithStill("huge", large)), *refused);
    EXPECT_EQ(store.listSummaries()[0], *refused);
    EXPECT_EQ(store.addThumbnail(*refused, std::nullopt), std::nullopt);

    // A still that is no image a rendition can be made of is never listed as it is either.
    ShowSummary noise = store.saveShow(showWithStill("noise", "\x89PNG\r\n\x1a\n" + std::string(3000, 'x')));
    EXPECT_EQ(summaryJson(noise)["thumbnailUrl"], nullptr);
}

TEST_F(StoreRenditions, AStillStoredOnItsOwnIsHeldByReference) {
    std::string still = testing::encodedStill(640, 480, 5);
    MediaPins::Pin held;
    // A data URL is stored and comes back as a media reference held by the pin. A remote URL and
    // PLACEHOLDER_STILL pass through unchanged.
    std::string reference = store.storeMedia(platform::makeDataUrl("image/png", still), held);
    auto hash = referencedHash(reference);
    ASSERT_TRUE(hash);
    EXPECT_EQ(store.readMedia(*hash)->bytes, still);
    EXPECT_EQ(store.storeMedia("https://cdn.example/x.png", held), "https://cdn.example/x.png");
    EXPECT_EQ(store.storeMedia(PLACEHOLDER_STILL, held), PLACEHOLDER_STILL);
    // A show saved with the reference lists the stored still until its rendition is made.
    Json show = showWithStill("c", "unused");
    show["scenes"][0]["imageUrl"] = reference;
    ShowSummary summary = store.saveShow(show);
    EXPECT_TRUE(summary.stillStandsIn);
    EXPECT_EQ(summaryJson(summary)["thumbnailUrl"], "/media/" + *hash);
    EXPECT_EQ(store.loadShow("c", MediaForm::Expanded)->at("scenes")[0]["imageUrl"], platform::makeDataUrl("image/png", still));
}

// Media are shared by content: a still made again for one show is the medium another show links.
// Deleting that other show before the new one is stored must not drop the still just handed out.
TEST_F(StoreRenditions, AStillHandedOutIsPinnedUntilAShowLinksItOrItIsLetGo) {
    std::string still = testing::encodedStill(320, 240, 9);
    store.saveShow(showWithStill("other", still));
    MediaPins::Pin held;
    std::string reference = store.storeMedia(platform::makeDataUrl("image/png", still), held);
    auto hash = referencedHash(reference);
    ASSERT_TRUE(hash);
    // Deleting the only show that links the still, followed by collection, would drop it if the
    // pin did not hold it.
    store.deleteShow("other");
    store.collectMedia(true);
    ASSERT_TRUE(store.readMedia(*hash)) << "the still was dropped before any show linked it";

    Json show = showWithStill("new", "unused");
    show["scenes"][0]["imageUrl"] = reference;
    store.saveShow(show);
    // Once the new show links the still, the pin can be let go and collection keeps the still
    // through that link.
    held.release();
    store.collectMedia(true);
    EXPECT_EQ(store.loadShow("new", MediaForm::Expanded)->at("scenes")[0]["imageUrl"], platform::makeDataUrl("image/png", still));

    // Let go without a show: the next collection drops it.
    MediaPins::Pin dropped;
    auto lone = referencedHash(store.storeMedia(platform::makeDataUrl("image/png", testing::encodedStill(64, 48, 3)), dropped));
    ASSERT_TRUE(lone);
    dropped.release();
    // Called without an argument, collection still drops a medium that no pin holds and no show
    // links.
    store.collectMedia();
    EXPECT_FALSE(store.readMedia(*lone));
}

TEST_F(StoreRenditions, AnOlderLibraryGetsItsRenditionsLater) {
    std::string still = testing::encodedStill(1024, 768, 7);
    store.addThumbnail(store.saveShow(showWithStill("old", still)), makeThumbnail(still));
    {
        // As a library stored before renditions existed: no rendition, and a summary row without one.
        Database db(store.databaseFile());
        db.exec("DELETE FROM thumbnails");
        // SQLite's JSON functions set $.thumbnail to null and remove $.standIn, which leaves
        // summaries shaped like those stored before renditions existed.
        db.exec("UPDATE show_summaries SET summary = json_remove(json_set(summary, '$.thumbnail', NULL), '$.standIn')");
    }
    auto listed = store.listSummaries();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].thumbnailHash, std::nullopt);
    EXPECT_EQ(summaryJson(listed[0])["thumbnailUrl"], nullptr);  // the still is not known to be small

    auto updated = store.addThumbnail(listed[0], makeThumbnail(still));
    ASSERT_TRUE(updated && updated->thumbnailHash);
    EXPECT_EQ(store.readMedia(*updated->thumbnailHash)->mediaType, "image/webp");
    EXPECT_EQ(store.listSummaries()[0].thumbnailHash, updated->thumbnailHash);
}

TEST_F(StoreRenditions, TheStreamedExportWritesTheSavedTextsExactly) {
    // Larger than one piece of the blob reader, and of a length that is not a multiple of 3.
    std::string clip(3 * 64 * 1024 * 2 + 1, '\0');
    for (std::size_t i = 0; i < clip.size(); ++i) clip[i] = static_cast<char>(i * 131 % 251);
    // An MP4 by its first box, so the store keeps it as a clip.
    clip.replace(0, 12, std::string("\0\0\0\x18" "ftypisom", 12));
    Json show = showWithStill("x", testing::encodedStill(32, 24, 1));
    // The original image is bare base64 without a data: prefix, and it is written back with the
    // third argument set to true.
    show["originalImage"] = platform::base64Encode(std::string("\xff\xd8\xff\xe0", 4) + clip.substr(0, 1000));
    show["scenes"][0]["videoUrl"] = platform::makeDataUrl("video/mp4", clip);
    // A media type containing quotes checks that the text is escaped again when written as a JSON
    // string.
    show["scenes"][0]["odd"] = "data:image/x-\"quoted\";base64," + platform::base64Encode("abc");
    store.saveShow(show);
    StoreReader reader(store);
    Json held = reader.loadLibrary().at(0);
    for (const auto& [key, expected] : {std::pair<std::string, Json>{"videoUrl", show["scenes"][0]["videoUrl"]},
                                        {"imageUrl", show["scenes"][0]["imageUrl"]},
                                        {"odd", show["scenes"][0]["odd"]}}) {
        std::ostringstream out;
        // writeMediaString writes a JSON string literal, which is why the output is parsed before
        // it is compared.
        ASSERT_TRUE(reader.writeMediaString(held["scenes"][0][key].get<std::string>(), out, false)) << key;
        EXPECT_EQ(Json::parse(out.str()), expected) << key;
    }
    std::ostringstream photo;
    ASSERT_TRUE(reader.writeMediaString(held["originalImage"].get<std::string>(), photo, true));
    EXPECT_EQ(Json::parse(photo.str()), show["originalImage"]);
    std::ostringstream none;
    // A remote URL and a reference to a hash that is not stored both return false and write
    // nothing to the stream.
    EXPECT_FALSE(reader.writeMediaString("https://cdn.example/x.png", none, false));
    EXPECT_FALSE(reader.writeMediaString("media:" + std::string(64, 'f'), none, false));
    EXPECT_EQ(none.str(), "");
}

}  // namespace
}  // namespace reelwright::studio
