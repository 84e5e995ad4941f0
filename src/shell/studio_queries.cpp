/*
 * Answers the screens' read-only queries by name. answerQuery requires an object body, then each
 * branch reads its optional fields through optionalText, normalises any runtime address or key,
 * and builds a JSON answer from runtime and routing calls. QueryContext supplies the runtime
 * context, the services, and the controller's current settings and show. runtime/check also passes
 * the modes it finds to routing::setDiscoveredRuntimeModes. settingsForApply stands apart: it puts
 * the runtime sub-record of a settings object into normal form before it is saved.
 */
#include "shell/studio_queries.h"

#include <array>
#include <future>

#include "routing/catalog.h"
#include "routing/routes.h"
#include "routing/unused_pins.h"
#include "runtime/connect_link.h"
#include "runtime/discovery.h"
#include "shell/studio_backend.h"

namespace reelwright::shell {

namespace {

// Absent and null both read as no value; any other non-text is refused with a BadRequest that
// names the key, as in "apiKey" must be text.
std::optional<std::string> optionalText(const Json& body, const char* key) {
    auto it = body.find(key);
    if (it == body.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw BadRequest(std::string("\"") + key + "\" must be text.");
    return it->get<std::string>();
}

std::string baseUrlOf(const Json& body) {
    // A missing or null baseUrl is normalised from the empty text.
    return runtime::normaliseRuntimeBaseUrl(optionalText(body, "baseUrl").value_or(""));
}

Json modesJson(const std::vector<runtime::ModelInfo>& modes) {
    Json out = Json::array();
    for (const auto& m : modes) out.push_back(runtime::modelInfoToJson(m));
    return out;
}

Json classesJson(const std::vector<runtime::RuntimeClassInfo>& classes) {
    Json out = Json::array();
    for (const auto& c : classes) {
        // why is null when the class has none; chatCarrier and routes appear only when the class
        // has them.
        Json row = {{"class", c.cls}, {"availability", c.availability}, {"why", c.why ? Json(*c.why) : Json()}};
        if (c.chatCarrier) row["chatCarrier"] = *c.chatCarrier;
        if (c.routes) row["routes"] = *c.routes;
        out.push_back(std::move(row));
    }
    return out;
}

Json settingsOf(const QueryContext& ctx, const Json& body) {
    auto it = body.find("settings");
    // With no settings in the body, the controller's saved settings are used; an object lets a
    // screen ask about an unsaved working copy.
    if (it == body.end() || it->is_null()) return ctx.currentSettings();
    if (!it->is_object()) throw BadRequest("\"settings\" must be a Settings record.");
    return *it;
}

template <std::size_t N>
Json byRole(const std::array<std::string_view, N>& table) {
    Json out = Json::object();
    for (auto role : runtime::ROLE_ORDER) {
        // The table is indexed by the role's numeric value, so it must have an entry for each role
        // in ROLE_ORDER.
        out[std::string(runtime::roleName(role))] = std::string(table[static_cast<std::size_t>(role)]);
    }
    return out;
}

template <std::size_t N>
Json textList(const std::array<std::string_view, N>& table) {
    Json out = Json::array();
    for (auto text : table) out.push_back(std::string(text));
    return out;
}

template <typename Table>
Json pairsObject(const Table& table) {
    Json out = Json::object();
    // A key seen twice keeps its last value.
    for (const auto& [key, value] : table) out[std::string(key)] = std::string(value);
    return out;
}

Json vocabularyJson() {
    Json roles = Json::array();
    for (auto role : runtime::ROLE_ORDER) roles.push_back(std::string(runtime::roleName(role)));
    return {{"roleOrder", std::move(roles)},
            {"roleLabels", byRole(routing::ROLE_LABELS)},
            {"roleDescriptions", byRole(routing::ROLE_DESCRIPTIONS)},
            {"roleClass", byRole(runtime::ROLE_CLASS)},
            {"providerLabels", pairsObject(routing::PROVIDER_LABELS)},
            {"dispositions", textList(runtime::DISPOSITIONS)},
            {"dispositionDescriptions", pairsObject(runtime::DISPOSITION_DESCRIPTIONS)},
            {"runtimeClasses", textList(runtime::RUNTIME_CLASSES)},
            {"defaultRuntimeBaseUrl", runtime::DEFAULT_RUNTIME_BASE_URL},
            {"runtimeKeyPlaceholder", runtime::RUNTIME_KEY_PLACEHOLDER}};
}

// Catalog, routes and readiness of one working copy, from one reading of the catalog so that the
// lists agree with each other.
Json routesAnswer(const QueryContext& ctx, const Json& settings) {
    const auto models = routing::catalogFor(settings);
    Json catalog = Json::array();
    Json roleModels = Json::object();
    // Every role starts with an empty list, so a role that no model serves still appears.
    for (auto role : runtime::ROLE_ORDER) roleModels[std::string(runtime::roleName(role))] = Json::array();
    for (const auto& m : models) {
        Json entry = runtime::modelInfoToJson(m);
        entry["ready"] = routing::modelReady(settings, m);
        catalog.push_back(std::move(entry));
        for (auto role : runtime::ROLE_ORDER) {
            // A model that serves several roles is listed under each of them.
            if (m.hasRole(role)) roleModels[std::string(runtime::roleName(role))].push_back(m.id);
        }
    }
    Json providersReady = Json::object();
    for (const auto& [provider, label] : routing::PROVIDER_LABELS) {
        // Each provider with a label gets an entry, whether or not any catalog model comes from
        // it.
        providersReady[std::string(provider)] = routing::providerReady(settings, provider);
    }
    // A pin the routes pass over is told with its reason, by role.
    Json pinNotices = Json::object();
    const auto routes = routing::routeSummary(settings, &ctx.runtime.mirrors);
    for (auto role : runtime::ROLE_ORDER) {
        // routes is indexed by role value, like the label tables; a role gets an entry only when
        // unusedPinNotice returns one.
        if (auto notice = routing::unusedPinNotice(settings, role, routes[static_cast<std::size_t>(role)]))
            pinNotices[std::string(runtime::roleName(role))] = *notice;
    }
    return {{"routes", routing::routeSummaryJson(settings, &ctx.runtime.mirrors)},
            {"catalog", std::move(catalog)},
            {"roleModels", std::move(roleModels)},
            {"providersReady", std::move(providersReady)},
            {"pinNotices", std::move(pinNotices)}};
}

// The key a runtime call with this body sends: the given one, else the saved one.
std::string effectiveRuntimeKey(const QueryContext& ctx, const std::optional<std::string>& given) {
    // A given key is normalised; without one, the saved key is read from the runtime mirrors.
    return given ? runtime::normaliseRuntimeKey(*given) : runtime::runtimeKeyOf(nullptr, ctx.runtime.mirrors);
}

}  // namespace

Json settingsForApply(Json settings) {
    if (!settings.is_object()) throw BadRequest("\"settings\" must be a Settings record.");
    // operator[] adds a missing quorvel member, and anything that is not an object, null included,
    // is replaced by an empty object.
    Json& quorvel = settings["quorvel"];
    if (!quorvel.is_object()) quorvel = Json::object();
    auto textOf = [&](const char* key) {
        auto it = quorvel.find(key);
        return it != quorvel.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    // A connect link still in the Base URL field when the settings were applied is applied as the
    // link it is: as an address it would become the whole link with "/v1" after it.
    if (auto link = runtime::parseConnectLink(textOf("baseUrl"))) {
        // textOf reads through the reference, so after this patch the baseUrl normalised below is
        // the link's address, not the link text.
        quorvel = runtime::applyRuntimePatch(quorvel, runtime::connectLinkPatch(*link));
        // Applying a connect link also turns the runtime on.
        quorvel["enabled"] = true;
    }
    // A missing or non-text address or key is normalised from the empty text.
    quorvel["baseUrl"] = runtime::normaliseRuntimeBaseUrl(textOf("baseUrl"));
    quorvel["apiKey"] = runtime::normaliseRuntimeKey(textOf("apiKey"));
    return settings;
}

Json answerQuery(const QueryContext& ctx, const std::string& name, const Json& body) {
    if (!body.is_object()) throw BadRequest("The request body must be a JSON object.");
    const auto& rt = ctx.runtime;
    if (name == "vocabulary") return vocabularyJson();
    if (name == "routes") return routesAnswer(ctx, settingsOf(ctx, body));
    if (name == "runtime/normalise") {
        // keyIsPlaceholder compares the normal form, so any key that normalises to the placeholder
        // also counts.
        const auto key = runtime::normaliseRuntimeKey(optionalText(body, "apiKey").value_or(""));
        return {{"baseUrl", baseUrlOf(body)},
                {"apiKey", key},
                {"keyIsPlaceholder", key == runtime::RUNTIME_KEY_PLACEHOLDER}};
    }
    if (name == "runtime/health") {
        // Only the body's key goes with this probe; unlike runtime/check, the saved key is not
        // used.
        return {{"health", runtime::probeRuntimeHealth(rt, baseUrlOf(body), runtime::HEALTH_LIMIT_MS,
                                                       optionalText(body, "apiKey"))}};
    }
    if (name == "runtime/check") {
        // The Command Center's check: probe, then list and install the modes (none unless online).
        const auto baseUrl = baseUrlOf(body);
        // Without a key in the body, the saved key goes with the probe and the listings alike.
        const std::optional<std::string> key = effectiveRuntimeKey(ctx, optionalText(body, "apiKey"));
        const auto probe = runtime::probeRuntime(rt, baseUrl, runtime::HEALTH_LIMIT_MS, key);
        const std::string& health = probe.health;
        std::vector<runtime::ModelInfo> modes;
        std::vector<runtime::RuntimeClassInfo> classes;
        if (health == "online") {
            // Classes are listed on another thread while the modes are listed here; get() waits
            // for that thread before baseUrl and key, captured by reference, leave scope.
            auto classesLater = std::async(std::launch::async, [&] { return runtime::listRuntimeClasses(rt, baseUrl, key); });
            modes = runtime::listRuntimeModes(rt, baseUrl, key);
            classes = classesLater.get();
        }
        // This runs on every check, so when the runtime is not online the routing side is given an
        // empty list.
        routing::setDiscoveredRuntimeModes(modes);
        return {{"health", health},
                {"baseUrl", baseUrl},
                {"keyIsPlaceholder", *key == runtime::RUNTIME_KEY_PLACEHOLDER},
                {"answering", runtime::identityJson(probe.identity)},
                {"modes", modesJson(modes)},
                {"classes", classesJson(classes)}};
    }
    if (name == "runtime/detect") {
        // Both fields may be absent; the answer's baseUrl is null when nothing was found.
        auto found = runtime::autoDetectRuntime(rt, optionalText(body, "baseUrl"), optionalText(body, "apiKey"));
        return {{"baseUrl", found ? Json(*found) : Json()}};
    }
    if (name == "runtime/connect-link") {
        auto link = runtime::parseConnectLink(optionalText(body, "text").value_or(""));
        const auto pageOrigin = optionalText(body, "pageOrigin");
        // link and patch stay null when text is not a connect link; pageLoopback is added only
        // when the body gives pageOrigin.
        Json answer = {{"link", nullptr}, {"patch", nullptr}};
        if (link) {
            answer["link"] = {{"baseUrl", link->baseUrl}, {"apiKey", link->apiKey}, {"model", link->model},
                              {"app", link->app ? Json(*link->app) : Json()}, {"origin", link->origin},
                              {"loopback", runtime::isLoopbackUrl(link->origin)}};
            answer["patch"] = runtime::connectLinkPatch(*link);
        }
        if (pageOrigin) answer["pageLoopback"] = runtime::isLoopbackUrl(*pageOrigin);
        return answer;
    }
    if (name == "runtime/modes") {
        return {{"modes", modesJson(runtime::listRuntimeModes(rt, baseUrlOf(body), optionalText(body, "apiKey")))}};
    }
    if (name == "runtime/classes") {
        return {{"classes",
                 classesJson(runtime::listRuntimeClasses(rt, baseUrlOf(body), optionalText(body, "apiKey")))}};
    }
    if (name == "entity/generate") {
        Json show = ctx.currentShow();
        if (show.is_null()) throw BadRequest("No show is open.");
        // existingEntities defaults to an empty list when absent.
        Json existing = body.value("existingEntities", Json::array());
        if (!existing.is_array()) throw BadRequest("\"existingEntities\" must be a list.");
        Json input = {{"currentPremise", std::move(show)}, {"existingEntities", std::move(existing)}};
        // Settings in the body, when present, choose the routes for this run instead of the saved
        // ones; the open show is sent as currentPremise.
        return {{"entity", routing::runStoryOperation(ctx.services, settingsOf(ctx, body), "generateEntity", input)}};
    }
    throw NotFound("No such query");
}

}  // namespace reelwright::shell
