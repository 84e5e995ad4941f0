#pragma once
// What answers at a runtime address, as it names itself: the studio tells a runtime the user did
// not start, or a server that is no runtime at all, by its address, name and version.
#include <optional>
#include <string>
#include <string_view>

#include "platform/json.h"

namespace reelwright::runtime {

// Longer names and versions are cut here (in UTF-16 code units, as the page counts).
inline constexpr std::size_t IDENTITY_TEXT_LIMIT = 64;

struct RuntimeIdentity {
    std::string origin;                   // the address that answered
    std::optional<std::string> service;   // its own name, e.g. "reelwright-runtime-sim"
    std::optional<std::string> version;
    bool servesRuntimeModes = false;      // /v1/models listed runtime rows
};

// The name ("service", else "name") and "version" of a health answer's JSON object, each printable
// and bounded; nothing of a body that is not such an object.
void readHealthIdentity(std::string_view body, RuntimeIdentity& into);

// {"origin", "service", "version", "servesRuntimeModes"}, absent texts as null.
Json identityJson(const RuntimeIdentity& identity);

}  // namespace reelwright::runtime
