#pragma once
// Requests to the runtime's own routes: the headers they carry, the 429 ladder and error shaping.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/http_client.h"
#include "platform/json.h"
#include "runtime/runtime_context.h"

namespace reelwright::runtime {

inline constexpr std::array<std::int64_t, 3> RATE_LIMIT_DELAYS_MS = {2000, 4000, 8000};

struct RuntimeHeaderOptions {
    std::string mode;  // e.g. "quorvel/text"
    bool withBody = false;
    std::optional<std::string> intent;
    std::optional<std::string> accept;
};

platform::Headers runtimeHeaders(const RuntimeContext& ctx, const Json& settings, const RuntimeHeaderOptions& options);

// Sends the request, waiting 2000, 4000 and 8000 ms after each 429 (four sends at most). Gives a 2xx
// answer; raises QuorvelError for no answer (runtime_unreachable) or any other status.
platform::HttpResponse runtimeFetch(const RuntimeContext& ctx, const platform::HttpRequest& request);

// True when the request carries no Authorization header, or the "dv-basic" placeholder.
bool sentPlaceholderKey(const platform::HttpRequest& request);

}  // namespace reelwright::runtime
