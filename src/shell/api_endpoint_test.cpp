#include "shell/api_endpoint_test.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include "platform/http_client.h"
#include "platform/text_case.h"
#include "platform/url_origin.h"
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

platform::HttpRequest endpointModelsRequest(const Json& body, std::int64_t limitMs) {
    if (!body.is_object()) throw BadRequest("The request body must be a JSON object.");
    std::string baseUrl = textField(body, "baseUrl");
    const std::string key = textField(body, "apiKey");
    while (!baseUrl.empty() && baseUrl.back() == '/') baseUrl.pop_back();
    if (baseUrl.empty()) throw BadRequest(ENDPOINT_NO_BASE_URL);
    // Read by the parser of the client that sends it: only web addresses are asked (anything else
    // could not have answered a browser either), and white space is never taken as part of one.
    if (!(platform::startsWithNoCase(baseUrl, "http://") || platform::startsWithNoCase(baseUrl, "https://")) ||
        hasControlOrSpace(baseUrl) || !platform::requestTarget(baseUrl + "/models")) {
        throw BadRequest(ENDPOINT_BAD_BASE_URL);
    }
    // A line break in the key would end the header and start another one.
    if (std::any_of(key.begin(), key.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; })) {
        throw BadRequest(ENDPOINT_BAD_KEY);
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
    try {
        return {{"status", http.send(request).status}};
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
