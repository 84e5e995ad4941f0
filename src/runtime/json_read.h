#pragma once
// Defensive readers for runtime replies: a field of the wrong type reads as absent.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"

namespace reelwright::runtime {

// The parsed text, or `fallback` when it is not JSON.
Json parseJsonOr(std::string_view text, Json fallback);
// The object under `key`, or an empty object.
Json objectAt(const Json& j, std::string_view key);
// A non-empty string under `key`.
std::optional<std::string> textAt(const Json& j, std::string_view key);
// A string or a whole number under `key`, as text (ids arrive in either form).
std::optional<std::string> idAt(const Json& j, std::string_view key);
std::optional<bool> boolAt(const Json& j, std::string_view key);
// A number holding a whole value.
std::optional<std::int64_t> wholeAt(const Json& j, std::string_view key);
std::optional<double> numberAt(const Json& j, std::string_view key);
// The strings of a list under `key` (other entries skipped); nullopt when not a list.
std::optional<std::vector<std::string>> textListAt(const Json& j, std::string_view key);
// The list under `key`, or nullopt.
std::optional<Json> listAt(const Json& j, std::string_view key);

std::string toLower(std::string_view text);
std::string trim(std::string_view text);

}  // namespace reelwright::runtime
