#pragma once
// The route chosen for each story operation: pin, auto-route list, provider default, fallback.
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "generation/route.h"
#include "platform/json.h"
#include "routing/catalog.h"

namespace reelwright::routing {

using generation::Route;
using runtime::ROLE_ORDER;
using runtime::StoryOperation;
using runtime::TASK_ROLE;

// Indexed by Role.
inline constexpr std::array<std::string_view, 4> ROLE_LABELS = {"Photo Forensics", "Script Room", "Frame Render",
                                                                "Motion Render"};
inline constexpr std::array<std::string_view, 4> ROLE_DESCRIPTIONS = {
    "Reads the uploaded photo and writes the series bible. Needs vision.",
    "Next scenes, dream mode, entity invention. Text only.",
    "Renders each 4:3 sitcom still.",
    "Turns a still into a moving clip.",
};
inline constexpr std::string_view roleLabel(Role role) { return ROLE_LABELS[static_cast<std::size_t>(role)]; }
inline constexpr std::string_view roleDescription(Role role) {
    return ROLE_DESCRIPTIONS[static_cast<std::size_t>(role)];
}

inline constexpr std::array<std::pair<std::string_view, std::string_view>, 9> PROVIDER_LABELS = {{
    {"google", "Google"},
    {"openai", "OpenAI"},
    {"anthropic", "Anthropic"},
    {"opencode-go", "OpenCode Go"},
    {"openrouter", "OpenRouter"},
    {"quorvel", "Quorvel Runtime"},
    {"openai-compatible", "Custom"},
    {"runway", "Runway"},
    {"luma", "Luma"},
}};
// The label, or the identifier itself for a provider outside the table.
std::string providerLabel(std::string_view provider);

// The model id pinned for the role in modelPrefs, if any.
std::optional<std::string> pinFor(const Json& settings, Role role);

inline constexpr std::array<std::string_view, 8> AUTO_ROUTE_ANALYZE = {
    "quorvel/vision", "gemini-3-flash-preview", "gemini-3.1-pro-preview",
    "gpt-5.5-2026-04-23", "claude-fable-5", "claude-opus-4-8",
    "openrouter/google/gemma-4-26b-a4b-it:free", "gemini-3.1-flash-lite"};
inline constexpr std::array<std::string_view, 8> AUTO_ROUTE_WRITE = {
    "quorvel/text", "gemini-3-flash-preview", "claude-fable-5",
    "gpt-5.5-2026-04-23", "opencode-go/mimo-v2.5-pro", "openrouter/google/gemma-4-31b-it:free",
    "openrouter/stepfun/step-3.5-flash:free", "gemini-3.1-flash-lite"};
inline constexpr std::array<std::string_view, 4> AUTO_ROUTE_IMAGE = {"quorvel/image", "gemini-2.5-flash-image",
                                                                     "gpt-image-1", "dall-e-3"};
inline constexpr std::array<std::string_view, 10> AUTO_ROUTE_VIDEO = {
    "quorvel/video", "veo-3.1-fast-generate-preview", "veo-3.1-generate-preview", "runway/gen4_turbo",
    "luma/ray-2", "sora-2", "runway/gen3a_turbo", "luma/ray-flash-2", "sora-2-pro", "veo-2.0-generate-001"};
// AUTO_ROUTE_PREFERENCES, indexed by Role.
inline constexpr std::array<std::span<const std::string_view>, 4> AUTO_ROUTE_PREFERENCES = {
    std::span<const std::string_view>(AUTO_ROUTE_ANALYZE), std::span<const std::string_view>(AUTO_ROUTE_WRITE),
    std::span<const std::string_view>(AUTO_ROUTE_IMAGE), std::span<const std::string_view>(AUTO_ROUTE_VIDEO)};

std::optional<std::string> baseUrlFor(const Json& settings, const ModelInfo& model);
std::string wireModelIdOf(const ModelInfo& model);
std::string wireFormatOf(const ModelInfo& model);
std::optional<std::string> providerDefaultModel(const Json& settings, Role role);

// Never fails. mirrors: see keyForProvider.
Route resolveRoute(const Json& settings, StoryOperation task, const runtime::RuntimeMirrors* mirrors = nullptr);
// Indexed by Role: ANALYZE from analyze, WRITE from nextScene, IMAGE from generateImage,
// VIDEO from generateVideo.
std::array<Route, 4> routeSummary(const Json& settings, const runtime::RuntimeMirrors* mirrors = nullptr);
// {"ANALYZE": route, ...} in role order, each as routeToJson writes it.
Json routeSummaryJson(const Json& settings, const runtime::RuntimeMirrors* mirrors = nullptr);

// The route to a chosen catalog entry for the task, built as resolveRoute builds its own (the
// entry's own key, runtime class pinning, the NOT READY suffix).
Route routeTo(const Json& settings, const ModelInfo& model, StoryOperation task, std::string reason,
              const runtime::RuntimeMirrors* mirrors = nullptr);

}  // namespace reelwright::routing
