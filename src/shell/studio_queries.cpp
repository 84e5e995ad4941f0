#include "shell/studio_queries.h"

#include <future>

#include "routing/catalog.h"
#include "routing/routes.h"
#include "runtime/connect_link.h"
#include "runtime/discovery.h"
#include "shell/studio_backend.h"

namespace reelwright::shell {

namespace {

std::optional<std::string> optionalText(const Json& body, const char* key) {
    auto it = body.find(key);
    if (it == body.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw BadRequest(std::string("\"") + key + "\" must be text.");
    return it->get<std::string>();
}

std::string baseUrlOf(const Json& body) {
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
        Json row = {{"class", c.cls}, {"availability", c.availability}, {"why", c.why ? Json(*c.why) : Json()}};
        if (c.chatCarrier) row["chatCarrier"] = *c.chatCarrier;
        if (c.routes) row["routes"] = *c.routes;
        out.push_back(std::move(row));
    }
    return out;
}

Json settingsOf(const QueryContext& ctx, const Json& body) {
    auto it = body.find("settings");
    if (it == body.end() || it->is_null()) return ctx.currentSettings();
    if (!it->is_object()) throw BadRequest("\"settings\" must be a Settings record.");
    return *it;
}

}  // namespace

Json answerQuery(const QueryContext& ctx, const std::string& name, const Json& body) {
    if (!body.is_object()) throw BadRequest("The request body must be a JSON object.");
    const auto& rt = ctx.runtime;
    if (name == "routes") {
        Json settings = settingsOf(ctx, body);
        Json catalog = Json::array();
        for (const auto& m : routing::catalogFor(settings)) catalog.push_back(runtime::modelInfoToJson(m));
        return {{"routes", routing::routeSummaryJson(settings, &rt.mirrors)}, {"catalog", std::move(catalog)}};
    }
    if (name == "runtime/health") {
        return {{"health", runtime::probeRuntimeHealth(rt, baseUrlOf(body), runtime::HEALTH_LIMIT_MS,
                                                       optionalText(body, "apiKey"))}};
    }
    if (name == "runtime/check") {
        // The Command Center's check: probe, then list and install the modes (none unless online).
        const auto baseUrl = baseUrlOf(body);
        const auto key = optionalText(body, "apiKey");
        const auto health = runtime::probeRuntimeHealth(rt, baseUrl, runtime::HEALTH_LIMIT_MS, key);
        std::vector<runtime::ModelInfo> modes;
        std::vector<runtime::RuntimeClassInfo> classes;
        if (health == "online") {
            auto classesLater = std::async(std::launch::async, [&] { return runtime::listRuntimeClasses(rt, baseUrl, key); });
            modes = runtime::listRuntimeModes(rt, baseUrl, key);
            classes = classesLater.get();
        }
        routing::setDiscoveredRuntimeModes(modes);
        return {{"health", health}, {"baseUrl", baseUrl}, {"modes", modesJson(modes)}, {"classes", classesJson(classes)}};
    }
    if (name == "runtime/detect") {
        auto found = runtime::autoDetectRuntime(rt, optionalText(body, "baseUrl"), optionalText(body, "apiKey"));
        return {{"baseUrl", found ? Json(*found) : Json()}};
    }
    if (name == "runtime/connect-link") {
        auto link = runtime::parseConnectLink(optionalText(body, "text").value_or(""));
        if (!link) return {{"link", nullptr}, {"patch", nullptr}};
        Json linkJson = {{"baseUrl", link->baseUrl}, {"apiKey", link->apiKey}, {"model", link->model},
                         {"app", link->app ? Json(*link->app) : Json()}, {"origin", link->origin}};
        return {{"link", std::move(linkJson)}, {"patch", runtime::connectLinkPatch(*link)}};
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
        Json existing = body.value("existingEntities", Json::array());
        if (!existing.is_array()) throw BadRequest("\"existingEntities\" must be a list.");
        Json input = {{"currentPremise", std::move(show)}, {"existingEntities", std::move(existing)}};
        return {{"entity", routing::runStoryOperation(ctx.services, settingsOf(ctx, body), "generateEntity", input)}};
    }
    throw NotFound("No such query");
}

}  // namespace reelwright::shell
