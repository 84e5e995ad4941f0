/*
 * Gives the message that blames an offline runtime when auto-routing chose a cloud route that has
 * no key, and nothing in any other case.
 */
#include "routing/fallback_cause.h"

#include "runtime/discovery.h"

namespace reelwright::routing {

std::optional<std::string> runtimeFallbackCause(const Json& settings, const generation::Route& route) {
    // Runtime routes, routes holding a non-empty key and custom endpoints fail with their own
    // message.
    if (route.isRuntime() || (route.apiKey && !route.apiKey->empty()) || route.providerType == "openai-compatible") {
        return std::nullopt;
    }
    // A pin, or auto-routing switched off, chose the model: the runtime was never in the running.
    if (!settings.is_object() || settings.value("autoRoute", Json(true)) == Json(false) || route.reason.rfind("pinned", 0) == 0) {
        return std::nullopt;
    }
    if (!settings.contains("quorvel") || !settings["quorvel"].is_object()) return std::nullopt;
    const Json& runtime = settings["quorvel"];
    // Requires enabled exactly true and health exactly "offline".
    if (runtime.value("enabled", Json()) != Json(true) || runtime.value("health", Json()) != Json("offline")) {
        return std::nullopt;
    }
    // A missing or non-string baseUrl leaves the address in the message empty.
    const std::string base = runtime.value("baseUrl", Json()).is_string() ? runtime["baseUrl"].get<std::string>() : "";
    const std::string& name = route.model.name.empty() ? route.modelId : route.model.name;
    return "The local runtime at " + base + " did not answer within " + std::to_string(runtime::HEALTH_LIMIT_MS) +
           " ms, so " + name + " was chosen instead, and it needs a " + route.providerType +
           " API key, which is not set. Start the runtime (or check its address), then use Auto Detect in Command Center.";
}

}  // namespace reelwright::routing
