#pragma once
// A show as an episode plan: title card, each scene (its finished clip, else its still), the end
// card with the show's characters. The plan reads media only when the renderer reaches them.
#include <functional>
#include <optional>
#include <string>

#include "episode/episode_plan.h"
#include "platform/json.h"

namespace reelwright::studio {

// What the start call may choose: "format" ("mp4" or "webm", default "mp4"), "size" ("640x480"
// or "960x720", default "640x480"), "sceneSeconds" (how long a still is shown, 1 to 30, default
// episode::DEFAULT_STILL_SECONDS).
struct EpisodeChoices {
    episode::Container container = episode::Container::Mp4;
    int width = 640;
    int height = 480;
    double stillSeconds = episode::DEFAULT_STILL_SECONDS;
};
// Throws std::invalid_argument with the message for the user.
EpisodeChoices episodeChoicesFromJson(const Json& body);

// The bytes a scene's media text stands for (a stored reference or a data URL); nothing when
// there are none.
using MediaReader = std::function<std::optional<std::string>(const std::string& text)>;

episode::EpisodePlan episodePlanFor(const Json& show, const EpisodeChoices& choices, MediaReader readMedia);

// "<show title> - Episode.mp4" (or .webm), and the captions' "<show title> - Episode.vtt".
std::string episodeFileName(const Json& show, episode::Container container);
std::string episodeCaptionsFileName(const Json& show);
const char* episodeMediaType(episode::Container container);

}  // namespace reelwright::studio
