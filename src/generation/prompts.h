#pragma once
// The studio's creative direction: prompt texts and the reply schemas (Gemini schema form).
// Shows, scenes and entities are the stored Json records; a field that is absent (or not
// text) renders as the empty text.
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"
#include "platform/random.h"

namespace reelwright::generation {

inline constexpr std::string_view SITCOM_STYLE =
    "90s sitcom screenshot, multi-camera studio lighting, slightly grainy videotape quality, 4:3 aspect ratio";

// Constant; sent beside the photo.
const std::string& analyzePrompt();
// bible: the parsed analyze reply (showTitle, tagline, setting, entities).
std::string enrichmentPrompt(const Json& bible);
// Up to three of the show's entities in random order; the show is not changed.
std::vector<Json> pickDreamEntities(const Json& show, platform::Random& random);
// Draws the entity pick from random.
std::string dreamTwistPrompt(const Json& show, platform::Random& random);
// With an entity pick already made (as pickDreamEntities returns it).
std::string dreamTwistPrompt(const Json& show, const std::vector<Json>& pickedEntities);
std::string nextScenePrompt(const Json& show, const std::string& instruction);
// existingEntities: a list of Entity records (anything else counts as empty).
std::string entityPrompt(const Json& show, const Json& existingEntities);

const Json& seriesBibleSchema();
const Json& enrichmentSchema();
const Json& sceneSchema();
const Json& dreamSchema();
const Json& entitySchema();

}  // namespace reelwright::generation
