#pragma once
// Dream mode whose passes keep failing (the runtime gone, a provider down, every still refused)
// would otherwise call the service again at once, for ever, spending money every second. After
// consecutive failures, of the instruction or of the scene, it waits, longer each time, up to
// about 30 s, and goes on by itself; a success resets the count. Only a key problem stops it.
#include <algorithm>
#include <cstdint>
#include <string>

namespace reelwright::studio {

inline constexpr std::int64_t DREAM_BACKOFF_FIRST_MS = 2000;
inline constexpr std::int64_t DREAM_BACKOFF_MAX_MS = 30000;
// A wait is slept in slices so that turning dream mode off ends it promptly.
inline constexpr std::int64_t DREAM_BACKOFF_SLICE_MS = 250;

// 0 without failures, then 2, 4, 8, 16, 30, 30, ... seconds.
inline std::int64_t dreamBackoffMs(int failures) {
    if (failures <= 0) return 0;
    std::int64_t wait = DREAM_BACKOFF_FIRST_MS;
    for (int i = 1; i < failures && wait < DREAM_BACKOFF_MAX_MS; ++i) wait *= 2;
    return std::min(wait, DREAM_BACKOFF_MAX_MS);
}

// The dream line while it waits, with the last failure's reason.
inline std::string dreamBackoffText(int failures, std::int64_t waitMs, const std::string& reason) {
    std::string text = "Dream paused after " + std::to_string(failures) + (failures == 1 ? " failed pass" : " failed passes") +
                       " — trying again in " + std::to_string((waitMs + 999) / 1000) + " s";
    return reason.empty() ? text : text + ": " + reason;
}

}  // namespace reelwright::studio
