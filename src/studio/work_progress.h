#pragma once
// Long work the page shows as a progress bar (an import, an export, the renditions of an older
// library): what runs, how much of it is done and how much there is, in shows or bytes.
#include <chrono>
#include <cstdint>
#include <string>

#include "platform/json.h"

namespace reelwright::studio {

inline constexpr const char* IMPORT_CANCELLED_ALERT = "Import cancelled. Nothing from the archive was stored.";

struct WorkProgress {
    std::string kind;  // "import", "export" or "renditions"
    std::string unit;  // "shows" or "bytes"
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    bool cancellable = false;

    bool operator==(const WorkProgress&) const = default;
};

// {"kind", "unit", "done", "total", "cancellable"}, as the snapshot carries it.
Json workProgressJson(const WorkProgress& work);

// Lets a step through at most once per interval (and always the first), so that fast work costs
// a few snapshots a second, not one per show.
class ProgressPacer {
public:
    explicit ProgressPacer(std::chrono::milliseconds every = std::chrono::milliseconds(200)) : every_(every) {}
    bool due();

private:
    std::chrono::milliseconds every_;
    std::chrono::steady_clock::time_point next_{};
};

}  // namespace reelwright::studio
