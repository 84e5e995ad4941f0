#pragma once
// A scene's 4:3 still from the route's image model: the runtime, Gemini image output, or an
// OpenAI-compatible images endpoint.
#include <string>
#include <string_view>

#include "generation/cloud_wire.h"
#include "generation/route.h"
#include "platform/json.h"

namespace reelwright::generation {

inline constexpr std::string_view FRAME_STYLE_SUFFIX =
    " 90s television screenshot style, 4:3 aspect ratio, studio lighting, grainy film texture.";
inline constexpr int RUNTIME_FRAME_WIDTH = 1024;
inline constexpr int RUNTIME_FRAME_HEIGHT = 768;

// A data URL, or the link an images endpoint answered with, unchanged. Throws UserError with the
// provider's message or "No image data returned."; runtime errors and transport failures pass on.
std::string renderFrame(const Collaborators& services, const Json& settings, const Route& route,
                        const std::string& visualPrompt);

}  // namespace reelwright::generation
