#pragma once
// One text request over the wire format of a route: Gemini content generation, the Anthropic
// Messages API, OpenAI-compatible chat completions, or the local runtime's chat.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "generation/cloud_wire.h"
#include "generation/route.h"
#include "platform/json.h"

namespace reelwright::generation {

inline constexpr std::string_view JSON_ONLY_SUFFIX = "\n\nRespond with JSON only. No prose, no code fences.";
inline constexpr std::string_view ANTHROPIC_VERSION = "2023-06-01";
inline constexpr std::string_view DEFAULT_IMAGE_MIME_TYPE = "image/jpeg";

struct TextRequest {
    std::string prompt;
    std::optional<std::string> imageBase64;    // bare base64, no data-URL prefix
    std::optional<std::string> imageMimeType;  // "image/jpeg" is declared when absent
    std::optional<Json> schema;                // sent by the Gemini adapter only
    std::optional<std::int64_t> maxTokens;
    std::optional<double> temperature;
};

// Each returns parseModelJson of the reply text and throws UserError with the provider's or the
// JSON reader's message; a request that got no answer throws platform::TransportError unchanged.
Json geminiGenerateJson(const Collaborators& services, const Route& route, const TextRequest& request);
Json anthropicMessagesJson(const Collaborators& services, const Route& route, const TextRequest& request);
Json openAiChatJson(const Collaborators& services, const Route& route, const TextRequest& request);
// settings: the Settings record (the runtime connection is read from it). Runtime errors pass on.
Json runtimeChatJson(const Collaborators& services, const Json& settings, const Route& route,
                     const TextRequest& request);

// The runtime for provider "quorvel" whatever its wire format; else Gemini for "google",
// Anthropic for "anthropic", chat completions for every other wire format.
Json callTextModel(const Collaborators& services, const Json& settings, const Route& route,
                   const TextRequest& request);

// The chat content parts shared by the chat and runtime adapters: text first, then the photo.
Json chatContentParts(const TextRequest& request);

}  // namespace reelwright::generation
