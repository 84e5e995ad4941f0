/*
 * Turns a JSON description of faults into a Faults value and back. faultsFromJson rejects any
 * unknown key and checks each field's type and range through small helpers. It expands route names
 * and groups through expandRoutes, which checks each plain name against routeNames. Every problem
 * is thrown as std::invalid_argument naming the field. faultsToJson writes every field, defaults
 * included, in the same shape faultsFromJson reads.
 */
#include "faults.h"

#include <stdexcept>

namespace reelwright::sim {

// Built once, on the first call, and returned by reference; expandRoutes checks each plain name
// against this list, so a route added here becomes valid in every fault field that takes routes.
const std::vector<std::string>& routeNames() {
    static const std::vector<std::string> names = {
        "health",      "models",  "classes",  "chat",        "images", "videos",    "video_status",
        "media",       "transforms", "jobs_create", "job", "attempts", "attempt", "materialize",
        "makes",       "artifacts", "artifact_file"};
    return names;
}

// Groups and names may be mixed and repeated, and the set drops duplicates; for example {"native",
// "images", "job"} gives images, job, video_status, videos in set order. An empty list gives an
// empty set.
std::set<std::string> expandRoutes(const std::vector<std::string>& names) {
    std::set<std::string> out;
    for (const auto& name : names) {
        if (name == "all") {
            out.insert(routeNames().begin(), routeNames().end());
        } else if (name == "native") {
            out.insert({"images", "videos", "video_status"});
        } else if (name == "jobs") {
            out.insert({"transforms", "jobs_create", "job", "attempts", "attempt", "materialize", "makes", "artifacts",
                        "artifact_file"});
        } else {
            bool known = false;
            // A plain linear scan; once a match is found, known stays true.
            for (const auto& r : routeNames()) known = known || r == name;
            if (!known) throw std::invalid_argument("unknown route or group \"" + name + "\"");
            out.insert(name);
        }
    }
    return out;
}

namespace {

// A single string is split on commas through splitOn, so "chat,images" and ["chat", "images"] mean
// the same; anything else must be an array whose every entry is a string.
std::vector<std::string> stringList(const Json& j, const char* field) {
    std::vector<std::string> out;
    if (j.is_string()) return splitOn(j.get<std::string>(), ',');
    if (!j.is_array()) throw std::invalid_argument(std::string(field) + " must be a list of names");
    for (const auto& v : j) {
        if (!v.is_string()) throw std::invalid_argument(std::string(field) + " must be a list of names");
        out.push_back(v.get<std::string>());
    }
    return out;
}

// Read as long long so that a large value is range-checked before it is narrowed to int; both
// bounds are inclusive, and a number with a fraction such as 1.5 fails the whole-number test.
int intField(const Json& j, const char* field, int min, int max) {
    if (!j.is_number_integer()) throw std::invalid_argument(std::string(field) + " must be a whole number");
    auto v = j.get<long long>();
    if (v < min || v > max)
        throw std::invalid_argument(std::string(field) + " must be between " + std::to_string(min) + " and " +
                                    std::to_string(max));
    return static_cast<int>(v);
}

// The match is exact and case-sensitive; a value that is not a string falls through to the same
// error, which lists the allowed values, for example "jobs must be one of ok, fail, hang, vanish".
std::string oneOf(const Json& j, const char* field, const std::vector<std::string>& allowed) {
    if (j.is_string())
        for (const auto& a : allowed)
            if (j.get<std::string>() == a) return a;
    std::string list;
    for (const auto& a : allowed) list += (list.empty() ? "" : ", ") + a;
    throw std::invalid_argument(std::string(field) + " must be one of " + list);
}

// A missing field and a null field both read as empty text.
std::string textField(const Json& rule, const char* field) {
    if (!rule.contains(field) || rule[field].is_null()) return {};
    if (!rule[field].is_string()) throw std::invalid_argument(std::string("rules[].") + field + " must be text");
    return rule[field].get<std::string>();
}

}  // namespace

Faults faultsFromJson(const Json& json) {
    if (!json.is_object()) throw std::invalid_argument("faults must be a JSON object");
    // Unknown keys are rejected before any value is read, so a misspelt fault fails instead of
    // being ignored; each key left out keeps its Faults default.
    static const std::set<std::string> known = {
        "latencyMs", "latencyRoutes", "rules",      "without",       "jobs",           "makes",
        "videos",    "expiredMedia",  "jobPolls",   "makePolls",     "videoPolls",     "videoArtifact",
        "classOverrides", "transforms"};
    for (const auto& [key, value] : json.items())
        if (!known.count(key)) throw std::invalid_argument("unknown fault \"" + key + "\"");
    Faults f;
    // Allows up to 600000 ms of added latency.
    if (json.contains("latencyMs")) f.latencyMs = intField(json["latencyMs"], "latencyMs", 0, 600000);
    if (json.contains("latencyRoutes")) f.latencyRoutes = expandRoutes(stringList(json["latencyRoutes"], "latencyRoutes"));
    if (json.contains("without")) f.without = expandRoutes(stringList(json["without"], "without"));
    if (json.contains("jobs")) f.jobs = oneOf(json["jobs"], "jobs", {"ok", "fail", "hang", "vanish"});
    if (json.contains("makes")) f.makes = oneOf(json["makes"], "makes", {"ok", "fail", "hang", "vanish", "gated"});
    if (json.contains("videos")) f.videos = oneOf(json["videos"], "videos", {"ok", "fail", "hang"});
    if (json.contains("expiredMedia")) {
        if (!json["expiredMedia"].is_boolean()) throw std::invalid_argument("expiredMedia must be true or false");
        f.expiredMedia = json["expiredMedia"].get<bool>();
    }
    if (json.contains("jobPolls")) f.jobPolls = intField(json["jobPolls"], "jobPolls", 0, 1000000);
    if (json.contains("makePolls")) f.makePolls = intField(json["makePolls"], "makePolls", 0, 1000000);
    if (json.contains("videoPolls")) f.videoPolls = intField(json["videoPolls"], "videoPolls", 0, 1000000);
    if (json.contains("videoArtifact")) f.videoArtifact = oneOf(json["videoArtifact"], "videoArtifact", {"url", "b64"});
    if (json.contains("classOverrides")) {
        if (!json["classOverrides"].is_object()) throw std::invalid_argument("classOverrides must be an object");
        f.classOverrides = json["classOverrides"];
    }
    // Null is accepted and leaves transforms unset, which is what faultsToJson writes when none
    // are set; the rows themselves are not checked here.
    if (json.contains("transforms") && !json["transforms"].is_null()) {
        if (!json["transforms"].is_array()) throw std::invalid_argument("transforms must be a list");
        f.transforms = json["transforms"];
    }
    if (json.contains("rules")) {
        if (!json["rules"].is_array()) throw std::invalid_argument("rules must be a list");
        // Rules are kept in the order given.
        for (const auto& r : json["rules"]) {
            if (!r.is_object()) throw std::invalid_argument("each rule must be an object");
            FailRule rule;
            if (r.contains("routes")) rule.routes = expandRoutes(stringList(r["routes"], "rules[].routes"));
            // Status is the one required field of a rule and must be an error status from 400 to
            // 599.
            if (!r.contains("status")) throw std::invalid_argument("rules[].status is required");
            rule.status = intField(r["status"], "rules[].status", 400, 599);
            rule.code = textField(r, "code");
            rule.type = textField(r, "type");
            rule.message = textField(r, "message");
            rule.cls = textField(r, "class");
            if (r.contains("fix") && !r["fix"].is_null()) {
                if (!r["fix"].is_array()) throw std::invalid_argument("rules[].fix must be a list");
                rule.fix = r["fix"];
            }
            // times may be -1 or any count from 0 to 1000000.
            if (r.contains("times")) rule.times = intField(r["times"], "rules[].times", -1, 1000000);
            f.rules.push_back(rule);
        }
    }
    return f;
}

// Empty text fields and an unset fix are left out, while times is always written, so the output
// reads back through faultsFromJson to the same rules.
Json faultsToJson(const Faults& f) {
    Json rules = Json::array();
    for (const auto& r : f.rules) {
        Json j = {{"routes", r.routes}, {"status", r.status}};
        if (!r.code.empty()) j["code"] = r.code;
        if (!r.type.empty()) j["type"] = r.type;
        if (!r.message.empty()) j["message"] = r.message;
        if (r.fix) j["fix"] = *r.fix;
        if (!r.cls.empty()) j["class"] = r.cls;
        j["times"] = r.times;
        rules.push_back(j);
    }
    return {{"latencyMs", f.latencyMs},
            {"latencyRoutes", f.latencyRoutes},
            {"rules", rules},
            {"without", f.without},
            {"jobs", f.jobs},
            {"makes", f.makes},
            {"videos", f.videos},
            {"expiredMedia", f.expiredMedia},
            {"jobPolls", f.jobPolls},
            {"makePolls", f.makePolls},
            {"videoPolls", f.videoPolls},
            {"videoArtifact", f.videoArtifact},
            {"classOverrides", f.classOverrides},
            {"transforms", f.transforms ? *f.transforms : Json(nullptr)}};
}

}  // namespace reelwright::sim
