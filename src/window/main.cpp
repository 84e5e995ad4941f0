// reelwright-window: the studio window, started by `reelwright` without --serve. The only program
// that links the toolkit and the web view.
#include <iostream>

#include "platform/freed_memory.h"
#include "shell/running_studio.h"
#include "window/startup_error_dialog.h"
#include "window/window.h"

using namespace reelwright;

namespace {

int openWindow(const shell::CommandLine& line) {
    shell::DesktopWindow window;
    if (window.isSecondInstance()) {
        // One studio per user: a later launch brings the open window forward and opens nothing.
        window.raiseFirstInstance();
        if (const std::string dropped = shell::droppedOptions(line); !dropped.empty()) {
            std::cerr << "reelwright: " << shell::secondLaunchNotice(dropped) << std::endl;
        }
        return 0;
    }
    // Start-up failures of the studio surface here, while the window's toolkit is ready.
    shell::RunningStudio studio(line);
    window.run(studio.server.launchUrl());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    reelwright::platform::keepAllocatorCompact();
    const auto line = shell::readCommandLine(argc, argv);
    if (!line) return shell::USAGE_EXIT_STATUS;
    try {
        return openWindow(*line);
    } catch (const std::exception& e) {
        std::cerr << "error while running Reelwright: " << e.what() << std::endl;
        // The desktop user may have no terminal to read: say it in a dialog too.
        shell::showStartupError(e.what());
        return 1;
    }
}
