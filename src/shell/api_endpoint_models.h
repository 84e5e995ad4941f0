#pragma once
// The custom endpoint "List Models" of the Command Center: the studio asks the endpoint for its
// models, since a page cannot read another origin's answer without that origin's consent.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/json.h"
#include "shell/api_endpoint_test.h"

namespace httplib {
class Server;
}

namespace reelwright::shell {

// A longer listing is cut here; an id longer than this, or holding control characters, is skipped.
inline constexpr std::size_t MAX_LISTED_MODELS = 1000;
inline constexpr std::size_t MAX_MODEL_ID_LENGTH = 256;

inline constexpr const char* MODELS_NO_ANSWER = "Could not reach that endpoint.";
inline constexpr const char* MODELS_UNKNOWN_FORM = "The endpoint's answer is not a model list.";

// The ids of a model listing in the endpoint's order, without repeats: {"data": [{"id"}...]}, a
// bare list of ids, or a bare list of objects with "id". nullopt for any other form.
std::optional<Json> modelIdsOfListing(const Json& listing);

// body: {"baseUrl": text, "apiKey"?: text}. Sends the request of endpointModelsRequest and
// answers {"models": [id, ...]}, or {"models": [], "error": text} when no answer came, the
// answer was not 2xx, or it was not a model list. Throws as endpointModelsRequest.
Json listEndpointModels(platform::HttpClient& http, const Json& body, std::int64_t limitMs = ENDPOINT_TEST_LIMIT_MS);

namespace detail {
// POST /api/endpoints/models; install before the generic /api calls.
void installEndpointModels(httplib::Server& server, ServerContext& ctx);
}  // namespace detail

}  // namespace reelwright::shell
