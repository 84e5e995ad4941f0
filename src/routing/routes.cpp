/*
 * Resolves each story operation to a Route: the model, its provider, wire model id, base URL, wire
 * format and key, the runtime mode fields, and a reason string meant for the user. resolveRoute
 * tries, in order, a pinned model, the auto-route preference list, the house provider's default,
 * the first ready model for the role, and finally the first listed model. buildRoute fills the
 * route and appends notes to the reason; a refusal clears the key or base URL so that no request
 * goes to the wrong host. routeSummary resolves one route per task for display.
 */
#include "routing/routes.h"

#include "generation/service_hosts.h"

namespace reelwright::routing {

namespace {

// Strips the prefix only when present: "openrouter/a/b" with prefix "openrouter/" gives "a/b", and
// any other id comes back unchanged.
std::string_view dropPrefix(std::string_view id, std::string_view prefix) {
    if (id.substr(0, prefix.size()) == prefix) id.remove_prefix(prefix.size());
    return id;
}

// On unless the field is the boolean false; a missing record, a missing field or a non-boolean
// such as "false" all count as on.
bool flagOn(const Json* record, const char* field) {
    if (!record) return true;
    auto it = record->find(field);
    return it == record->end() || !(it->is_boolean() && !it->get<bool>());
}

// Same rule as flagOn: only a boolean false turns auto-routing off.
bool autoRouteOn(const Json& settings) {
    if (!settings.is_object()) return true;
    auto it = settings.find("autoRoute");
    return it == settings.end() || !(it->is_boolean() && !it->get<bool>());
}

std::string houseProvider(const Json& settings) { return settingsText(settings, "provider").value_or("gemini"); }

// Fills every route field from the model, then applies the provider's rules in order: custom
// endpoints, runtime modes, clip-only providers, and a readiness note. Each rule may add " · "
// plus a note to the reason.
Route buildRoute(const Json& settings, const ModelInfo& model, Role role, StoryOperation task, std::string reason,
                 const runtime::RuntimeMirrors* mirrors) {
    Route route;
    route.task = task;
    route.role = role;
    route.modelId = model.id;
    route.model = model;
    route.providerType = model.provider;
    route.wireModelId = wireModelIdOf(model);
    route.baseUrl = baseUrlFor(settings, model);
    route.wireFormat = wireFormatOf(model);
    if (model.provider == "openai-compatible") {
        auto ref = parseCustomModelId(model.id);
        const Json* endpoint = ref ? findCustomProvider(settings, ref->providerId) : nullptr;
        // A custom endpoint's key comes only from its own record, and a non-string apiKey leaves
        // the route without a key.
        if (endpoint && hasCustomBaseUrl(*endpoint)) {
            auto key = endpoint->find("apiKey");
            if (key != endpoint->end() && key->is_string()) route.apiKey = key->get<std::string>();
        } else {
            // Without its own address the call would go to another service's host, key and photo too.
            route.baseUrl.reset();
            route.refusal = "Refused: " + model.name + " has no base URL. Add one in Command Center.";
            reason += " · " + *route.refusal;
        }
    } else {
        route.apiKey = keyForProvider(settings, model.provider, mirrors);
    }
    if (model.provider == "quorvel") {
        // The runtime mode is fixed from the task, so the wire model id becomes the mode id, not
        // the catalog id.
        const runtime::ModeParse pinned =
            runtime::pinClassFromTask(model.id, task, flagOn(runtimeSubRecord(settings), "autoClass"));
        route.quorvelMode = pinned.id;
        route.wireModelId = pinned.id;
        route.quorvelClass = pinned.cls;
        route.quorvelDisposition = pinned.disposition;
        if (pinned.cls && pinned.id != model.id) reason += " · class pinned from task -> " + pinned.id;
    }
    // These providers serve only the video role; any other role keeps the route but with no key
    // and with a refusal.
    if ((model.provider == "runway" || model.provider == "luma") && role != Role::VIDEO) {
        // Only the clip flows speak these services' own APIs; any other call would carry the key
        // to another service's host.
        route.apiKey.reset();
        route.refusal = "Refused: " + model.name + " only makes clips, and a " + providerLabel(model.provider) +
                        " key is never sent to another service. Pick another model for " + std::string(roleLabel(role)) +
                        ".";
        reason += " · " + *route.refusal;
    }
    // The NOT READY note is added only when no refusal already explains the route.
    if (!modelReady(settings, model) && !route.refusal)
        reason += " · NOT READY: add a " + providerLabel(model.provider) + " key in Command Center";
    route.reason = std::move(reason);
    return route;
}

}  // namespace

// Pins live in modelPrefs under the role's name; a non-string or empty value counts as no pin.
std::optional<std::string> pinFor(const Json& settings, Role role) {
    if (!settings.is_object()) return std::nullopt;
    auto prefs = settings.find("modelPrefs");
    if (prefs == settings.end() || !prefs->is_object()) return std::nullopt;
    auto it = prefs->find(std::string(runtime::roleName(role)));
    if (it == prefs->end() || !it->is_string() || it->get<std::string>().empty()) return std::nullopt;
    return it->get<std::string>();
}

// An unknown provider is shown by its raw id.
std::string providerLabel(std::string_view provider) {
    for (const auto& [id, label] : PROVIDER_LABELS)
        if (id == provider) return std::string(label);
    return std::string(provider);
}

// Several providers have fixed hosts. The runtime uses a non-empty configured baseUrl or the
// default. A custom endpoint returns its baseUrl as stored, even when empty, which buildRoute
// checks separately. Any other provider gets no base URL.
std::optional<std::string> baseUrlFor(const Json& settings, const ModelInfo& model) {
    const std::string& p = model.provider;
    if (p == "openai") return generation::openAiBaseUrl();
    if (p == "openrouter") return generation::openRouterBaseUrl();
    if (p == "opencode-go") return generation::openCodeBaseUrl();
    if (p == "anthropic") return generation::anthropicBaseUrl();
    if (p == "quorvel") {
        if (const Json* sub = runtimeSubRecord(settings)) {
            auto it = sub->find("baseUrl");
            if (it != sub->end() && it->is_string() && !it->get<std::string>().empty())
                return it->get<std::string>();
        }
        return std::string(runtime::DEFAULT_RUNTIME_BASE_URL);
    }
    if (p == "openai-compatible") {
        auto ref = parseCustomModelId(model.id);
        const Json* endpoint = ref ? findCustomProvider(settings, ref->providerId) : nullptr;
        if (!endpoint) return std::nullopt;
        auto it = endpoint->find("baseUrl");
        if (it == endpoint->end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    }
    return std::nullopt;
}

// Drops the catalog's namespace prefix for providers that have one; a custom id gives its model
// part, and every other id is sent as it is.
std::string wireModelIdOf(const ModelInfo& model) {
    const std::string& p = model.provider;
    if (p == "openrouter") return std::string(dropPrefix(model.id, "openrouter/"));
    if (p == "opencode-go") return std::string(dropPrefix(model.id, "opencode-go/"));
    if (p == "runway") return std::string(dropPrefix(model.id, "runway/"));
    if (p == "luma") return std::string(dropPrefix(model.id, "luma/"));
    if (p == "openai-compatible") {
        if (auto ref = parseCustomModelId(model.id)) return ref->modelId;
    }
    return model.id;
}

std::string wireFormatOf(const ModelInfo& model) {
    const std::string& p = model.provider;
    if (p == "google") return "google";
    if (p == "anthropic") return "anthropic";
    // This provider speaks either format, chosen per model, and defaults to the OpenAI-style one.
    if (p == "opencode-go") return model.wireFormat == "anthropic" ? "anthropic" : "openai";
    if (p == "runway" || p == "luma") return "native";
    return "openai";
}

// Video follows videoProvider, where an unset or unknown value gets the last id listed. Text and
// image follow the house provider, and several providers have no image default (nullopt), which
// makes resolveRoute fall through to ready models. The runtime composes a mode id from the role's
// class and the configured disposition, or "auto" when that is missing or invalid.
std::optional<std::string> providerDefaultModel(const Json& settings, Role role) {
    if (role == Role::VIDEO) {
        const std::string video = settingsText(settings, "videoProvider").value_or("veo");
        if (video == "sora") return "sora-2";
        if (video == "runway") return "runway/gen4_turbo";
        if (video == "luma") return "luma/ray-2";
        if (video == "quorvel") return "quorvel/video";
        return "veo-3.1-fast-generate-preview";
    }
    const std::string house = houseProvider(settings);
    const bool image = role == Role::IMAGE;
    if (house == "openai") return image ? "gpt-image-1" : "gpt-5.2";
    if (house == "anthropic") return image ? std::nullopt : std::optional<std::string>("claude-fable-5");
    if (house == "opencode-go")
        return image ? std::nullopt : std::optional<std::string>("opencode-go/mimo-v2.5-pro");
    if (house == "openrouter")
        return image ? std::nullopt : std::optional<std::string>("openrouter/google/gemma-4-31b-it:free");
    if (house == "quorvel") {
        std::string disposition = "auto";
        if (const Json* sub = runtimeSubRecord(settings)) {
            auto it = sub->find("disposition");
            if (it != sub->end() && it->is_string() && runtime::isDisposition(it->get<std::string>()))
                disposition = it->get<std::string>();
        }
        return runtime::composeModeId(std::string(runtime::roleClass(role)), disposition);
    }
    return image ? "gemini-2.5-flash-image" : "gemini-3-flash-preview";
}

Route resolveRoute(const Json& settings, StoryOperation task, const runtime::RuntimeMirrors* mirrors) {
    const Role role = runtime::taskRole(task);
    const std::string label(roleLabel(role));
    const bool autoRoute = autoRouteOn(settings);

    // A pin is used when the model has the role and is ready. A ready runtime pin is used even
    // without the role. With auto-route off, a pin is used even when it is not ready. Any other
    // pin, or one not in the catalog, falls through to auto-routing.
    if (auto pin = pinFor(settings, role)) {
        if (auto model = findModel(settings, pin)) {
            const bool ready = modelReady(settings, *model);
            if (model->hasRole(role) && ready)
                return buildRoute(settings, *model, role, task, "pinned for " + label, mirrors);
            if (model->provider == "quorvel" && ready)
                return buildRoute(settings, *model, role, task, "pinned runtime mode", mirrors);
            if (!autoRoute) return buildRoute(settings, *model, role, task, "pinned (auto-route off)", mirrors);
        }
    }

    if (autoRoute) {
        const Json* sub = runtimeSubRecord(settings);
        bool offline = false;
        if (sub) {
            auto health = sub->find("health");
            offline = health != sub->end() && health->is_string() && health->get<std::string>() == "offline";
        }
        // Preferences are indexed by the role's enum value; runtime models are skipped while
        // health is "offline", and the first ready model wins.
        for (std::string_view id : AUTO_ROUTE_PREFERENCES[static_cast<std::size_t>(role)]) {
            auto model = findModel(settings, std::string(id));
            if (!model) continue;
            if (offline && model->provider == "quorvel") continue;
            if (modelReady(settings, *model))
                return buildRoute(settings, *model, role, task, "auto-routed for " + label, mirrors);
        }
    }

    // The provider default is taken whenever it is in the catalog, ready or not; buildRoute then
    // marks it NOT READY.
    if (auto fallback = providerDefaultModel(settings, role)) {
        if (auto model = findModel(settings, fallback))
            return buildRoute(settings, *model, role, task,
                              "provider default (" + houseProvider(settings) + ")", mirrors);
    }

    auto ready = readyModelsForRole(settings, role);
    if (!ready.empty())
        return buildRoute(settings, ready.front(), role, task, "last available model for " + label, mirrors);

    auto listed = modelsForRole(settings, role);
    // With nothing listed for the role, the first cloud model is used whatever its roles.
    const ModelInfo last = listed.empty() ? CLOUD_MODELS.front() : listed.front();
    return buildRoute(settings, last, role, task, "no configured provider — add a key in Settings", mirrors);
}

// routeSummaryJson reads this array by each role's enum value.
std::array<Route, 4> routeSummary(const Json& settings, const runtime::RuntimeMirrors* mirrors) {
    return {resolveRoute(settings, StoryOperation::analyze, mirrors),
            resolveRoute(settings, StoryOperation::nextScene, mirrors),
            resolveRoute(settings, StoryOperation::generateImage, mirrors),
            resolveRoute(settings, StoryOperation::generateVideo, mirrors)};
}

Json routeSummaryJson(const Json& settings, const runtime::RuntimeMirrors* mirrors) {
    Json out = Json::object();
    const auto routes = routeSummary(settings, mirrors);
    for (Role role : ROLE_ORDER)
        out[std::string(runtime::roleName(role))] = generation::routeToJson(routes[static_cast<std::size_t>(role)]);
    return out;
}

Route routeTo(const Json& settings, const ModelInfo& model, StoryOperation task, std::string reason,
              const runtime::RuntimeMirrors* mirrors) {
    // The role is derived from the task, so a route built here matches the one resolveRoute would
    // build for the same model.
    return buildRoute(settings, model, runtime::taskRole(task), task, std::move(reason), mirrors);
}

}  // namespace reelwright::routing
