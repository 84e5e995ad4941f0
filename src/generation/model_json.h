#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "generation/user_error.h"
#include "platform/json.h"

namespace reelwright::generation {

// A model's reply text to a JSON value of any kind. nullopt means the reply held no text.
// Throws UserError: "Model returned an empty response." (no text), "Model did not return
// valid JSON." (no JSON and no brace pair), or the JSON reader's message for a brace pair
// that does not parse.
Json parseModelJson(const std::optional<std::string>& text);

// The key when it is a non-empty text; otherwise throws MissingKeyError
// "{modelName} needs a {providerId} API key. Add it in Command Center, or switch this slot to another model."
std::string requireApiKey(const std::optional<std::string>& key, std::string_view modelName,
                          std::string_view providerId);

}  // namespace reelwright::generation
