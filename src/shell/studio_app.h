#pragma once
// The studio's composition: its services (HTTP, clock, store, secrets, the runtime jobs plane),
// the controller, and the StudioBackend the API server talks to.
#include <filesystem>
#include <memory>
#include <string>

#include "shell/studio_backend.h"

namespace reelwright::shell {

class StudioApp {
public:
    // Opens (and makes) the data folder. Secrets use the user's box under the config folder.
    explicit StudioApp(const std::filesystem::path& dataDir);
    ~StudioApp();  // stops
    StudioApp(const StudioApp&) = delete;
    StudioApp& operator=(const StudioApp&) = delete;

    // Valid from construction; calls before start() are refused with "The studio is starting."
    StudioBackend& backend();
    // Makes the controller, which sends origin as its referer, and runs its start-up.
    void start(const std::string& origin);
    // Ends waits and polls at once and joins the controller's workers.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace reelwright::shell
