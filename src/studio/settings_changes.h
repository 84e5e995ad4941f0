#pragma once
// What an applied Settings record changed, in words for the notice that confirms it. Names only:
// a key's value never appears.
#include <string>
#include <vector>

#include "platform/json.h"

namespace reelwright::studio {

inline constexpr const char* CONFIG_APPLIED_PREFIX = "Config applied: ";
inline constexpr const char* CONFIG_UNCHANGED_NOTICE = "Config applied: nothing changed.";

std::vector<std::string> settingsChanges(const Json& before, const Json& after);

// "Config applied: the OpenAI key, the runtime address." or CONFIG_UNCHANGED_NOTICE.
std::string configAppliedNotice(const Json& before, const Json& after);

}  // namespace reelwright::studio
