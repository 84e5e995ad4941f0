#pragma once
// The one entry of every AI job: route -> prompt/schema -> adapter, frame render or video,
// with failures worded for the user.
#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "generation/route.h"
#include "generation/user_error.h"
#include "platform/clock.h"
#include "platform/http_client.h"
#include "platform/json.h"
#include "platform/random.h"
#include "routing/failover.h"
#include "runtime/runtime_settings.h"

namespace reelwright::runtime {
class JobsPlane;
}

namespace reelwright::routing {

// Told which route served a finished operation, and the failover when a fallback served it.
using ServedListener = std::function<void(const generation::Route& served, const std::optional<Failover>& failover)>;

// Collaborators of every AI job; the controller builds one and passes it to each call.
struct Services {
    platform::HttpClient& http;
    platform::Clock& clock;
    platform::Random& random;
    runtime::RuntimeMirrors mirrors;   // runtime key mirror + the key-value store for job records
    runtime::JobsPlane* jobs;          // the runtime jobs plane (in-flight table); may be null in tests
    std::string appOrigin;             // the studio's own origin, for HTTP-Referer
    ServedListener onServed = {};      // may be empty
};

// task: "analyze", "nextScene", "dream", "generateEntity", "generateImage", "generateVideo".
// Returns the result as Json (a string Json for generateImage/generateVideo). With the Settings
// `failover` on, a service failure moves the task once to another model (see runWithFailover).
// Throws a std::runtime_error carrying the message for the user: generation::UserError for the
// dispatcher's own and the adapters' messages (runtime errors arrive here with their fixes
// appended). platform::ClockStopped passes through unchanged when the studio exits.
Json runStoryOperation(const Services& services, const Json& settings, const std::string& task, const Json& input);

// The failure as the user should see it, given the route it happened on: a runtime error gets
// " Try: " + its fixes, a request that got no HTTP answer becomes the reachability message, and
// anything else comes back unchanged (the same exception_ptr).
std::exception_ptr shapeError(std::exception_ptr failure, const generation::Route& route);

}  // namespace reelwright::routing
