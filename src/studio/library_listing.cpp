/*
 * Keeps the library's list of show summaries in library order and converts each summary to and
 * from its page and stored forms. summaryOf derives a summary from a stored record. summaryJson
 * gives the page form, and summaryRowText and summaryFromRow give the stored row. keyBefore and
 * listedBefore define the order. A LibraryListing holds shared, immutable entries, each with its
 * page JSON computed once; with and without build new listings that reuse the unchanged entry
 * pointers, and listingSplice relies on that pointer sharing to find the one run that changed.
 */
#include "studio/library_listing.h"

#include <algorithm>
#include <iterator>
#include <map>

#include "studio/library_store.h"
#include "studio/records.h"

namespace reelwright::studio {
namespace {

// Decodes UTF-8 by its lead byte and re-encodes it as UTF-16 code units, so texts compare as a
// browser's strings do. For example, U+1F600 (F0 9F 98 80) becomes D83D DE00. Bytes below 0xC0
// become one unit each.
std::u16string utf16(std::string_view text) {
    std::u16string out;
    for (std::size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        char32_t cp = c;
        std::size_t length = 1;
        if (c >= 0xF0 && i + 3 < text.size()) {
            length = 4;
            cp = ((c & 0x07) << 18) | ((text[i + 1] & 0x3F) << 12) | ((text[i + 2] & 0x3F) << 6) | (text[i + 3] & 0x3F);
        } else if (c >= 0xE0 && i + 2 < text.size()) {
            length = 3;
            cp = ((c & 0x0F) << 12) | ((text[i + 1] & 0x3F) << 6) | (text[i + 2] & 0x3F);
        } else if (c >= 0xC0 && i + 1 < text.size()) {
            length = 2;
            cp = ((c & 0x1F) << 6) | (text[i + 1] & 0x3F);
        }
        // A code point above U+FFFF becomes a surrogate pair: 0x10000 is subtracted, the top ten
        // bits go onto 0xD800 and the low ten onto 0xDC00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += length;
    }
    return out;
}

// An absent text becomes JSON null.
Json optionalText(const std::optional<std::string>& text) { return text ? Json(*text) : Json(); }

// A missing or non-text field gives nothing, so a stored row of the wrong shape falls back to
// defaults instead of throwing.
std::optional<std::string> textOrNothing(const Json& row, const char* key) {
    auto it = row.find(key);
    if (it == row.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

bool entryBefore(const ShowSummary& a, const ShowSummary& b) {
    return listedBefore(a.timestamp, a.id, b.timestamp, b.id);
}

}  // namespace

// Numbers come before every other id and compare as doubles; other ids compare by the UTF-16 units
// of idText. This differs from UTF-8 byte order: U+FF21 sorts before U+1F600 by bytes, but in
// UTF-16 0xFF21 is greater than 0xD83D, so the emoji comes first.
bool keyBefore(const Json& a, const Json& b) {
    bool aNumber = a.is_number(), bNumber = b.is_number();
    if (aNumber != bNumber) return aNumber;
    if (aNumber) return a.get<double>() < b.get<double>();
    return utf16(idText(a)) < utf16(idText(b));
}

// A numeric timestamp puts a show ahead of one without. The larger timestamp comes first, and
// ties, or two missing timestamps, go by keyBefore on the ids. For example, (100, "b") precedes
// (50, "a"), and (100, "a") precedes (100, "b").
bool listedBefore(const Json& timestampA, const Json& idA, const Json& timestampB, const Json& idB) {
    bool hasA = timestampA.is_number(), hasB = timestampB.is_number();
    if (hasA != hasB) return hasA;
    if (hasA) {
        double ta = timestampA.get<double>(), tb = timestampB.get<double>();
        if (ta != tb) return ta > tb;
    }
    return keyBefore(idA, idB);
}

ShowSummary summaryOf(const std::string& key, const Json& record) {
    Sitcom sitcom(record);
    ShowSummary summary;
    summary.key = key;
    // id and timestamp are copied as stored, or null when the record is not an object or the field
    // is absent.
    summary.id = record.is_object() ? record.value("id", Json()) : Json();
    summary.showTitle = sitcom.showTitle();
    summary.tagline = sitcom.tagline();
    summary.timestamp = record.is_object() ? record.value("timestamp", Json()) : Json();
    auto scenes = sitcom.scenes();
    summary.sceneCount = scenes.size();
    // Only the first scene's still counts. referencedHash gives a hash only for a "media:<hash>"
    // reference, so an inline or outside URL leaves firstStillHash empty. placeholderStill
    // compares the text itself.
    if (!scenes.empty()) {
        std::string still = scenes.front().imageUrl();
        summary.firstStillHash = referencedHash(still);
        summary.placeholderStill = still == PLACEHOLDER_STILL;
    }
    return summary;
}

// What the page and the stored row share.
static Json listedFields(const ShowSummary& summary) {
    // Shared by the page form and the stored row, so both carry the same five fields.
    Json out;
    out["id"] = summary.id;
    out["showTitle"] = summary.showTitle;
    out["tagline"] = summary.tagline;
    out["timestamp"] = summary.timestamp;
    out["sceneCount"] = summary.sceneCount;
    return out;
}

Json summaryJson(const ShowSummary& summary) {
    Json out = listedFields(summary);
    // The rendition comes first. Without one, the full still is shown only while it stands in, and
    // otherwise the URL is null. For example, with no rendition, stillStandsIn true and
    // firstStillHash "ab…", the URL is "/media/ab…".
    const auto& shown = summary.thumbnailHash || !summary.stillStandsIn ? summary.thumbnailHash : summary.firstStillHash;
    out["thumbnailUrl"] = shown ? Json("/media/" + *shown) : Json();
    // These flags are written only when true.
    if (summary.placeholderStill) out["placeholderStill"] = true;
    if (summary.renditionRefused) out["placeholderRendition"] = true;
    return out;
}

std::string summaryRowText(const ShowSummary& summary) {
    Json row = listedFields(summary);
    row["firstStill"] = optionalText(summary.firstStillHash);
    row["thumbnail"] = optionalText(summary.thumbnailHash);
    row["placeholderStill"] = summary.placeholderStill;
    row["standIn"] = summary.stillStandsIn;
    row["renditionRefused"] = summary.renditionRefused;
    // With the replace handler, invalid UTF-8 in a title or tagline becomes U+FFFD instead of
    // making the dump throw.
    return row.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<ShowSummary> summaryFromRow(const std::string& key, const std::string& text) {
    // Parsed without exceptions: unreadable text gives a discarded value, which is not an object,
    // so the result is nothing.
    Json row = Json::parse(text, nullptr, false);
    if (!row.is_object()) return std::nullopt;
    ShowSummary summary;
    summary.key = key;
    summary.id = row.value("id", Json());
    summary.showTitle = textOrNothing(row, "showTitle").value_or("");
    summary.tagline = textOrNothing(row, "tagline").value_or("");
    summary.timestamp = row.value("timestamp", Json());
    const Json& count = row.value("sceneCount", Json());
    // Only an unsigned integer is taken as the count; a negative, fractional or missing value
    // gives 0.
    summary.sceneCount = count.is_number_unsigned() ? count.get<std::size_t>() : 0;
    summary.firstStillHash = textOrNothing(row, "firstStill");
    summary.thumbnailHash = textOrNothing(row, "thumbnail");
    // Each flag is true only when the stored value is exactly JSON true, so a missing flag or one
    // of the wrong type reads as false.
    summary.placeholderStill = row.value("placeholderStill", Json(false)) == Json(true);
    summary.stillStandsIn = row.value("standIn", Json(false)) == Json(true);
    summary.renditionRefused = row.value("renditionRefused", Json(false)) == Json(true);
    return summary;
}

LibraryListing::LibraryListing(std::vector<ShowSummary> summaries) {
    // Sorted once, and each page form is built once here; later changes reuse these entries.
    std::sort(summaries.begin(), summaries.end(), entryBefore);
    entries_.reserve(summaries.size());
    for (auto& summary : summaries) {
        Json json = summaryJson(summary);
        entries_.push_back(std::make_shared<const Entry>(Entry{std::move(summary), std::move(json)}));
    }
}

LibraryListing LibraryListing::with(ShowSummary summary) const {
    // Removing the old entry first lets a changed timestamp move the show instead of leaving a
    // stale copy behind. upper_bound places the new entry after any entries that compare equal to
    // it.
    LibraryListing next = without(summary.key);
    Json json = summaryJson(summary);
    auto entry = std::make_shared<const Entry>(Entry{std::move(summary), std::move(json)});
    auto at = std::upper_bound(next.entries_.begin(), next.entries_.end(), entry,
                               [](const auto& a, const auto& b) { return entryBefore(a->summary, b->summary); });
    next.entries_.insert(at, std::move(entry));
    return next;
}

LibraryListing LibraryListing::with(std::vector<ShowSummary> summaries) const {
    // The last of each key wins, as one with() after another would have it.
    std::map<std::string, std::shared_ptr<const Entry>> added;
    for (auto& summary : summaries) {
        Json json = summaryJson(summary);
        std::string key = summary.key;
        added[key] = std::make_shared<const Entry>(Entry{std::move(summary), std::move(json)});
    }
    std::vector<std::shared_ptr<const Entry>> fresh;
    fresh.reserve(added.size());
    // The map hands the entries out in key order, and stable_sort keeps that order among ties in
    // library order.
    for (auto& [key, entry] : added) fresh.push_back(std::move(entry));
    const auto before = [](const auto& a, const auto& b) { return entryBefore(a->summary, b->summary); };
    std::stable_sort(fresh.begin(), fresh.end(), before);
    std::vector<std::shared_ptr<const Entry>> kept;
    kept.reserve(entries_.size());
    // Existing shows whose keys are being replaced drop out here, so each key appears once in the
    // result.
    for (const auto& entry : entries_) {
        if (added.count(entry->summary.key) == 0) kept.push_back(entry);
    }
    LibraryListing next;
    next.entries_.reserve(kept.size() + fresh.size());
    // Equal places keep the listed show first, as upper_bound does in with().
    std::merge(kept.begin(), kept.end(), fresh.begin(), fresh.end(), std::back_inserter(next.entries_), before);
    return next;
}

// A linear scan; it returns nullptr when no entry has that key.
const ShowSummary* LibraryListing::find(const std::string& key) const {
    for (const auto& entry : entries_) {
        if (entry->summary.key == key) return &entry->summary;
    }
    return nullptr;
}

LibraryListing LibraryListing::without(const std::string& key) const {
    LibraryListing next;
    // One extra slot, because with() inserts into the result at once.
    next.entries_.reserve(entries_.size() + 1);
    for (const auto& entry : entries_) {
        if (entry->summary.key != key) next.entries_.push_back(entry);
    }
    return next;
}

LibraryListing LibraryListing::without(const std::set<std::string>& keys) const {
    LibraryListing next;
    next.entries_.reserve(entries_.size());
    for (const auto& entry : entries_) {
        if (keys.count(entry->summary.key) == 0) next.entries_.push_back(entry);
    }
    return next;
}

Json LibraryListing::toJson() const {
    Json list = Json::array();
    // Each entry's stored page JSON is copied into a new array.
    for (const auto& entry : entries_) list.push_back(entry->json);
    return list;
}

// Entries compare by pointer, so only entries the two listings share count as unchanged; an entry
// rebuilt with equal content is spliced anyway. Example: before [A,B,C] and after [A,X,C] give
// start 1, tail 1, deleteCount 1 and insert [X].
Json listingSplice(const LibraryListing& before, const LibraryListing& after) {
    const auto& a = before.entries();
    const auto& b = after.entries();
    std::size_t start = 0;
    while (start < a.size() && start < b.size() && a[start] == b[start]) ++start;
    std::size_t tail = 0;
    // tail is bounded by what is left after start in both lists, so the matched prefix and suffix
    // never overlap and the counts below cannot go negative.
    while (tail < a.size() - start && tail < b.size() - start && a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) {
        ++tail;
    }
    Json insert = Json::array();
    for (std::size_t i = start; i < b.size() - tail; ++i) insert.push_back(b[i]->json);
    return Json{{"start", start}, {"deleteCount", a.size() - start - tail}, {"insert", std::move(insert)}};
}

}  // namespace reelwright::studio
