/*
 * Serializes a Route for display: enums become their names through the runtime helpers, optional
 * fields are written only when set, and the API key is reduced to a boolean.
 */
#include "generation/route.h"

namespace reelwright::generation {

Json routeToJson(const Route& route) {
    Json out = Json::object();
    out["task"] = std::string(runtime::storyOperationName(route.task));
    out["role"] = std::string(runtime::roleName(route.role));
    out["modelId"] = route.modelId;
    out["model"] = runtime::modelInfoToJson(route.model);
    out["providerType"] = route.providerType;
    out["wireModelId"] = route.wireModelId;
    if (route.baseUrl) out["baseUrl"] = *route.baseUrl;
    // An empty key string counts as no key.
    out["hasApiKey"] = route.apiKey.has_value() && !route.apiKey->empty();
    out["wireFormat"] = route.wireFormat;
    out["reason"] = route.reason;
    if (route.refusal) out["refusal"] = *route.refusal;
    // The quorvel fields appear only when a mode is set; quorvelClass is then always written, as
    // null when unset.
    if (route.quorvelMode) {
        out["quorvelMode"] = *route.quorvelMode;
        out["quorvelClass"] = route.quorvelClass ? Json(*route.quorvelClass) : Json(nullptr);
        if (route.quorvelDisposition) out["quorvelDisposition"] = *route.quorvelDisposition;
    }
    return out;
}

}  // namespace reelwright::generation
