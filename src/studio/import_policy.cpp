/*
 * Decides each imported show's fate from the show the library already holds under its key, and
 * turns the counts gathered over an import into the message shown after it.
 */
#include "studio/import_policy.h"

#include <vector>

namespace reelwright::studio {

namespace {

// The id's JSON text, so 5, 5.0 and "5" give three different strings. A show without an id gives
// the empty string.
std::string idTextOf(const Json& show) {
    auto id = show.find("id");
    return id == show.end() ? std::string() : id->dump();
}

}  // namespace

// Example: a show stored with id 5 and an incoming show with id 5.0 give "5" and "5.0", so the
// result is Copy. With equal id texts, any other difference also gives Copy.
ImportFate importFate(const Json& incoming, const std::optional<Json>& stored) {
    if (!stored) return ImportFate::Add;
    // One key for 5 and 5.0 in the store, two ids to the user: the other one is a different show.
    if (idTextOf(*stored) != idTextOf(incoming)) return ImportFate::Copy;
    return *stored == incoming ? ImportFate::Unchanged : ImportFate::Copy;
}

void ImportCounts::note(ImportFate fate) {
    switch (fate) {
        case ImportFate::Add: ++added; break;
        case ImportFate::Unchanged: ++unchanged; break;
        case ImportFate::Copy: ++copied; break;
    }
}

// skipped entries are not in total. Example: added 1, copied 1, droppedScenes 2 gives "2 archives
// imported: 1 added, 1 kept as copies under new ids, since their ids belong to other shows; 2
// scenes dropped."
std::string importAlert(const ImportCounts& counts) {
    const int total = counts.added + counts.unchanged + counts.copied;
    std::vector<std::string> lost;
    const auto count = [&](int n, const char* one, const char* many) {
        if (n > 0) lost.push_back(std::to_string(n) + " " + (n == 1 ? one : many));
    };
    count(counts.skipped, "entry skipped (not a show)", "entries skipped (not shows)");
    count(counts.droppedScenes, "scene dropped", "scenes dropped");
    count(counts.replacedStills, "still replaced", "stills replaced");
    count(counts.droppedClips, "clip dropped", "clips dropped");
    if (lost.empty() && counts.copied == 0) return "Successfully imported " + std::to_string(total) + " archives.";
    std::string text;
    if (counts.copied == 0) {
        text = std::to_string(total) + (total == 1 ? " show imported" : " shows imported");
    } else {
        text = (lost.empty() ? "Imported " : "") + std::to_string(total) + " archives" + (lost.empty() ? "" : " imported") +
               ": " + std::to_string(counts.added) + " added, ";
        if (counts.unchanged > 0) text += std::to_string(counts.unchanged) + " already in the library, ";
        text += std::to_string(counts.copied) + " kept as copies under new ids, since their ids belong to other shows";
    }
    if (lost.empty()) return text + ".";
    text += "; ";
    for (std::size_t i = 0; i < lost.size(); ++i) text += (i == 0 ? "" : ", ") + lost[i];
    return text + ".";
}

}  // namespace reelwright::studio
