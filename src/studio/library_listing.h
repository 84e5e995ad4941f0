#pragma once
// The library listing: one small summary per stored show, in library order. The store keeps a
// summary row beside each show; the controller holds the listing in memory and patches the one
// entry an edit changed, so an edit costs the same in a library of any size.
#include <cstddef>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/json.h"

namespace reelwright::studio {

// What the listing knows of one show, computed from its stored record (media by reference).
struct ShowSummary {
    std::string key;                           // the show's key in the store
    Json id;                                   // as stored
    std::string showTitle;
    std::string tagline;
    Json timestamp;                            // as stored (null when absent)
    std::size_t sceneCount = 0;
    std::optional<std::string> firstStillHash;  // the first scene's still, when it is stored media
    std::optional<std::string> thumbnailHash;   // its small rendition, once made
    bool placeholderStill = false;              // the first still is the studio's own placeholder
    bool stillStandsIn = false;                 // small enough to be listed until its rendition is made
    bool renditionRefused = false;              // beyond the budgets: the placeholder rendition, for good

    bool operator==(const ShowSummary&) const = default;
};

// The summary of a stored record; thumbnailHash is left for the store to fill in.
ShowSummary summaryOf(const std::string& key, const Json& record);
// The summary as the page lists it. thumbnailUrl is only ever a "/media/<hash>" URL or null,
// whatever the record holds: the rendition when there is one, else the full still when it is
// small; placeholderRendition when the still will never have one.
Json summaryJson(const ShowSummary& summary);
// The stored form of a summary row and back; nothing when the text is not one.
std::string summaryRowText(const ShowSummary& summary);
std::optional<ShowSummary> summaryFromRow(const std::string& key, const std::string& text);

// The store's key order: numbers first by value, then texts by UTF-16 code units.
bool keyBefore(const Json& a, const Json& b);
// Library order: newest first; equal timestamps in key order; shows without a timestamp last.
bool listedBefore(const Json& timestampA, const Json& idA, const Json& timestampB, const Json& idB);

// An immutable listing; each change makes a new one that shares the unchanged entries.
class LibraryListing {
public:
    struct Entry {
        ShowSummary summary;
        Json json;  // summaryJson(summary)
    };

    LibraryListing() = default;
    explicit LibraryListing(std::vector<ShowSummary> summaries);  // any order

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    const Json& operator[](std::size_t index) const { return entries_[index]->json; }
    const ShowSummary& summary(std::size_t index) const { return entries_[index]->summary; }
    const std::vector<std::shared_ptr<const Entry>>& entries() const { return entries_; }

    // A copy with the show of summary.key inserted or replaced, at its place in library order.
    LibraryListing with(ShowSummary summary) const;
    // The same for many at once (a later one of a key wins), in one pass over the listing.
    LibraryListing with(std::vector<ShowSummary> summaries) const;
    // The listed summary of that key, if any.
    const ShowSummary* find(const std::string& key) const;
    // A copy without the show of that key (the same listing when it is not listed).
    LibraryListing without(const std::string& key) const;
    LibraryListing without(const std::set<std::string>& keys) const;

    Json toJson() const;

private:
    std::vector<std::shared_ptr<const Entry>> entries_;
};

// The change from one listing to the next as one splice of the list, for a page that holds the
// older one: {"start": i, "deleteCount": n, "insert": [summaries]}. One edit, clone or removal
// touches a single run, so this stays small whatever the library holds.
Json listingSplice(const LibraryListing& before, const LibraryListing& after);

}  // namespace reelwright::studio
