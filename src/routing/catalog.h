#pragma once
// The model catalog: built-in and discovered runtime modes, the cloud model table and the
// custom endpoint models, with key readiness. Settings is the stored Settings record.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"
#include "runtime/modes.h"
#include "runtime/runtime_settings.h"

namespace reelwright::routing {

using runtime::ModelInfo;
using runtime::Role;

extern const std::vector<ModelInfo> RUNTIME_MODES;  // 18 built-in modes, catalog order
extern const std::vector<ModelInfo> CLOUD_MODELS;   // 43 cloud models, catalog order

// Replaces the discovered runtime modes whole (an empty list clears them). Safe to call while
// other threads read the catalog.
void setDiscoveredRuntimeModes(std::vector<ModelInfo> modes);
std::vector<ModelInfo> discoveredRuntimeModes();

std::vector<ModelInfo> runtimeEntries(const Json& settings);

struct CustomModelRef {
    std::string providerId;
    std::string modelId;
};
std::string customModelId(std::string_view providerId, std::string_view modelId);
std::optional<CustomModelRef> parseCustomModelId(std::string_view id);
// The stored CustomProvider with that id, or nullptr.
const Json* findCustomProvider(const Json& settings, std::string_view providerId);
std::vector<ModelInfo> customEndpointModels(const Json& settings);
// A custom endpoint without an address of text is not ready: nothing may fall back to another host.
bool hasCustomBaseUrl(const Json& endpoint);

// Runtime entries, then CLOUD_MODELS, then custom endpoint models; assembled afresh each call.
std::vector<ModelInfo> catalogFor(const Json& settings);
std::optional<ModelInfo> findModel(const Json& settings, const std::optional<std::string>& id);

bool keyLooksSet(const std::optional<std::string>& key);
bool providerReady(const Json& settings, std::string_view provider);
bool modelReady(const Json& settings, const ModelInfo& model);
std::vector<ModelInfo> modelsForRole(const Json& settings, Role role);
std::vector<ModelInfo> readyModelsForRole(const Json& settings, Role role);

// The key a route to the provider carries, untrimmed; nullopt for providers without one.
// For "quorvel" the runtime key (never empty); mirrors supply the stored key entry when the
// settings hold none (without mirrors that entry counts as empty).
std::optional<std::string> keyForProvider(const Json& settings, std::string_view provider,
                                          const runtime::RuntimeMirrors* mirrors = nullptr);

// A text field of the settings (nullopt when absent or not text).
std::optional<std::string> settingsText(const Json& settings, std::string_view field);
// The runtime sub-record `quorvel`, or nullptr when the settings have none.
const Json* runtimeSubRecord(const Json& settings);

}  // namespace reelwright::routing
