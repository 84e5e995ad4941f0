// reelwright-server: the studio for a browser, started by `reelwright --serve`. It links no
// toolkit, so serving loads no desktop library.
#include <pthread.h>

#include <csignal>
#include <iostream>

#include "platform/freed_memory.h"
#include "shell/running_studio.h"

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

}  // namespace

int main(int argc, char** argv) {
    reelwright::platform::keepAllocatorCompact();
    const auto line = shell::readCommandLine(argc, argv);
    if (!line) return shell::USAGE_EXIT_STATUS;
    try {
        sigset_t signals = quitSignals();
        pthread_sigmask(SIG_BLOCK, &signals, nullptr);
        shell::RunningStudio studio(*line);
        // A reader on a pipe waits for this line, so it must not sit in a buffer.
        std::cout << studio.server.launchUrl() << std::endl;
        int received = 0;
        sigwait(&signals, &received);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "error while running Reelwright: " << e.what() << std::endl;
        return 1;
    }
}
