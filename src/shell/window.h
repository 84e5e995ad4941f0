#pragma once
#include <string>

namespace reelwright::shell {

// True when a display can be opened; must be called on the main thread before runWindow.
bool openDisplay();
// Shows the main window with the page at url and runs the event loop on the calling (main)
// thread until the window is closed.
void runWindow(const std::string& url);

}  // namespace reelwright::shell
