// reelwright: the studio window, or with --serve the same studio for a browser.
#include <pthread.h>

#include <csignal>
#include <iostream>

#include "platform/paths.h"
#include "shell/api_server.h"
#include "shell/command_line.h"
#include "shell/startup_error_dialog.h"
#include "shell/studio_app.h"
#include "shell/window.h"

using namespace reelwright;

namespace {

// Blocked in every thread, so that only the main thread's sigwait receives them.
sigset_t quitSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

// The studio and its API server, started together and stopped in reverse order.
struct Studio {
    shell::StudioApp app;
    shell::ApiServer server;

    explicit Studio(const shell::CommandLine& line)
        : app(line.dataDir ? *line.dataDir : platform::defaultDataDir()),
          server(app.backend(), {.port = line.port, .token = {}, .resources = shell::embeddedUi()}) {
        server.start();
        app.start(server.origin());
    }
    ~Studio() {
        server.stop();
        app.stop();
    }
};

int serve(const shell::CommandLine& line) {
    sigset_t signals = quitSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    Studio studio(line);
    // A reader on a pipe waits for this line, so it must not sit in a buffer.
    std::cout << studio.server.launchUrl() << std::endl;
    int received = 0;
    sigwait(&signals, &received);
    return 0;
}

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
    Studio studio(line);
    window.run(studio.server.launchUrl());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    shell::CommandLine line;
    try {
        line = shell::parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const shell::UsageError& e) {
        std::cerr << "reelwright: " << e.what() << "\n\n" << shell::usageText();
        return 2;
    }
    if (line.mode == shell::CommandLine::Mode::Help) {
        std::cout << shell::usageText();
        return 0;
    }
    if (line.mode == shell::CommandLine::Mode::Version) {
        std::cout << "reelwright " << shell::VERSION << "\n";
        return 0;
    }
    try {
        return line.mode == shell::CommandLine::Mode::Serve ? serve(line) : openWindow(line);
    } catch (const std::exception& e) {
        std::cerr << "error while running Reelwright: " << e.what() << std::endl;
        // The desktop user may have no terminal to read: say it in a dialog too.
        if (line.mode != shell::CommandLine::Mode::Serve) shell::showStartupError(e.what());
        return 1;
    }
}
