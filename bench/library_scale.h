#pragma once
// What must cost the same in a library of any size: an edit with its listing patch, the bytes one
// edit sends on the event stream, the start to the first snapshot; and what a still's rendition
// and the streamed export cost beside the still and a raw read of the media.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "studio/library_store.h"

namespace reelwright::bench {

// "edit_publish_<suffix>": one show saved and the listing patched and its splice written, as the
// studio does for every edit.
void registerEditPublish(const std::string& suffix, const studio::LibraryStore& store, int shows);

struct RenditionMeasure {
    std::size_t stillBytes = 0;
    std::size_t renditionBytes = 0;
    int width = 0;
};
// The rendition of a 1024 × 768 PNG still drawn at run time.
std::optional<RenditionMeasure> measureRendition();

struct ExportSpeed {
    double exportSeconds = 0;  // the whole-library archive, written to a sink that keeps nothing
    double rawSeconds = 0;     // every media blob read from SQLite, nothing else
    double mediaBytes = 0;
};
ExportSpeed measureExportSpeed(const studio::LibraryStore& store);

// `reelwright --serve` on a data folder, as a user would start it.
struct StartMeasure {
    double medianSeconds = 0;  // from exec to the first snapshot that holds the library
    long peakKb = -1;          // the studio's peak resident memory by then
};
std::optional<StartMeasure> measureStart(const std::filesystem::path& binary, const std::filesystem::path& dataDir,
                                         std::size_t shows, int runs, std::string& error);
// Edits as a user makes them: a scene reorder of the open show through the studio API, timed from
// the request until the snapshot that shows it reaches an open event stream (the page's path).
struct EditMeasure {
    std::size_t bytes = 0;     // what the stream carried for the first edit
    double medianSeconds = 0;  // of the edits
};
std::optional<EditMeasure> measureHttpEdits(const std::filesystem::path& binary, const std::filesystem::path& dataDir,
                                            const std::string& showId, int edits, std::string& error);

}  // namespace reelwright::bench
