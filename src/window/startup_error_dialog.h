#pragma once
#include <string>

namespace reelwright::shell {

// When the toolkit has a display, shows message in an error dialog and returns once the user
// closes it; otherwise returns at once (the message is on the terminal either way). For failures
// that end the process before or while the window runs, such as a database that cannot be opened.
void showStartupError(const std::string& message);

}  // namespace reelwright::shell
