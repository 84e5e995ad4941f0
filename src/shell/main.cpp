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

int run(const shell::CommandLine& line) {
    const bool serve = line.mode == shell::CommandLine::Mode::Serve;
    sigset_t signals = quitSignals();
    if (serve) {
        pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    } else if (!shell::openDisplay()) {
        throw std::runtime_error("cannot open a display (use --serve to run the studio for a browser)");
    }
    shell::StudioApp app(line.dataDir ? *line.dataDir : platform::defaultDataDir());
    shell::ApiServer server(app.backend(), {.port = line.port, .token = {}, .resources = shell::embeddedUi()});
    server.start();
    app.start(server.origin());
    if (serve) {
        // A reader on a pipe waits for this line, so it must not sit in a buffer.
        std::cout << server.launchUrl() << std::endl;
        int received = 0;
        sigwait(&signals, &received);
    } else {
        shell::runWindow(server.launchUrl());
    }
    server.stop();
    app.stop();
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
        return run(line);
    } catch (const std::exception& e) {
        std::cerr << "error while running Reelwright: " << e.what() << std::endl;
        // The desktop user may have no terminal to read: say it in a dialog too.
        if (line.mode != shell::CommandLine::Mode::Serve) shell::showStartupError(e.what());
        return 1;
    }
}
