#pragma once
// A short clip from a scene's still and a prompt: the runtime, Runway, Luma, OpenAI's videos
// API or Veo. Every wait goes through Clock::sleep; platform::ClockStopped ends a poll when the
// studio exits.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "generation/cloud_wire.h"
#include "generation/route.h"
#include "platform/http_client.h"
#include "platform/json.h"

namespace reelwright::generation {

inline constexpr std::int64_t VIDEO_POLL_INTERVAL_MS = 5000;
// A Veo operation whose name is not of the service's shape is not polled: the key would go with it.
inline constexpr const char* VEO_OPERATION_NAME_MESSAGE = "Video generation failed: Veo named its operation in an unknown form.";
inline constexpr std::string_view RUNWAY_VERSION = "2024-11-06";
inline constexpr std::size_t RUNWAY_PROMPT_CHARS = 1000;
inline constexpr std::size_t LUMA_PROMPT_CHARS = 2000;
inline constexpr std::size_t SORA_PROMPT_CHARS = 4000;

struct VideoInput {
    std::string prompt;
    std::optional<std::string> imageUrl;  // a data URL or an http(s) URL of the still

    // {"prompt": ..., "imageUrl": ...}; fields of the wrong type read as absent.
    static VideoInput fromJson(const Json& input);
};

// The clip as a data URL of the media type the download reports. Throws UserError with the
// messages of each flow; runtime errors and transport failures pass on. Polling ends after the
// settings' cloud call limit (services.callLimitMs is replaced by it).
std::string generateVideoClip(const Collaborators& services, const Json& settings, const Route& route,
                              const VideoInput& input);

// GET the URL, following redirects anywhere but with the headers only on the URL's own origin;
// a non-2xx status throws "Failed to download generated video. Status: {status}"; otherwise the
// body as a data URL of the answer's media type.
std::string downloadClip(platform::HttpClient& http, const std::string& url, const platform::Headers& headers = {});

std::string runwayClip(const Collaborators& services, const Route& route, const std::string& prompt,
                       const std::optional<std::string>& imageUrl);
std::string lumaClip(const Collaborators& services, const Route& route, const std::string& prompt,
                     const std::optional<std::string>& imageUrl);
std::string soraClip(const Collaborators& services, const Route& route, const std::string& prompt);
// The key rides in the query only when libcurl would send the URI to the Gemini origin itself
// (and without user info); any other URI is returned as it is, to be fetched without the key.
std::string veoDownloadUrl(const std::string& uri, const std::string& key);

std::string veoClip(const Collaborators& services, const Route& route, const std::string& prompt,
                    const std::optional<std::string>& imageUrl);

}  // namespace reelwright::generation
