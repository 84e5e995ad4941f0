#pragma once
// Connect links: the URL (also shown as a QR code) that carries a runtime's address and key.
#include <optional>
#include <string>
#include <string_view>

#include "platform/json.h"

namespace reelwright::runtime {

struct ConnectLink {
    std::string baseUrl;  // origin + "/v1"
    std::string apiKey;
    std::string model;    // "quorvel/auto" when the link names none
    std::optional<std::string> app;
    std::string origin;
};

// Nothing when the text is not a well-formed connect link.
std::optional<ConnectLink> parseConnectLink(std::string_view text);

// The RuntimeSettings changes for a link. `appName` is null when the link names no valid app:
// applying the patch must then remove an earlier app name.
Json connectLinkPatch(const ConnectLink& link);

// Merges a patch into a RuntimeSettings record; a null value removes the field.
Json applyRuntimePatch(Json quorvel, const Json& patch);

bool isLoopbackUrl(std::string_view url);

}  // namespace reelwright::runtime
