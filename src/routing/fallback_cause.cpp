#include "routing/fallback_cause.h"

#include "runtime/discovery.h"

namespace reelwright::routing {

std::optional<std::string> runtimeFallbackCause(const Json& settings, const generation::Route& route) {
    if (route.isRuntime() || (route.apiKey && !route.apiKey->empty()) || route.providerType == "openai-compatible") {
        return std::nullopt;
    }
    if (!settings.is_object() || !settings.contains("quorvel") || !settings["quorvel"].is_object()) return std::nullopt;
    const Json& runtime = settings["quorvel"];
    if (runtime.value("enabled", Json()) != Json(true)) return std::nullopt;
    const std::string health = runtime.value("health", Json()).is_string() ? runtime["health"].get<std::string>() : "";
    const std::string base = runtime.value("baseUrl", Json()).is_string() ? runtime["baseUrl"].get<std::string>() : "";
    const std::string& name = route.model.name.empty() ? route.modelId : route.model.name;
    const std::string instead = ", so " + name + " was chosen instead, and it needs a " + route.providerType +
                                " API key, which is not set.";
    if (health == "offline") {
        return "The local runtime at " + base + " did not answer within " + std::to_string(runtime::HEALTH_LIMIT_MS) +
               " ms" + instead + " Start the runtime (or check its address), then use Auto Detect in Command Center.";
    }
    if (health == "unauthorized") {
        return "The local runtime at " + base + " refused the runtime key" + instead +
               " Paste the runtime key in Command Center › Quorvel › Runtime Key.";
    }
    return std::nullopt;
}

}  // namespace reelwright::routing
