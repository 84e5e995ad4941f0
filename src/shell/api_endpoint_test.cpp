#include "shell/api_endpoint_test.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include "platform/http_client.h"
#include "platform/text_case.h"
#include "shell/api_internal.h"
#include "shell/call_body.h"
#include "shell/studio_backend.h"

namespace reelwright::shell {

namespace {

std::string textField(const Json& body, const char* key) {
    auto it = body.find(key);
    if (it == body.end() || it->is_null()) return {};
    if (!it->is_string()) throw BadRequest(std::string("\"") + key + "\" must be text.");
    return it->get<std::string>();
}

bool hasControlOrSpace(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f; });
}

}  // namespace

std::optional<platform::HttpRequest> endpointModelsRequest(const Json& body, std::int64_t limitMs) {
    if (!body.is_object()) throw BadRequest("The request body must be a JSON object.");
    std::string baseUrl = textField(body, "baseUrl");
    const std::string key = textField(body, "apiKey");
    if (baseUrl.empty()) throw BadRequest("Enter a base URL first.");
    // A line break in the key would end the header and start another one.
    if (std::any_of(key.begin(), key.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; })) {
        throw BadRequest("The API key holds a control character.");
    }
    while (!baseUrl.empty() && baseUrl.back() == '/') baseUrl.pop_back();
    // Only web addresses are asked; anything else could not have answered a browser either.
    if (!(platform::startsWithNoCase(baseUrl, "http://") || platform::startsWithNoCase(baseUrl, "https://")) || hasControlOrSpace(baseUrl)) {
        return std::nullopt;
    }
    platform::HttpRequest request;
    request.method = "GET";
    request.url = baseUrl + "/models";
    request.timeoutMs = limitMs;
    if (!key.empty()) request.headers.emplace_back("Authorization", "Bearer " + key);
    return request;
}

Json testCustomEndpoint(platform::HttpClient& http, const Json& body, std::int64_t limitMs) {
    const auto request = endpointModelsRequest(body, limitMs);
    if (!request) return {{"status", nullptr}};
    try {
        return {{"status", http.send(*request).status}};
    } catch (const platform::TransportError&) {
        return {{"status", nullptr}};
    }
}

namespace detail {

void installEndpointTest(httplib::Server& server, ServerContext&) {
    std::shared_ptr<platform::HttpClient> http = platform::makeCurlHttpClient();
    server.Post("/api/endpoints/test", [http](const httplib::Request& req, httplib::Response& res) {
        guarded(res, [&] { sendJson(res, testCustomEndpoint(*http, callBody(req.body))); });
    });
}

}  // namespace detail

}  // namespace reelwright::shell
