/*
 * Builds the Routing tab notice for a role whose pinned model the resolved route does not use.
 * unusedPinNotice reads the pin through pinFor and treats a route whose reason starts with
 * "pinned" as using it. Otherwise it asks nameAndReason for a display name and the first cause
 * that applies. The causes are checked in order: the custom endpoint, then the runtime being
 * switched off, catalog presence, readiness and finally the role.
 */
#include "routing/unused_pins.h"

#include "routing/catalog.h"
#include "routing/routes.h"

namespace reelwright::routing {
namespace {

std::string endpointName(const Json& endpoint) {
    auto name = endpoint.find("name");
    return name != endpoint.end() && name->is_string() && !name->get<std::string>().empty()
               ? name->get<std::string>()
               : std::string("unnamed");
}

// Why the pinned model is passed over, and the name to call it by.
std::pair<std::string, std::string> nameAndReason(const Json& settings, const std::string& pin, runtime::Role role) {
    // Looked up before the custom check so that a custom pin the catalog still lists is named by
    // its catalog name rather than its raw model id.
    const auto model = findModel(settings, pin);
    if (auto custom = parseCustomModelId(pin)) {
        const Json* endpoint = findCustomProvider(settings, custom->providerId);
        if (endpoint == nullptr) return {custom->modelId, "its endpoint was removed. Pick another model or AUTO."};
        const std::string name = model ? model->name : custom->modelId;
        // The base URL is checked before catalog presence, so an endpoint with no address reports
        // that even when its model is also gone.
        if (!hasCustomBaseUrl(*endpoint)) return {name, "its endpoint \"" + endpointName(*endpoint) + "\" has no base URL."};
        if (!model) return {name, "its endpoint \"" + endpointName(*endpoint) + "\" no longer lists it."};
        if (!modelReady(settings, *model))
            return {name, "its endpoint \"" + endpointName(*endpoint) + "\" requires auth and has no key."};
    }
    // With the runtime off the catalog lists none of its modes.
    if (!providerReady(settings, "quorvel") && (pin == "quorvel" || pin.rfind("quorvel/", 0) == 0))
        return {pin, "the Quorvel Runtime is switched off."};
    // A quorvel pin gets here only with the runtime on, so a missing mode here really is absent
    // from the catalog.
    if (!model) return {pin, "it is not in the catalog."};
    if (model->provider == "quorvel") {
        if (!providerReady(settings, "quorvel")) return {model->name, "the Quorvel Runtime is switched off."};
        if (!modelReady(settings, *model)) return {model->name, "the runtime reports it unavailable."};
    } else if (!modelReady(settings, *model)) {
        return {model->name, providerLabel(model->provider) + " has no key."};
    }
    if (!model->hasRole(role)) return {model->name, "it cannot do this job."};
    // Last case: the model is in the catalog, ready and able to do the role, yet the route still
    // chose something else.
    return {model->name, "auto-routing is off and it cannot be used."};
}

}  // namespace

std::optional<std::string> unusedPinNotice(const Json& settings, runtime::Role role, const generation::Route& route) {
    const auto pin = pinFor(settings, role);
    // No pin means no notice.
    if (!pin || route.reason.rfind("pinned", 0) == 0) return std::nullopt;
    const auto [name, reason] = nameAndReason(settings, *pin, role);
    // For example, a pin missing from the catalog on the Frame Render role reads "Pinned <pin> is
    // not used for Frame Render: it is not in the catalog."
    return "Pinned " + name + " is not used for " + std::string(roleLabel(role)) + ": " + reason;
}

}  // namespace reelwright::routing
