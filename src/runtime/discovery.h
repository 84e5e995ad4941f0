#pragma once
// Finding the runtime: health probes, Auto Detect, and the mode and class listings.
// Nothing here raises: every failure becomes a result value.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http_client.h"
#include "platform/json.h"
#include "runtime/modes.h"
#include "runtime/runtime_identity.h"
#include "runtime/runtime_context.h"

namespace reelwright::runtime {

inline constexpr std::int64_t HEALTH_LIMIT_MS = 2500;
inline constexpr std::int64_t AUTO_DETECT_LIMIT_MS = 1500;
inline constexpr std::int64_t LISTING_LIMIT_MS = 4000;

inline constexpr std::array<std::string_view, 7> RUNTIME_CANDIDATE_URLS = {
    "http://127.0.0.1:8088/v1",  "http://localhost:8088/v1",  "http://[::1]:8088/v1",
    "http://localhost:8787/v1",  "http://127.0.0.1:8787/v1",  "http://localhost:11434/v1",
    "http://127.0.0.1:11434/v1",
};

// A GET without body, cut off after `limitMs`; with a key, "Authorization: Bearer <normalised key>".
// Gives any answer, or nothing when none came (strict: also nothing for a non-2xx status).
std::optional<platform::HttpResponse> timedGet(platform::HttpClient& http, const std::string& url,
                                               std::int64_t limitMs, const std::optional<std::string>& key,
                                               bool strict = false);

struct RuntimeProbe {
    std::string health;  // "online", "unauthorized" or "offline"
    RuntimeIdentity identity;
};

// The health probe, with what answered: its address, and its name and version when it gave them.
RuntimeProbe probeRuntime(const RuntimeContext& ctx, const std::string& baseUrl, std::int64_t limitMs = HEALTH_LIMIT_MS,
                          const std::optional<std::string>& key = std::nullopt);

// "online", "unauthorized" or "offline". Without a key, the saved key (else the placeholder) is sent.
std::string probeRuntimeHealth(const RuntimeContext& ctx, const std::string& baseUrl,
                               std::int64_t limitMs = HEALTH_LIMIT_MS,
                               const std::optional<std::string>& key = std::nullopt);

// The first address (the given one, then the candidates) that answers online or unauthorized.
std::optional<std::string> autoDetectRuntime(const RuntimeContext& ctx, const std::optional<std::string>& baseUrl,
                                             const std::optional<std::string>& key);

std::vector<Role> rolesForClass(std::string_view cls, std::string_view disposition);

std::vector<ModelInfo> listRuntimeModes(const RuntimeContext& ctx, const std::string& baseUrl,
                                        const std::optional<std::string>& key);

struct RuntimeClassInfo {
    std::string cls;
    std::string availability;  // "ready", "admittable", "cloud", "unavailable", or the runtime's word
    std::optional<std::string> why;
    std::optional<bool> chatCarrier;
    std::optional<Json> routes;  // a list of objects with `path`
};

// What the media route choice reads of a class.
struct RuntimeClassRoutes {
    std::optional<bool> chatCarrier;
    std::optional<Json> routes;
};

std::vector<RuntimeClassInfo> listRuntimeClasses(const RuntimeContext& ctx, const std::string& baseUrl,
                                                 const std::optional<std::string>& key);
std::optional<RuntimeClassRoutes> findRuntimeClass(const RuntimeContext& ctx, const Json& settings,
                                                   const std::string& cls);

}  // namespace reelwright::runtime
