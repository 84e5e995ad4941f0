#pragma once
// The faults tests can switch on, by flags at start or through the loopback admin route.
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sim_util.h"

namespace reelwright::sim {

// Every route the simulator counts and can fault, by name.
const std::vector<std::string>& routeNames();
// Route names and the groups "native", "jobs" and "all", expanded to route names; throws
// std::invalid_argument on an unknown name.
std::set<std::string> expandRoutes(const std::vector<std::string>& names);

struct FailRule {
    std::set<std::string> routes;  // empty: every route but the origin health probes
    int status = 500;
    std::string code;     // empty: none sent
    std::string type;     // empty: none sent
    std::string message;  // empty: none sent, so the client words it
    std::optional<Json> fix;
    std::string cls;
    int times = -1;  // requests it still answers; -1 for ever
};

struct Faults {
    int latencyMs = 0;
    std::set<std::string> latencyRoutes;  // empty: every route
    std::vector<FailRule> rules;          // first match answers
    std::set<std::string> without;        // routes this build does not serve (404)
    std::string jobs = "ok";              // ok | fail | hang | vanish (jobs made before it answer 404)
    std::string makes = "ok";             // ok | fail | hang | vanish | gated
    std::string videos = "ok";            // ok | fail | hang
    bool expiredMedia = false;
    int jobPolls = 0;    // reads of a job that still show it running
    int makePolls = 0;   // reads of the make list that still show a make running
    int videoPolls = 0;  // reads of a native clip before it ends; 0: done on creation
    std::string videoArtifact = "url";  // url | b64
    Json classOverrides = Json::object();
    std::optional<Json> transforms;  // replaces the listed transforms
};

// Throws std::invalid_argument with a message naming the bad field.
Faults faultsFromJson(const Json& json);
Json faultsToJson(const Faults& faults);

}  // namespace reelwright::sim
