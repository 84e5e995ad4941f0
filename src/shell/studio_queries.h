#pragma once
// The read-only questions the screens ask besides the snapshot: the rule tables the screens show,
// routes, catalog and readiness for a working copy of the settings, the runtime checks of the
// Command Center, normal forms, connect links, entity invention. The screens keep no copy of these
// rules; they ask here.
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

// What "Apply Config" saves: the settings with the runtime address and key in their normal forms
// (a missing runtime sub-record is made). Throws BadRequest when settings is not an object.
Json settingsForApply(Json settings);

}  // namespace reelwright::shell
