#pragma once
// Opt-in failover (Settings `failover`): a task whose route fails for want of the service — no
// answer, 429, 500, 502, 503, 504 — runs once more on the next ready model of the same role from
// another service. A refused key, a bad request or a content refusal never moves on.
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "generation/route.h"
#include "platform/clock.h"
#include "platform/http_client.h"
#include "platform/json.h"
#include "runtime/runtime_settings.h"

namespace reelwright::routing {

using generation::Route;

inline constexpr const char* FAILOVER_SETTING = "failover";
// A longer Retry-After is not waited for: the task moves on to the next model at once.
inline constexpr std::int64_t MAX_RETRY_AFTER_MS = 30000;

// True only when the settings hold `failover` exactly true (absent = off).
bool failoverOn(const Json& settings);

// How the last request of an attempt ended: an HTTP status (with its Retry-After header), or no
// answer at all.
struct RequestOutcome {
    std::optional<int> status;  // none: no answer
    std::string retryAfter;
    bool cancelled = false;  // no answer because the request was cancelled
};

// A failure that lets the task move on; `reason` is worded for the notice.
struct ServiceFailure {
    std::optional<int> status;                 // none: no answer
    std::optional<std::int64_t> retryAfterMs;  // 429/503 whose Retry-After is at most 30 s
    std::string reason;
};

// The failure of an attempt, judged by what it threw and how its last request ended; nullopt
// when it must reach the user as it is.
std::optional<ServiceFailure> serviceFailure(std::exception_ptr failure, const std::optional<RequestOutcome>& last);

// Whole seconds of a Retry-After header, as milliseconds; nullopt for anything else (an HTTP
// date is not waited for).
std::optional<std::int64_t> retryAfterMs(const std::string& header);

// The next ready model of the failed route's role, in catalog order after the failed entry
// (wrapping round), from another service: a provider other than the failed one, or another
// custom endpoint. The runtime counts only while it is not known to be offline.
std::optional<Route> failoverRoute(const Json& settings, const Route& failed,
                                   const runtime::RuntimeMirrors* mirrors = nullptr);

struct Failover {
    Route failed;
    Route served;
    std::string reason;
};
// "Served by <label> after <label> failed: <reason>"
std::string failoverNotice(const Failover& failover);
// The name a route is shown by: the model's name, else its id.
std::string routeLabel(const Route& route);

struct Served {
    Json result;
    std::optional<Failover> failover;  // set when a fallback model served
};

// Runs the task on a route, through the HTTP client it is given.
using Attempt = std::function<Json(const Route& route, platform::HttpClient& http)>;

// With failover off: one attempt, its failure passed on as it is. With failover on: a 429 or 503
// with a short Retry-After is tried again on the same route after that wait (once), then a
// service failure moves once to failoverRoute. When nothing serves, the route's own last failure
// is thrown (the fallback's failure is only logged); platform::ClockStopped always passes at once.
Served runWithFailover(const Json& settings, const Route& route, platform::Clock& clock, platform::HttpClient& http,
                       const runtime::RuntimeMirrors* mirrors, const Attempt& attempt);

}  // namespace reelwright::routing
