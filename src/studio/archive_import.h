#pragma once
// The archive import read as a stream: a library of a thousand shows is gigabytes, so it is never
// held whole. The file is read twice: once to check that it is JSON at all (so a fault found
// part-way stores nothing, as a whole-file parse would), then once more handing over one show at
// a time, the next ones read meanwhile on a second thread.
#include <filesystem>
#include <functional>
#include <stdexcept>

#include "platform/json.h"

namespace reelwright::studio {

inline constexpr const char* INVALID_JSON_FILE_ALERT = "Invalid JSON file. Please upload a valid Reelwright Archive export.";

// The file's text is not JSON.
class InvalidJsonFile : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Calls each(entry) for every entry of the archive in the file, in order, as archiveEntries would
// give them: every element of a top-level list; a top-level object with a truthy id and showTitle
// as the one entry. Throws InvalidJsonFile before handing over anything when the text is not JSON,
// and generation::UserError(INVALID_ARCHIVE_MESSAGE) when the value is of another form. Entries
// nested deeper than MAX_SHOW_DEPTH are handed over as null (they are never built). `each` and
// the progress calls run on the calling thread; when one throws, the reading stops.
struct ArchiveProgress {
    // Before the first entry is handed over: how many there will be.
    std::function<void(std::size_t entries)> counted;
    // After each entry: how many bytes of the file have been read.
    std::function<void(std::uintmax_t bytes)> read;
};
void forEachArchiveEntry(const std::filesystem::path& file, const std::function<void(Json entry)>& each,
                         const ArchiveProgress& progress = {});

}  // namespace reelwright::studio
