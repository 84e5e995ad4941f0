#pragma once
// Archive files (one show or the whole library), export file names and the archive import.
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include "platform/json.h"
#include "studio/json_stream.h"
#include "studio/show_bounds.h"

namespace reelwright::studio {

inline constexpr const char* INVALID_ARCHIVE_MESSAGE = "Invalid format: File must be a Reelwright Archive.";

// The show title as text ("" when absent; a non-text title in its JSON form).
std::string showTitleText(const Json& show);
// Runs of white space become one "_"; characters that cannot stand in a file name on Linux or
// Windows (control characters and < > : " / \ | ? *) become "_"; long titles are cut at a
// character boundary so the whole name stays within common file-name limits.
std::string exportBaseName(std::string_view title);
std::string showArchiveFileName(const Json& show);     // base + "_data.json"
std::string broadcastFileName(const Json& show);       // base + "_Broadcast.html"
std::string libraryArchiveFileName(std::int64_t nowMs);  // "Reelwright_Archives_YYYY-MM-DD.json", UTC

// Pretty JSON, two spaces, keys in record order, no trailing line feed; media expanded.
void writeShowArchive(std::ostream& out, const Json& show, const MediaExpander* media = nullptr);
// forEachShow hands the shows over one at a time, in library order, so the library never sits
// in memory whole.
using ShowSink = std::function<void(const Json& show)>;
void writeLibraryArchive(std::ostream& out, const std::function<void(const ShowSink&)>& forEachShow,
                         const MediaExpander* media = nullptr);

// The entries of an archive value; throws generation::UserError(INVALID_ARCHIVE_MESSAGE) when the
// value is neither a list nor an object with a truthy id and showTitle.
Json archiveEntries(Json value);
// The entry made fit to store, or null when it must be skipped: it fails isValidArchiveShow or is
// nested deeper than MAX_SHOW_DEPTH. Scenes that are not objects are dropped (they cannot carry an
// id); droppedScenes, when given, counts them. Its texts are not cut here (see cutLongTexts).
Json prepareArchiveEntry(Json entry, int* droppedScenes = nullptr);

}  // namespace reelwright::studio
