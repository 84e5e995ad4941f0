/*
 * Answers POST /api/endpoints/models by sending the GET that endpointModelsRequest builds and
 * reducing the reply to a list of usable model ids, without repeats and cut at MAX_LISTED_MODELS.
 * A failed send, a non-2xx status, a body over the JSON limits or unparsable, or an unknown shape
 * each become {"models": [], "error": text}; only the throws of endpointModelsRequest leave
 * listEndpointModels.
 */
#include "shell/api_endpoint_models.h"

#include <algorithm>
#include <memory>
#include <set>

#include "platform/http_client.h"
#include "platform/json_limits.h"
#include "shell/api_internal.h"
#include "shell/call_body.h"
#include "shell/studio_backend.h"

namespace reelwright::shell {

namespace {

std::optional<Json> parseListing(const std::string& text) {
    try {
        // A discarded value (unparsable text) and a JsonLimitError both give nullopt, so either
        // becomes MODELS_UNKNOWN_FORM.
        Json value = platform::parseLimitedJson(text, platform::PLAIN_JSON_LIMITS, "The endpoint's listing");
        if (value.is_discarded()) return std::nullopt;
        return value;
    } catch (const platform::JsonLimitError&) {
        return std::nullopt;
    }
}

bool usableId(const std::string& id) {
    // Bytes at 0x80 and above pass because c is unsigned, so UTF-8 ids are kept.
    return !id.empty() && id.size() <= MAX_MODEL_ID_LENGTH &&
           std::none_of(id.begin(), id.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

Json failed(const std::string& error) { return {{"models", Json::array()}, {"error", error}}; }

}  // namespace

// Example: ["a","a",{"id":"b"},{"name":"c"},5] gives ["a","b"]: the repeat fails seen.insert, the
// object without "id" and the number are skipped.
std::optional<Json> modelIdsOfListing(const Json& listing) {
    const Json* items = &listing;
    if (listing.is_object()) {
        auto data = listing.find("data");
        if (data == listing.end()) return std::nullopt;
        items = &*data;
    }
    if (!items->is_array()) return std::nullopt;
    Json ids = Json::array();
    std::set<std::string> seen;
    for (const Json& item : *items) {
        const Json* id = &item;
        if (item.is_object()) {
            auto found = item.find("id");
            if (found == item.end()) continue;
            id = &*found;
        }
        if (!id->is_string()) continue;
        const std::string& text = id->get_ref<const std::string&>();
        if (!usableId(text) || !seen.insert(text).second) continue;
        ids.push_back(text);
        // Stops reading once the cap is reached, so later items are never checked.
        if (ids.size() == MAX_LISTED_MODELS) break;
    }
    return ids;
}

Json listEndpointModels(platform::HttpClient& http, const Json& body, std::int64_t limitMs) {
    const auto request = endpointModelsRequest(body, limitMs);
    platform::HttpResponse response;
    try {
        response = http.send(request);
    } catch (const platform::TransportError&) {
        return failed(MODELS_NO_ANSWER);
    }
    if (!response.ok()) return failed("Endpoint answered " + std::to_string(response.status) + ".");
    const auto listing = parseListing(response.body);
    const auto ids = listing ? modelIdsOfListing(*listing) : std::nullopt;
    if (!ids) return failed(MODELS_UNKNOWN_FORM);
    return {{"models", *ids}};
}

namespace detail {

void installEndpointModels(httplib::Server& server, ServerContext&) {
    // One client per install, shared by every request through the lambda's copy of the pointer.
    std::shared_ptr<platform::HttpClient> http = platform::makeCurlHttpClient();
    server.Post("/api/endpoints/models", [http](const httplib::Request& req, httplib::Response& res) {
        guarded(res, [&] { sendJson(res, listEndpointModels(*http, callBody(req.body))); });
    });
}

}  // namespace detail

}  // namespace reelwright::shell
