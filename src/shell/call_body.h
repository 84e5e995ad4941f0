#pragma once
// The body of an API call, read by the one reader of outside JSON.
#include <string_view>

#include "platform/json.h"

namespace reelwright::shell::detail {

// An empty body is an empty object; a body that is not JSON, or is nested deeper than the reader
// allows, is a BadRequest.
Json callBody(std::string_view text);

}  // namespace reelwright::shell::detail
