#pragma once
// The read-only questions the screens ask besides the snapshot: routes and catalog for a working
// copy of the settings, the runtime checks of the Command Center, connect links, entity invention.
#include <functional>
#include <string>

#include "platform/json.h"
#include "routing/dispatch.h"
#include "runtime/runtime_context.h"

namespace reelwright::shell {

struct QueryContext {
    const runtime::RuntimeContext& runtime;
    const routing::Services& services;
    std::function<Json()> currentSettings;  // the controller's settings
    std::function<Json()> currentShow;      // the open show, null when none
};

// name as in the studio API ("routes", "runtime/check", ...). Throws NotFound for an unknown
// name, BadRequest for a malformed body; a failed entity invention throws its user message.
Json answerQuery(const QueryContext& ctx, const std::string& name, const Json& body);

}  // namespace reelwright::shell
