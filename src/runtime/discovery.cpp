/*
 * Finds and describes a local model runtime over HTTP. Every request goes through timedGet, which
 * turns thrown errors and, when strict, non-2xx replies into an empty result; the public functions
 * also catch everything. probeRuntime tries health endpoints and then the /models listing to class
 * a base URL as online, unauthorized or offline, and autoDetectRuntime runs that probe over the
 * given address and then the fixed candidates. listRuntimeModes turns runtime rows of /models into
 * ModelInfo entries. listRuntimeClasses reads the class listing in several accepted shapes, and
 * findRuntimeClass searches it using the saved address and key.
 */
#include "runtime/discovery.h"

#include <algorithm>

#include "platform/json_limits.h"
#include "runtime/json_read.h"

namespace reelwright::runtime {
namespace {

// Runtime rows are "quorvel" itself or ids under "quorvel/"; rfind at position 0 is a prefix test.
bool isRuntimeRowId(const std::string& id) { return id == "quorvel" || id.rfind("quorvel/", 0) == 0; }

bool listsRuntimeRow(const std::string& body) {
    // An unparseable body becomes null JSON, which has no data list, so it counts as listing no
    // runtime row.
    Json parsed = parseJsonOr(body, Json());
    auto rows = listAt(parsed, "data");
    if (!rows) return false;
    for (const auto& row : *rows)
        if (auto id = textAt(row, "id"); id && isRuntimeRowId(*id)) return true;
    return false;
}

std::string probe(const RuntimeContext& ctx, const std::string& baseUrl, std::int64_t limitMs,
                  const std::optional<std::string>& givenKey, RuntimeIdentity& identity) {
    std::string base = normaliseRuntimeBaseUrl(baseUrl);
    std::string origin = runtimeOrigin(base);
    // Without a given key, runtimeKeyOf supplies the key from the mirrors alone, since no settings
    // are passed.
    std::string key = givenKey ? normaliseRuntimeKey(*givenKey) : runtimeKeyOf(nullptr, ctx.mirrors);
    identity.origin = origin;

    bool up = false;
    bool keyNeeded = false;
    // These are tried in order: three unauthenticated origin-level health paths, then the base
    // URL's /healthz with the key. A 401 or 403 only notes that a key is needed and moves on; the
    // first 2xx marks the runtime up, reads its identity and stops.
    const std::array<std::pair<std::string, bool>, 4> routes = {{
        {origin + "/healthz", false},
        {origin + "/health", false},
        {origin + "/ready", false},
        {base + "/healthz", true},
    }};
    for (const auto& [url, withKey] : routes) {
        auto answer = timedGet(ctx.http, url, limitMs, withKey ? std::optional<std::string>(key) : std::nullopt);
        if (!answer) continue;
        if (answer->status == 401 || answer->status == 403) {
            keyNeeded = true;
        } else if (answer->ok()) {
            up = true;
            readHealthIdentity(answer->body, identity);
            break;
        }
    }
    // The listing is asked even after a healthy answer: a 401 or 403 here decides unauthorized
    // ahead of any health result, and only a listing with runtime rows sets servesRuntimeModes.
    // For example, health 200 but /models 403 gives "unauthorized".
    auto models = timedGet(ctx.http, base + "/models", limitMs, key);
    if (models) {
        if (models->status == 401 || models->status == 403) return "unauthorized";
        if (models->ok() && listsRuntimeRow(models->body)) {
            identity.servesRuntimeModes = true;
            return "online";
        }
    }
    // Falls back to the health results: any 2xx beats a 401 or 403, and no usable answer at all is
    // offline.
    if (up) return "online";
    if (keyNeeded) return "unauthorized";
    return "offline";
}

ModelInfo modeFromRow(const Json& row, const std::string& id) {
    Json q = objectAt(row, "quorvel");
    ModeParse parsed = parseModeId(id);
    ModelInfo model;
    model.id = id;
    model.name = textAt(q, "name").value_or(id);
    model.provider = "quorvel";
    model.capabilities = {"text", "json"};
    // context_window wins over contextWindow; the runtime default applies when neither is present.
    model.contextWindow =
        wholeAt(row, "context_window").value_or(wholeAt(row, "contextWindow").value_or(RUNTIME_CONTEXT_WINDOW));
    model.description = textAt(q, "description");
    model.badge = "Runtime Mode";

    RuntimeModeDetails details;
    // Row fields take precedence; the class falls back to what the id encodes, then to "detect",
    // which rolesForClass maps to all four roles.
    details.cls = textAt(q, "class").value_or(parsed.cls.value_or("detect"));
    details.disposition = textAt(q, "disposition").value_or(parsed.disposition);
    details.accepts = textListAt(q, "accepts");
    details.produces = textAt(q, "produces");
    details.endpoints = textListAt(q, "endpoints");
    // A row that states no availability is treated as ready.
    details.availability = textAt(q, "availability").value_or("ready");
    details.why = textAt(q, "why");
    details.chatCarrier = boolAt(q, "chat_carrier");
    details.routes = listAt(q, "routes").value_or(Json());
    details.discovered = true;
    model.roles = rolesForClass(details.cls, details.disposition);
    model.quorvel = details;
    return model;
}

}  // namespace

std::optional<platform::HttpResponse> timedGet(platform::HttpClient& http, const std::string& url,
                                               std::int64_t limitMs, const std::optional<std::string>& key,
                                               bool strict) {
    platform::HttpRequest request;
    request.method = "GET";
    request.url = url;
    request.timeoutMs = limitMs;
    request.cancel = std::make_shared<platform::CancelToken>();
    if (key) request.headers.emplace_back("Authorization", "Bearer " + normaliseRuntimeKey(*key));
    try {
        platform::HttpResponse response = http.send(request);
        // With strict set, a 404 or 500 is reported exactly like no answer.
        if (strict && !response.ok()) return std::nullopt;
        return response;
    } catch (...) {
        return std::nullopt;
    }
}

RuntimeProbe probeRuntime(const RuntimeContext& ctx, const std::string& baseUrl, std::int64_t limitMs,
                          const std::optional<std::string>& key) {
    RuntimeProbe result;
    try {
        result.health = probe(ctx, baseUrl, limitMs, key, result.identity);
    } catch (...) {
        // A throw inside the probe leaves the identity as filled so far and the health offline.
        result.health = "offline";
    }
    return result;
}

std::string probeRuntimeHealth(const RuntimeContext& ctx, const std::string& baseUrl, std::int64_t limitMs,
                               const std::optional<std::string>& key) {
    return probeRuntime(ctx, baseUrl, limitMs, key).health;
}

std::optional<std::string> autoDetectRuntime(const RuntimeContext& ctx, const std::optional<std::string>& baseUrl,
                                             const std::optional<std::string>& key) {
    std::vector<std::string> tried;
    std::vector<std::string> order;
    // The given address is normalised so the duplicate check can match it against a candidate; the
    // candidates are used as written.
    if (baseUrl) order.push_back(normaliseRuntimeBaseUrl(*baseUrl));
    for (auto candidate : RUNTIME_CANDIDATE_URLS) order.emplace_back(candidate);
    for (const auto& url : order) {
        if (std::find(tried.begin(), tried.end(), url) != tried.end()) continue;
        tried.push_back(url);
        std::string health = probeRuntimeHealth(ctx, url, AUTO_DETECT_LIMIT_MS, key);
        // Unauthorized counts as found: something answered there, and only the key is wrong or
        // missing.
        if (health == "online" || health == "unauthorized") return url;
    }
    return std::nullopt;
}

std::vector<Role> rolesForClass(std::string_view cls, std::string_view disposition) {
    std::vector<Role> roles;
    // An unknown class gets no roles.
    if (cls == "detect") {
        roles = {Role::ANALYZE, Role::WRITE, Role::IMAGE, Role::VIDEO};
    } else if (cls == "text" || cls == "code" || cls == "judge") {
        roles = {Role::WRITE};
    } else if (cls == "vision") {
        roles = {Role::ANALYZE, Role::WRITE};
    } else if (cls == "perception") {
        roles = {Role::ANALYZE};
    } else if (cls == "image") {
        roles = {Role::IMAGE};
    } else if (cls == "video") {
        roles = {Role::VIDEO};
    }
    // A cluster disposition keeps only the roles whose class clusterCapable accepts.
    if (disposition == "cluster") {
        std::erase_if(roles, [](Role role) { return !clusterCapable(std::string(roleClass(role))); });
    }
    return roles;
}

std::vector<ModelInfo> listRuntimeModes(const RuntimeContext& ctx, const std::string& baseUrl,
                                        const std::optional<std::string>& key) {
    std::vector<ModelInfo> modes;
    try {
        // Strict, so a non-2xx listing yields no modes instead of an error body being parsed.
        auto answer = timedGet(ctx.http, normaliseRuntimeBaseUrl(baseUrl) + "/models", LISTING_LIMIT_MS, key, true);
        if (!answer) return {};
        Json body = platform::parseLimitedJson(answer->body, platform::PLAIN_JSON_LIMITS, "The runtime's listing");
        if (body.is_discarded()) return {};
        auto rows = listAt(body, "data");
        if (!rows) return {};
        for (const auto& row : *rows) {
            // Rows that are not objects, lack a string id or are not runtime rows are skipped.
            if (!row.is_object() || !row.contains("id") || !row["id"].is_string()) continue;
            std::string id = row["id"].get<std::string>();
            if (!isRuntimeRowId(id)) continue;
            modes.push_back(modeFromRow(row, id));
        }
    } catch (...) {
        return {};
    }
    return modes;
}

std::vector<RuntimeClassInfo> listRuntimeClasses(const RuntimeContext& ctx, const std::string& baseUrl,
                                                 const std::optional<std::string>& key) {
    std::vector<RuntimeClassInfo> classes;
    try {
        auto answer =
            timedGet(ctx.http, normaliseRuntimeBaseUrl(baseUrl) + "/quorvel/classes", LISTING_LIMIT_MS, key, true);
        if (!answer) return {};
        Json body = platform::parseLimitedJson(answer->body, platform::PLAIN_JSON_LIMITS, "The runtime's listing");
        if (body.is_discarded()) return {};
        // Accepts a bare array, or an object holding the list under "classes" or else "data";
        // anything else becomes an empty list.
        Json entries = body.is_array()                        ? body
                       : body.is_object() && body.contains("classes") ? body["classes"]
                       : body.is_object() && body.contains("data")    ? body["data"]
                                                                      : Json::array();
        // A map from class name to details becomes a list with the key written into "class"; a
        // non-object value becomes an entry holding only the class. For example,
        // {"image":{"availability":"ready"}} gives [{"availability":"ready","class":"image"}].
        if (entries.is_object()) {
            Json list = Json::array();
            for (auto it = entries.begin(); it != entries.end(); ++it) {
                Json entry = it.value().is_object() ? it.value() : Json::object();
                entry["class"] = it.key();
                list.push_back(entry);
            }
            entries = list;
        }
        if (!entries.is_array()) return {};
        for (const auto& entry : entries) {
            // The class name comes from class, then id, then name; an entry with none of these is
            // skipped.
            auto cls = textAt(entry, "class");
            if (!cls) cls = textAt(entry, "id");
            if (!cls) cls = textAt(entry, "name");
            if (!cls) continue;
            RuntimeClassInfo info;
            info.cls = *cls;
            // availability falls back to state, then to "unavailable".
            info.availability = textAt(entry, "availability").value_or(textAt(entry, "state").value_or("unavailable"));
            info.why = textAt(entry, "why");
            if (!info.why) info.why = textAt(entry, "reason");
            info.chatCarrier = boolAt(entry, "chat_carrier");
            info.routes = listAt(entry, "routes");
            classes.push_back(info);
        }
    } catch (...) {
        return {};
    }
    return classes;
}

std::optional<RuntimeClassRoutes> findRuntimeClass(const RuntimeContext& ctx, const Json& settings,
                                                   const std::string& cls) {
    // Fetches the whole class listing on each call; an unreachable runtime or an unknown class
    // gives nothing.
    for (const auto& info : listRuntimeClasses(ctx, runtimeBaseUrlOf(settings), runtimeKeyOf(&settings, ctx.mirrors)))
        if (info.cls == cls) return RuntimeClassRoutes{info.chatCarrier, info.routes};
    return std::nullopt;
}

}  // namespace reelwright::runtime
