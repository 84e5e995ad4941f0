#include "studio/import_policy.h"

namespace reelwright::studio {

namespace {

std::string idTextOf(const Json& show) {
    auto id = show.find("id");
    return id == show.end() ? std::string() : id->dump();
}

}  // namespace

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

std::string importAlert(const ImportCounts& counts) {
    const int total = counts.added + counts.unchanged + counts.copied;
    if (counts.copied == 0) return "Successfully imported " + std::to_string(total) + " archives.";
    std::string text = "Imported " + std::to_string(total) + " archives: " + std::to_string(counts.added) + " added, ";
    if (counts.unchanged > 0) text += std::to_string(counts.unchanged) + " already in the library, ";
    return text + std::to_string(counts.copied) +
           " kept as copies under new ids, since their ids belong to other shows.";
}

}  // namespace reelwright::studio
