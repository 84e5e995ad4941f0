#pragma once
// The Duskmill jobs media plane: stills and clips rendered as jobs whose progress is kept in the
// key-value store, so a repeated request reconnects to a render already under way.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/json.h"
#include "runtime/runtime_context.h"

namespace reelwright::platform {
struct HttpResponse;
}

namespace reelwright::runtime {

class DuskmillMediaError : public std::runtime_error {
public:
    DuskmillMediaError(const std::string& message, std::string code, int status, std::vector<std::string> fix,
                       std::string stage, std::optional<std::string> jobId = std::nullopt,
                       std::optional<std::string> makeId = std::nullopt)
        : std::runtime_error(message), code_(std::move(code)), status_(status), fix_(std::move(fix)),
          stage_(std::move(stage)), jobId_(std::move(jobId)), makeId_(std::move(makeId)) {}

    static constexpr std::string_view name() { return "DuskmillMediaError"; }
    const std::string& code() const { return code_; }
    int status() const { return status_; }
    const std::vector<std::string>& fix() const { return fix_; }
    // "discovery", "source", "materialize", "make" or "artifact".
    const std::string& stage() const { return stage_; }
    const std::optional<std::string>& jobId() const { return jobId_; }
    const std::optional<std::string>& makeId() const { return makeId_; }

private:
    std::string code_;
    int status_;
    std::vector<std::string> fix_;
    std::string stage_;
    std::optional<std::string> jobId_;
    std::optional<std::string> makeId_;
};

struct JobsContext {
    std::string baseUrl;
    std::string apiKey;  // never empty
    std::string app;
    std::optional<std::string> privacy;  // "local-only", "edge-only" or "cloud-ok"
};

struct StillRef {
    std::string jobId;
    std::int64_t seq = 0;
    std::string name;
};

struct MediaRequest {
    std::string want;  // "image" or "video"
    std::string text;
    std::string brief;
    std::optional<StillRef> still;
};

struct MediaResult {
    std::string blob;
    std::string mime;
    std::string name;
    std::string jobId;
    std::int64_t seq = 0;
    std::string makeId;
    std::string transform;
};

struct MakeRecord {
    std::string jobId;
    std::int64_t seq = 0;
    std::string makeId;
    std::string transform;
    std::int64_t at = 0;
};

inline constexpr std::int64_t SOURCE_TIME_LIMIT_MS = 180000;
inline constexpr std::int64_t SOURCE_POLL_MS = 2000;
inline constexpr std::int64_t IMAGE_MAKE_TIME_LIMIT_MS = 1800000;
inline constexpr std::int64_t IMAGE_MAKE_POLL_MS = 4000;
inline constexpr std::int64_t VIDEO_MAKE_TIME_LIMIT_MS = 14400000;
inline constexpr std::int64_t VIDEO_MAKE_POLL_MS = 10000;
inline constexpr int MAKE_MISSES_BEFORE_GIVING_UP = 3;
inline constexpr std::int64_t MAKE_RECORD_MAX_AGE_MS = 86400000;
inline constexpr std::size_t SOURCE_BRIEF_UNITS = 600;
inline constexpr std::int64_t HIGHEST_PROBED_ATTEMPT = 12;
inline constexpr std::size_t STILLS_INDEX_SIZE = 60;
inline constexpr const char* STILLS_INDEX_KEY = "duskmill.media.stills";

// The in-flight table: identical requests running at the same time share one render.
// Made once by the studio and shared by every caller; safe between threads.
class JobsPlane {
public:
    // Runs render() under `key`, or waits for the render already running under it.
    MediaResult run(const std::string& key, const std::function<MediaResult()>& render);
    std::size_t inFlight() const;
    // How many requests joined a render that was already in flight.
    std::size_t joined() const;
    // Serialises the read-modify-write of the stills index.
    std::mutex& stillsLock() { return stillsMutex_; }

private:
    struct Entry {
        std::uint64_t id;
        std::shared_future<MediaResult> result;
    };
    mutable std::mutex mutex_;
    std::map<std::string, Entry> inFlight_;
    std::uint64_t nextId_ = 0;
    std::size_t joined_ = 0;
    std::mutex stillsMutex_;
};

// The key-value store as the plane uses it: values are JSON, and nothing fails outward.
class JobsStore {
public:
    explicit JobsStore(platform::KeyValueStore& store) : store_(store) {}
    std::optional<Json> get(const std::string& key) const;
    void set(const std::string& key, const Json& value) const;
    void remove(const std::string& key) const;

private:
    platform::KeyValueStore& store_;
};

std::string planeBaseUrl(const std::string& baseUrl);
std::string sourceRecordKey(const JobsContext& jobs);
std::string makeRecordKey(const JobsContext& jobs, const MediaRequest& request);
Json makeRecordToJson(const MakeRecord& record);
std::optional<MakeRecord> makeRecordFromJson(const Json& json);

MediaResult renderMedia(const RuntimeContext& ctx, const JobsContext& jobs, const MediaRequest& request);
void rememberStill(const RuntimeContext& ctx, const JobsContext& jobs, const std::string& dataUrl,
                   const StillRef& still);
std::optional<StillRef> findStill(const RuntimeContext& ctx, const JobsContext& jobs,
                                  const std::optional<std::string>& imageUrl);
// Drops every entry of this plane that points at the still's job, once the runtime has lost that job.
void forgetStill(const RuntimeContext& ctx, const JobsContext& jobs, const StillRef& still);

// Inner steps, open for tests.

// Sends one request; a status in `soft` gives nullopt; other failures raise DuskmillMediaError.
std::optional<Json> jobsRequest(const RuntimeContext& ctx, const JobsContext& jobs, const std::string& method,
                                const std::string& path, const std::optional<Json>& body, const std::string& stage,
                                const std::vector<int>& soft = {});
DuskmillMediaError shapeJobsError(const platform::HttpResponse& response, const std::string& stage,
                                  const std::string& path);
std::vector<Json> listTransforms(const RuntimeContext& ctx, const JobsContext& jobs);

struct RankedTransforms {
    std::optional<Json> chosen;
    std::vector<Json> candidates;  // every eligible row, preferred first
};
// kind: "image", "video" or "animate".
RankedTransforms rankTransforms(const std::vector<Json>& rows, const std::string& kind);
// The discovery error for a ranking without a chosen row.
DuskmillMediaError transformChoiceError(const RankedTransforms& ranked, const std::string& kind);

struct SourceAttempt {
    std::string jobId;
    std::int64_t seq = 0;
};
SourceAttempt ensureSourceAttempt(const RuntimeContext& ctx, const JobsContext& jobs, const std::string& brief);
std::optional<std::int64_t> waitForSourceAttempt(const RuntimeContext& ctx, const JobsContext& jobs,
                                                  const std::string& jobId, bool mustExist, std::int64_t limitMs,
                                                  std::int64_t pollMs);
// A clip of a still whose job the runtime no longer has forgets that still and starts from a
// fresh source job, rather than failing on every retry.
MakeRecord startMake(const RuntimeContext& ctx, const JobsContext& jobs, const MediaRequest& request);
Json waitForMake(const RuntimeContext& ctx, const JobsContext& jobs, const MakeRecord& record,
                 const MediaRequest& request, const std::function<void()>& forget);

struct PickedArtifact {
    std::optional<Json> artifact;
    std::string reason;  // why there is none
};
PickedArtifact pickArtifact(const Json& artifacts, const Json& make, const std::string& makeId,
                            const std::string& want);
bool isMediaOfWant(const Json& artifact, const std::string& want);

struct DownloadedArtifact {
    std::string bytes;
    std::string mime;
};
DownloadedArtifact downloadArtifact(const RuntimeContext& ctx, const JobsContext& jobs, const std::string& jobId,
                                    std::int64_t seq, const Json& artifact);

}  // namespace reelwright::runtime
