#pragma once
// Why a job went to a cloud model that cannot serve it: when the runtime was passed over because
// it did not answer its health check in time or refused the key, that is the cause to tell, not
// the cloud model's missing key.
#include <optional>
#include <string>

#include "generation/route.h"
#include "platform/json.h"

namespace reelwright::routing {

// "The local runtime at {base URL} did not answer within 2500 ms, so ..." or "The local runtime at
// {base URL} refused the runtime key, so ...", when route is a cloud route without a key chosen
// while the enabled runtime's health is "offline" or "unauthorized"; nothing otherwise.
std::optional<std::string> runtimeFallbackCause(const Json& settings, const generation::Route& route);

}  // namespace reelwright::routing
