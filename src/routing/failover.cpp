/*
 * Decides whether a failed task may move to another model, and runs it there. attemptOn wraps the
 * client in an OutcomeRecorder so that serviceFailure can judge a failure by what was thrown and
 * by how the last request ended: its status, its Retry-After header, or no answer at all.
 * runWithFailover makes one attempt, may wait and retry the same route once, and then makes one
 * attempt on the route failoverRoute finds by walking the catalog past the failed entry. When
 * nothing serves, only the first route's failure reaches the caller.
 */
#include "routing/failover.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <mutex>
#include <utility>

#include "platform/log.h"
#include "routing/catalog.h"
#include "routing/routes.h"

namespace reelwright::routing {

namespace {

// The statuses that say the service could not serve now, with the words the notice uses.
constexpr std::array<std::pair<int, const char*>, 5> SERVICE_FAILURE_TEXTS = {{
    {429, "rate limited (HTTP 429)"},
    {500, "server error (HTTP 500)"},
    {502, "bad gateway (HTTP 502)"},
    {503, "service unavailable (HTTP 503)"},
    {504, "gateway timeout (HTTP 504)"},
}};
constexpr const char* NO_ANSWER_TEXT = "no answer";

// Linear search; nullptr for any status outside the table means the failure does not let the task
// move on.
const char* serviceFailureText(int status) {
    for (const auto& [code, text] : SERVICE_FAILURE_TEXTS)
        if (code == status) return text;
    return nullptr;
}

// Forwards every request and keeps how the last one ended.
class OutcomeRecorder : public platform::HttpClient {
public:
    explicit OutcomeRecorder(platform::HttpClient& inner) : inner_(inner) {}

    platform::HttpResponse send(const platform::HttpRequest& request) override {
        try {
            platform::HttpResponse response = inner_.send(request);
            record({response.status, response.header("Retry-After"), false});
            return response;
        } catch (const platform::TransportError& error) {
            // No status is recorded here, only whether the transport reported a cancellation.
            record({std::nullopt, {}, error.kind() == platform::TransportError::Kind::Cancelled});
            throw;
        }
    }

    std::optional<RequestOutcome> last() const {
        std::lock_guard lock(mutex_);
        return last_;
    }

private:
    void record(RequestOutcome outcome) {
        std::lock_guard lock(mutex_);
        last_ = std::move(outcome);
    }

    platform::HttpClient& inner_;
    mutable std::mutex mutex_;
    std::optional<RequestOutcome> last_;
};

// Each custom endpoint is a service of its own; every other provider is one service.
std::string serviceOf(const ModelInfo& model) {
    if (model.provider == "openai-compatible") {
        if (auto ref = parseCustomModelId(model.id)) return model.provider + ":" + ref->providerId;
    }
    return model.provider;
}

// True only when the runtime sub-record holds health exactly "offline"; a missing record or field
// counts as not offline.
bool runtimeOffline(const Json& settings) {
    const Json* sub = runtimeSubRecord(settings);
    if (!sub) return false;
    auto health = sub->find("health");
    return health != sub->end() && health->is_string() && health->get<std::string>() == "offline";
}

// Either result or failure is set; why is set only when the failure is one that lets the task move
// on.
struct AttemptResult {
    std::optional<Json> result;
    std::exception_ptr failure;
    std::optional<ServiceFailure> why;
};

// A fresh recorder for each attempt, so last() reflects only this attempt's requests.
AttemptResult attemptOn(const Route& route, platform::HttpClient& http, const Attempt& attempt) {
    OutcomeRecorder recorder(http);
    try {
        return {attempt(route, recorder), nullptr, std::nullopt};
    } catch (const platform::ClockStopped&) {
        throw;
    } catch (...) {
        auto failure = std::current_exception();
        return {std::nullopt, failure, serviceFailure(failure, recorder.last())};
    }
}

// Used only for the log line of a failed fallback.
std::string failureText(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "unknown failure";
    }
}

}  // namespace

bool failoverOn(const Json& settings) {
    if (!settings.is_object()) return false;
    auto it = settings.find(FAILOVER_SETTING);
    return it != settings.end() && it->is_boolean() && it->get<bool>();
}

// Trims spaces and tabs and accepts one to six digits only, as seconds: " 12 " gives 12000, "120"
// gives 120000 (which the caller then rejects as too long), and "1234567" or an HTTP date give
// nullopt.
std::optional<std::int64_t> retryAfterMs(const std::string& header) {
    auto begin = header.find_first_not_of(" \t");
    auto end = header.find_last_not_of(" \t");
    if (begin == std::string::npos) return std::nullopt;
    const std::string digits = header.substr(begin, end - begin + 1);
    // More digits than this are far beyond the limit; keep them from overflowing.
    if (digits.empty() || digits.size() > 6 ||
        !std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c); }))
        return std::nullopt;
    return std::stoll(digits) * 1000;
}

