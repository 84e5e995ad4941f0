#pragma once
// Why a job went to a cloud model that cannot serve it: when auto-routing passed the runtime over
// because it did not answer its health check in time, that is the cause to tell, not the cloud
// model's missing key. (A runtime that refuses the key keeps the route, and its own answer names
// the key.)
#include <optional>
#include <string>

#include "generation/route.h"
#include "platform/json.h"

namespace reelwright::routing {

// "The local runtime at {base URL} did not answer within 2500 ms, so {model} was chosen instead,
// and it needs a {provider} API key, which is not set. ..." when auto-routing chose route, a cloud
// route without a key, while the enabled runtime's health is "offline"; nothing otherwise.
std::optional<std::string> runtimeFallbackCause(const Json& settings, const generation::Route& route);

}  // namespace reelwright::routing
