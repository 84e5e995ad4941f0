#pragma once
// The texts of a show that may hold a medium: its photo and every text of each of its scenes
// (stills, clips, and whatever a newer version stores there).
#include "platform/json.h"

namespace reelwright::studio {

enum class MediaField { Photo, Scene };

// Calls visit(text, field) for each such text; ShowJson is Json or const Json.
template <typename ShowJson, typename Visit>
void forEachMediaField(ShowJson& show, Visit&& visit) {
    if (!show.is_object()) return;
    if (auto photo = show.find("originalImage"); photo != show.end() && photo->is_string()) visit(*photo, MediaField::Photo);
    auto scenes = show.find("scenes");
    if (scenes == show.end() || !scenes->is_array()) return;
    for (auto& scene : *scenes) {
        if (!scene.is_object()) continue;
        for (auto& value : scene) {
            if (value.is_string()) visit(value, MediaField::Scene);
        }
    }
}

}  // namespace reelwright::studio
