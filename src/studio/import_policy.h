#pragma once
// What an import does with each show it reads: it never replaces another show. A free id is
// stored as it comes; the same show again (restoring a backup) changes nothing; an id held by a
// different show keeps the incoming show too, under a new id made as for a clone. Ids compare as
// the JSON texts they were read as: 5, 5.0 and "5" are three ids.
#include <optional>
#include <string>

#include "platform/json.h"

namespace reelwright::studio {

enum class ImportFate { Add, Unchanged, Copy };

// stored: the show the library holds under the incoming id's key, media expanded, if any.
ImportFate importFate(const Json& incoming, const std::optional<Json>& stored);

struct ImportCounts {
    int added = 0;
    int unchanged = 0;
    int copied = 0;
    // What the stored shows lost on the way in, and the entries that were not shows at all.
    int skipped = 0;
    int droppedScenes = 0;
    int replacedStills = 0;
    int droppedClips = 0;
    void note(ImportFate fate);
};

// "Successfully imported N archives." when nothing was copied or lost; with copies it says how
// many were added, already there, and kept as copies; anything lost is counted after it, as in
// "2 shows imported; 1 scene dropped, 1 still replaced."
std::string importAlert(const ImportCounts& counts);

}  // namespace reelwright::studio
