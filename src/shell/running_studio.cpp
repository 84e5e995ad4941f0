/*
 * Opens the studio on the given or default data folder and serves it with the embedded front end;
 * the server starts before the studio, which needs its origin, and stops first.
 */
#include "shell/running_studio.h"

#include "platform/paths.h"

namespace reelwright::shell {

RunningStudio::RunningStudio(const CommandLine& line)
    : app(line.dataDir ? *line.dataDir : platform::defaultDataDir()),
      server(app.backend(), {.port = line.port, .token = {}, .resources = embeddedUi()}) {
    server.start();
    app.start(server.origin());
}

RunningStudio::~RunningStudio() {
    server.stop();
    app.stop();
}

}  // namespace reelwright::shell
