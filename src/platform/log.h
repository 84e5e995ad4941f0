#pragma once
#include <string_view>

namespace reelwright::platform {

// Diagnostic lines on standard error. Never pass secrets or header values.
void logError(std::string_view message);
void logWarn(std::string_view message);

}  // namespace reelwright::platform
