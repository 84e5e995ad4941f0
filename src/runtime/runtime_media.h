#pragma once
// Stills and clips through the runtime: the jobs plane first, then the native routes, then chat.
#include <optional>
#include <string>

#include "platform/json.h"
#include "runtime/discovery.h"
#include "runtime/jobs_plane.h"
#include "runtime/runtime_context.h"

namespace reelwright::runtime {

inline constexpr std::int64_t CLIP_POLL_MS = 5000;
inline constexpr int CLIP_MAX_READS = 240;

struct StillRequest {
    std::string mode;  // e.g. "quorvel/image"
    std::string prompt;
    std::optional<Json> controls;  // e.g. {"width":1024,"height":768}
};

struct ClipRequest {
    std::string mode;  // e.g. "quorvel/video"
    std::string prompt;
    std::optional<std::string> imageUrl;
};

JobsContext jobsContextFor(const RuntimeContext& ctx, const Json& settings, const std::string& mode);

// "native", "chat" or "none".
std::string chooseMediaRoute(const std::string& want, const std::optional<RuntimeClassRoutes>& info);

// The media behind a reply's URL, as a data URL. A data URL comes back unchanged.
std::string fetchRuntimeMedia(const RuntimeContext& ctx, const Json& settings, const std::string& url);

// Both give a data URL or raise QuorvelError.
std::string renderRuntimeStill(const RuntimeContext& ctx, const Json& settings, const StillRequest& request);
std::string renderRuntimeClip(const RuntimeContext& ctx, const Json& settings, const ClipRequest& request);

}  // namespace reelwright::runtime
