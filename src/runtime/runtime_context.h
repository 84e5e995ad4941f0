#pragma once
#include "runtime/runtime_settings.h"

namespace reelwright::platform {
class HttpClient;
class Clock;
class KeyValueStore;
}  // namespace reelwright::platform

namespace reelwright::runtime {

class JobsPlane;

// The collaborators of every runtime call, made once by the studio.
struct RuntimeContext {
    platform::HttpClient& http;
    platform::Clock& clock;     // every wait goes through clock.sleep
    platform::KeyValueStore& store;  // job records and the stills index
    RuntimeMirrors mirrors;     // the saved runtime address and key
    JobsPlane& jobs;            // renders in flight, shared by every caller
};

}  // namespace reelwright::runtime