// The thrown type is judged first: ClockStopped and a cancelled transport never move on, and any
// other transport error counts as no answer. Any other exception is judged by the last recorded
// request.
std::optional<ServiceFailure> serviceFailure(std::exception_ptr failure, const std::optional<RequestOutcome>& last) {
    try {
        std::rethrow_exception(failure);
    } catch (const platform::ClockStopped&) {
        return std::nullopt;
    } catch (const platform::TransportError& error) {
        if (error.kind() == platform::TransportError::Kind::Cancelled) return std::nullopt;
        return ServiceFailure{std::nullopt, std::nullopt, NO_ANSWER_TEXT};
    } catch (...) {
    }
    // Adapters word HTTP failures for the user; what the service answered tells whether it was
    // the service that could not serve.
    if (!last) return std::nullopt;
    // A request that got no answer moves on unless it was cancelled.
    if (!last->status) {
        if (last->cancelled) return std::nullopt;
        return ServiceFailure{std::nullopt, std::nullopt, NO_ANSWER_TEXT};
    }
    const int status = *last->status;
    const char* text = serviceFailureText(status);
    if (!text) return std::nullopt;
    ServiceFailure out{status, std::nullopt, text};
    // Only 429 and 503 carry a wait, and only up to MAX_RETRY_AFTER_MS: a 503 with "5" gets 5000
    // ms, while a 429 with "60" gets none and moves on at once.
    if (status == 429 || status == 503) {
        auto wait = retryAfterMs(last->retryAfter);
        if (wait && *wait <= MAX_RETRY_AFTER_MS) out.retryAfterMs = wait;
    }
    return out;
}

// Scanning starts just after the failed model's catalog entry, or at 0 when it is not listed, and
// wraps round: with four entries and the failed one at index 2 it visits 3, 0, 1, 2. A model is
// skipped when it lacks the role, is not ready, shares the failed service (which covers the failed
// model itself), or is a runtime model while the runtime is offline.
std::optional<Route> failoverRoute(const Json& settings, const Route& failed, const runtime::RuntimeMirrors* mirrors) {
    const std::vector<ModelInfo> catalog = catalogFor(settings);
    const std::string failedService = serviceOf(failed.model);
    auto at = std::find_if(catalog.begin(), catalog.end(), [&](const ModelInfo& m) { return m.id == failed.modelId; });
    const std::size_t start = at == catalog.end() ? 0 : static_cast<std::size_t>(at - catalog.begin()) + 1;
    const bool offline = runtimeOffline(settings);
    for (std::size_t step = 0; step < catalog.size(); ++step) {
        const ModelInfo& model = catalog[(start + step) % catalog.size()];
        if (!model.hasRole(failed.role) || !modelReady(settings, model)) continue;
        if (serviceOf(model) == failedService) continue;
        if (offline && model.provider == "quorvel") continue;
        return routeTo(settings, model, failed.task,
                       "failover for " + std::string(roleLabel(failed.role)) + " after " + routeLabel(failed) +
                           " failed",
                       mirrors);
    }
    return std::nullopt;
}

std::string routeLabel(const Route& route) {
    if (!route.model.name.empty()) return route.model.name;
    return route.modelId;
}

std::string failoverNotice(const Failover& failover) {
    return "Served by " + routeLabel(failover.served) + " after " + routeLabel(failover.failed) +
           " failed: " + failover.reason;
}

Served runWithFailover(const Json& settings, const Route& route, platform::Clock& clock, platform::HttpClient& http,
                       const runtime::RuntimeMirrors* mirrors, const Attempt& attempt) {
    // With failover off the attempt runs on the raw client with no recorder, and anything it
    // throws passes on unchanged.
    if (!failoverOn(settings)) return {attempt(route, http), std::nullopt};

    AttemptResult first = attemptOn(route, http, attempt);
    if (first.result) return {std::move(*first.result), std::nullopt};
    if (first.why && first.why->retryAfterMs) {
        clock.sleep(*first.why->retryAfterMs);
        // The retry replaces the first result, so the retry's failure decides whether the task
        // moves on.
        first = attemptOn(route, http, attempt);
        if (first.result) return {std::move(*first.result), std::nullopt};
    }
    // A failure that is not the service's (a refused key, a bad request, a content refusal) is
    // thrown as it is.
    if (!first.why) std::rethrow_exception(first.failure);

    const std::optional<Route> next = failoverRoute(settings, route, mirrors);
    if (!next) std::rethrow_exception(first.failure);
    AttemptResult second = attemptOn(*next, http, attempt);
    if (second.result) return {std::move(*second.result), Failover{route, *next, first.why->reason}};
    platform::logWarn("Failover to " + routeLabel(*next) + " failed too: " + failureText(second.failure));
    // The fallback's failure is only logged; the user sees the failed route's own failure.
    std::rethrow_exception(first.failure);
}

}  // namespace reelwright::routing
