#pragma once
// The collaborators of a runtime call for tests: the real HTTP client, a virtual clock,
// an in-memory store and a fresh in-flight table.
#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/http_client.h"
#include "platform/json.h"
#include "platform/key_value_store.h"
#include "runtime/jobs_plane.h"
#include "runtime/runtime_context.h"

namespace reelwright::runtime::testing {

inline constexpr const char* TEST_KEY = "rk-test-0123456789";

struct Harness {
    std::shared_ptr<platform::HttpClient> http = platform::makeCurlHttpClient();
    platform::VirtualClock clock;
    platform::MemoryKeyValueStore store;
    JobsPlane jobs;
    RuntimeContext ctx{*http, clock, store, RuntimeMirrors{store}, jobs};
};

// A Settings record whose runtime sits at `origin`.
inline Json settingsAt(const std::string& origin, const std::string& key = TEST_KEY) {
    return Json{{"quorvel", {{"enabled", true}, {"baseUrl", origin + "/v1"}, {"apiKey", key}}}};
}

// A port on 127.0.0.1 where nothing listens.
int closedPort();

}  // namespace reelwright::runtime::testing
