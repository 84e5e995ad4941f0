#pragma once
// Long work the page shows as a progress bar (an import, an export, the renditions of an older
// library): what runs, how much of it is done and how much there is, in shows or bytes.
#include <chrono>
#include <cstdint>
#include <functional>
#include <streambuf>
#include <string>
#include <vector>

#include "platform/json.h"

namespace reelwright::studio {

inline constexpr const char* IMPORT_CANCELLED_ALERT = "Import cancelled. Nothing from the archive was stored.";
inline constexpr const char* EXPORT_CANCELLED_MESSAGE = "Export cancelled.";
// An export this large shows its progress; a smaller one is done before a bar could be read.
inline constexpr std::uint64_t EXPORT_PROGRESS_BYTES = 4 * 1000 * 1000;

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

// Passes what is written on to another buffer and calls written(bytes so far) every piece, which
// may throw to stop the writing (a cancelled export).
class CountingOutput : public std::streambuf {
public:
    CountingOutput(std::streambuf& target, std::function<void(std::uint64_t)> written);
    ~CountingOutput() override;
    CountingOutput(const CountingOutput&) = delete;
    CountingOutput& operator=(const CountingOutput&) = delete;

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* data, std::streamsize count) override;
    int sync() override;

private:
    bool pass();
    std::streambuf& target_;
    std::function<void(std::uint64_t)> written_;
    std::vector<char> buffer_;
    std::uint64_t total_ = 0;
};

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
