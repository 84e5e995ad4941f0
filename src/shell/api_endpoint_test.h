#pragma once
// The custom endpoint "Test" of the Command Center, made by the studio because a page cannot read
// another origin's answer without that origin's consent.
#include <cstdint>
#include <string>

#include "platform/http_client.h"
#include "platform/json.h"

namespace httplib {
class Server;
}

namespace reelwright::shell {

// Test and List Models give up on an endpoint that has not answered by then: a local server that
// accepted the connection and hangs must not keep the user waiting.
inline constexpr std::int64_t ENDPOINT_TEST_LIMIT_MS = 5000;

// Why the studio asks nothing: the same words from Test and List Models.
inline constexpr const char* ENDPOINT_NO_BASE_URL = "Enter a base URL first.";
inline constexpr const char* ENDPOINT_BAD_BASE_URL = "The base URL must be an http:// or https:// address without spaces.";
inline constexpr const char* ENDPOINT_BAD_KEY = "The API key holds a control character.";

// The request both calls send for body {"baseUrl": text, "apiKey"?: text}: GET <baseUrl without
// trailing "/">/models, with "Authorization: Bearer <key>" only when the key is not empty. Throws
// BadRequest with one of the texts above for a base URL that is empty or not an http or https
// address, or a key that would break the header, and for a malformed body.
platform::HttpRequest endpointModelsRequest(const Json& body, std::int64_t limitMs);

// body: {"baseUrl": text, "apiKey"?: text}. Sends the request of endpointModelsRequest and answers
// {"status": n}, or {"status": null} when no answer came in time. Throws as endpointModelsRequest.
Json testCustomEndpoint(platform::HttpClient& http, const Json& body, std::int64_t limitMs = ENDPOINT_TEST_LIMIT_MS);

namespace detail {
struct ServerContext;
// POST /api/endpoints/test; install before the generic /api calls.
void installEndpointTest(httplib::Server& server, ServerContext& ctx);
}  // namespace detail

}  // namespace reelwright::shell
