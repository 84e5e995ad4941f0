#pragma once
// The studio and its API server, started together and stopped in reverse order: what the server
// program and the window program both run.
#include "shell/api_server.h"
#include "shell/command_line.h"
#include "shell/studio_app.h"

namespace reelwright::shell {

struct RunningStudio {
    StudioApp app;
    ApiServer server;

    // Serves the embedded front end; throws when the data folder or the port cannot be had.
    explicit RunningStudio(const CommandLine& line);
    ~RunningStudio();
};

}  // namespace reelwright::shell
