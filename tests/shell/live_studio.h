#pragma once
// The real studio behind its API on a loopback port, with its own data and config folders, as
// the front end reaches it.
#include <gtest/gtest.h>
#include <httplib.h>

#include "fakes/temp_dir.h"
#include "platform/json.h"
#include "shell/api_server.h"
#include "shell/studio_app.h"

namespace reelwright::shell {

class LiveStudioTest : public ::testing::Test {
protected:
    LiveStudioTest()
        : config("XDG_CONFIG_HOME", (dir / "config").string()),
          app(dir / "data"),
          server(app.backend(), {.port = 0, .token = "t0k3n", .resources = {}}) {
        server.start();
        app.start(server.origin());
    }
    ~LiveStudioTest() override {
        server.stop();
        app.stop();
    }

    httplib::Client client() {
        httplib::Client c("127.0.0.1", server.port());
        c.set_read_timeout(30, 0);
        return c;
    }
    httplib::Headers bearer() { return {{"Authorization", "Bearer t0k3n"}}; }

    testing::TempDir dir;
    testing::EnvGuard config;
    StudioApp app;
    ApiServer server;
};

}  // namespace reelwright::shell
