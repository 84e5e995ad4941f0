/*
 * Names and writes show and library archives and sorts out imported ones. Show file names come
 * from the title, turned into a bounded, file-safe base by exportBaseName; the library's file name
 * comes from the UTC date. The writers stream JSON through writeJson, and a library is a list of
 * shows indented one level. archiveEntries and prepareArchiveEntry turn an imported value into
 * shows, skipping invalid ones and dropping non-object scenes.
 */
#include "studio/archive.h"

#include <ctime>
#include <cstdio>

#include "generation/user_error.h"
#include "platform/utf8.h"
#include "platform/white_space.h"
#include "studio/records.h"

namespace reelwright::studio {
namespace {

bool truthy(const Json& value) {
    // Null, false, empty text, zero and NaN are false; every other value, empty objects and lists
    // included, is true.
    if (value.is_null()) return false;
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_string()) return !value.get_ref<const std::string&>().empty();
    if (value.is_number_float()) {
        double number = value.get<double>();
        // number == number is false only for NaN.
        return number == number && number != 0.0;
    }
    if (value.is_number()) return value != Json(0);
    return true;  // objects and lists
}


bool unsafeInFileName(std::string_view sequence) {
    // Multi-byte UTF-8 sequences are always kept; only a single byte can be a control or reserved
    // character.
    if (sequence.size() != 1) return false;
    unsigned char c = static_cast<unsigned char>(sequence[0]);
    if (c < 0x20 || c == 0x7F) return true;
    return std::string_view("<>:\"/\\|?*").find(static_cast<char>(c)) != std::string_view::npos;
}

// Linux allows 255 bytes per name; the longest suffix is "_Broadcast.html".
constexpr std::size_t MAX_BASE_BYTES = 200;

void writeIndented(std::ostream& out, const Json& show, const MediaExpander* media, int baseDepth) {
    JsonStreamOptions options;
    options.indent = 2;
    options.baseDepth = baseDepth;
    options.media = media;
    writeJson(out, show, options);
}

}  // namespace

std::string showTitleText(const Json& show) {
    if (!show.is_object()) return "";
    auto it = show.find("showTitle");
    if (it == show.end() || it->is_null()) return "";
    if (it->is_string()) return it->get<std::string>();
    // A title that is not text is written as its JSON, so 42 gives "42".
    return it->dump();
}

std::string exportBaseName(std::string_view title) {
    std::string out;
    bool inSpace = false;
    std::size_t i = 0;
    while (i < title.size()) {
        // Clamped so that a sequence cut off at the end of the title is taken as what remains.
        std::size_t length = std::min(platform::utf8SequenceLength(static_cast<unsigned char>(title[i])), title.size() - i);
        std::string_view sequence = title.substr(i, length);
        i += length;
        // A sequence made up entirely of whitespace joins a run that is written as one underscore.
        if (platform::whiteSpaceAt(sequence, 0) == sequence.size()) {
            if (!inSpace) {
                if (out.size() + 1 > MAX_BASE_BYTES) break;
                out.push_back('_');
            }
            inSpace = true;
            continue;
        }
        inSpace = false;
        std::string piece = unsafeInFileName(sequence) ? std::string("_") : std::string(sequence);
        // Stops before any piece that would pass MAX_BASE_BYTES, never splitting a sequence; "My
        // Show: 2" gives "My_Show__2".
        if (out.size() + piece.size() > MAX_BASE_BYTES) break;
        out += piece;
    }
    return out;
}

std::string showArchiveFileName(const Json& show) { return exportBaseName(showTitleText(show)) + "_data.json"; }

std::string broadcastFileName(const Json& show) { return exportBaseName(showTitleText(show)) + "_Broadcast.html"; }

std::string libraryArchiveFileName(std::int64_t nowMs) {
    std::time_t seconds = static_cast<std::time_t>(nowMs / 1000);
    // Rounds negative times down to the whole second: -1 ms becomes second -1, dated 1969-12-31.
    if (nowMs < 0 && nowMs % 1000 != 0) --seconds;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char date[32];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday);
    return std::string("Reelwright_Archives_") + date + ".json";
}

void writeShowArchive(std::ostream& out, const Json& show, const MediaExpander* media) {
    writeIndented(out, show, media, 0);
}

void writeLibraryArchive(std::ostream& out, const std::function<void(const ShowSink&)>& forEachShow,
                         const MediaExpander* media) {
    bool first = true;
    forEachShow([&](const Json& show) {
        // Shows are written at depth 1 so that they line up inside the list; with no show the
        // output is "[]".
        out << (first ? "[\n  " : ",\n  ");
        first = false;
        writeIndented(out, show, media, 1);
    });
    out << (first ? "[]" : "\n]");
}

Json archiveEntries(Json value) {
    if (value.is_array()) return value;
    if (value.is_object()) {
        auto id = value.find("id");
        auto title = value.find("showTitle");
        // A lone object counts as one show only with a truthy id and showTitle; anything else, a
        // bare text included, is rejected.
        if (id != value.end() && title != value.end() && truthy(*id) && truthy(*title)) {
            return Json::array({std::move(value)});
        }
    }
    throw generation::UserError(INVALID_ARCHIVE_MESSAGE);
}

Json prepareArchiveEntry(Json entry, int* droppedScenes) {
    // Null tells the caller the entry was skipped, either because it is not valid or because it
    // does not fit.
    if (!isValidArchiveShow(entry)) return Json();
    if (!fitsInShow(entry, 0)) return Json();
    Json scenes = Json::array();
    // Moved, not copied: a scene may hold megabytes of media.
    for (auto& scene : entry["scenes"]) {
        if (scene.is_object()) {
            scenes.push_back(std::move(scene));
        } else if (droppedScenes != nullptr) {
            // Non-object scenes are dropped, and counted only when a counter is given.
            ++*droppedScenes;
        }
    }
    entry["scenes"] = std::move(scenes);
    return entry;
}

}  // namespace reelwright::studio
