#pragma once
// A pinned model that the routes pass over (its endpoint needs a key it lacks, has no address or
// was removed, its provider has no key...): the Routing tab says so and why, beside the route that
// was chosen instead, rather than showing auto-routing as if nothing were pinned.
#include <optional>
#include <string>

#include "generation/route.h"
#include "platform/json.h"

namespace reelwright::routing {

// "Pinned <name> is not used for <role label>: <reason>." when the role has a pin and `route`
// (the route resolved for the role) does not use it; nothing otherwise.
std::optional<std::string> unusedPinNotice(const Json& settings, runtime::Role role, const generation::Route& route);

}  // namespace reelwright::routing
