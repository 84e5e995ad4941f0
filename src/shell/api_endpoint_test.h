#pragma once
// The custom endpoint "Test" of the Command Center, made by the studio because a page cannot read
// another origin's answer without that origin's consent.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/http_client.h"
#include "platform/json.h"

namespace httplib {
class Server;
}

namespace reelwright::shell {

inline constexpr std::int64_t ENDPOINT_TEST_LIMIT_MS = 15000;

// The request both calls send for body {"baseUrl": text, "apiKey"?: text}: GET <baseUrl without
// trailing "/">/models, with "Authorization: Bearer <key>" only when the key is not empty; nullopt
// for an address that is not http or https. Throws BadRequest for a malformed body or a key that
// would break the header.
std::optional<platform::HttpRequest> endpointModelsRequest(const Json& body, std::int64_t limitMs);

// body: {"baseUrl": text, "apiKey"?: text}. Sends GET <baseUrl without trailing "/">/models, with
// "Authorization: Bearer <key>" only when the key is not empty, and answers {"status": n}, or
// {"status": null} when no answer came (also for an address that is not http or https). Throws
// BadRequest for a malformed body or a key that would break the header.
Json testCustomEndpoint(platform::HttpClient& http, const Json& body, std::int64_t limitMs = ENDPOINT_TEST_LIMIT_MS);

namespace detail {
struct ServerContext;
// POST /api/endpoints/test; install before the generic /api calls.
void installEndpointTest(httplib::Server& server, ServerContext& ctx);
}  // namespace detail

}  // namespace reelwright::shell
