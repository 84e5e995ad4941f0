/*
 * Parses an API call's body under the API size limit; empty text gives an empty object without
 * parsing, and every failure becomes a BadRequest.
 */
#include "shell/call_body.h"

#include "platform/json_limits.h"
#include "shell/api_internal.h"
#include "shell/studio_backend.h"

namespace reelwright::shell::detail {

Json callBody(std::string_view text) {
    if (text.empty()) return Json::object();
    Json body;
    try {
        body = platform::parseLimitedJson(text, platform::JsonLimits{MAX_API_BODY_BYTES}, "The request body");
    } catch (const platform::JsonLimitError& error) {
        throw BadRequest(error.what());
    }
    // A limit breach arrives as JsonLimitError; a discarded value marks text that is not JSON.
    if (body.is_discarded()) throw BadRequest("The request body is not JSON.");
    return body;
}

}  // namespace reelwright::shell::detail
