#pragma once
// The resolved choice of model and connection for one AI job; routing produces it,
// the adapters and video generation read it.
#include <optional>
#include <string>

#include "platform/json.h"
#include "runtime/modes.h"

namespace reelwright::generation {

struct Route {
    runtime::StoryOperation task = runtime::StoryOperation::analyze;
    runtime::Role role = runtime::Role::ANALYZE;
    std::string modelId;       // the chosen catalog entry's id
    runtime::ModelInfo model;  // the chosen entry
    std::string providerType;  // the entry's provider
    std::string wireModelId;   // the model name sent on the wire
    std::optional<std::string> baseUrl;
    std::optional<std::string> apiKey;
    std::string wireFormat;  // "google", "anthropic", "openai" or "native"
    std::string reason;
    // Set when the route must not be called at all (a key would go to another service's host);
    // the adapters then throw it as the message.
    std::optional<std::string> refusal;
    // Runtime routes only.
    std::optional<std::string> quorvelMode;
    std::optional<std::string> quorvelClass;  // none when the mode names no class
    std::optional<std::string> quorvelDisposition;

    bool isRuntime() const { return providerType == "quorvel"; }
};

// For the UI: every field by name; the key is never included, only whether one is set (`hasApiKey`).
Json routeToJson(const Route& route);

}  // namespace reelwright::generation
