#pragma once
// Bounds on what enters a show from outside (model replies, archives, the entity lab): its nesting,
// so whatever the studio stores it can export and import again, and its texts, so one show cannot
// make every snapshot and event-stream connect hundreds of megabytes.
#include <cstddef>

#include "platform/json.h"
#include "platform/json_limits.h"

namespace reelwright::studio {

// A library archive is a list of shows, one level more than the show itself.
inline constexpr int MAX_SHOW_DEPTH = platform::JSON_MAX_DEPTH - 1;
// showTitle, tagline, a scene's title and an entity's name.
inline constexpr std::size_t MAX_NAME_BYTES = 64 * 1024;
// Every other text (descriptions, dialogue, prompts); the photo, stills and clips are media, bounded apart.
inline constexpr std::size_t MAX_TEXT_BYTES = 1024 * 1024;

inline constexpr const char* LONG_TEXTS_CUT_NOTICE =
    "Some texts were too long to keep and were shortened (64 KB for a title, tagline or name, 1 MB for any other "
    "text).";
inline constexpr const char* ANSWER_TOO_DEEP_MESSAGE = "The model's answer is nested too deeply to keep in a show.";

// True when `value`, placed `levels` deep inside a show, leaves the show within MAX_SHOW_DEPTH.
bool fitsInShow(const Json& value, int levels);

// Cuts every text of `value` (at any depth) that is longer than its bound, at a character boundary;
// media fields are left alone. True when any text was cut.
bool cutLongTexts(Json& value);

}  // namespace reelwright::studio
