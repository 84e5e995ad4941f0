#pragma once
// Stills: a 90s studio set drawn with cairo from what a scene's prompt names (the set, the cast with
// their wardrobe, the colours of the walls), with the scene's caption. A take number picks the camera,
// the lighting and the blocking, so a reshoot differs while the same take repeats byte for byte.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "photo.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace reelwright::sim {

enum class SetKind { LivingRoom, Kitchen, FrontDoor, Diner, Office };
const char* setKindName(SetKind kind);

struct CastMember {
    std::string name;
    Rgb outfit, skin, hair;
    int hairStyle = 0;  // 0 short, 1 perm, 2 ponytail, 3 mullet, 4 bowl cut
};

struct SetLook {
    SetKind set = SetKind::LivingRoom;
    std::vector<Rgb> palette;  // wall, furniture, accent
    std::vector<CastMember> cast;
    bool night = false;
    std::string caption;
    std::uint64_t seed = 0;
    int take = 1;
    // What the take chose: the camera, the lighting and the blocking.
    double zoom = 1, focusX = 0.5, focusY = 0.5;
    bool mirrored = false;
    double keyWarmth = 0;  // -1 cool .. 1 warm
    std::vector<double> lightX;
    std::vector<double> castX;  // stage positions, 0..1024
};

// The set a prompt names first ("kitchen", "diner", "office", "front door", ...); a living room when none.
SetKind setForPrompt(std::string_view prompt);
// Characters written as "Name (their look)" whose look names a colour, in order, one per first name.
std::vector<CastMember> castInPrompt(std::string_view prompt);

SetLook lookForPrompt(std::string_view prompt, int take = 1);

// Draws the shot into width x height: the take's camera over the 1024 x 768 set. `beat` (0..1, a loop)
// moves the cast and the camera in clips; 0 is the still.
void drawShot(cairo_t* cr, const SetLook& look, double beat, double width, double height);
void drawCaption(cairo_t* cr, const std::string& caption, double scale);
// Scanlines and videotape grain, seeded so the same still comes out byte for byte.
void addTapeNoise(cairo_surface_t* surface, std::uint64_t seed, int strength);

// PNG at a fast compression level: stills are made often and read once.
std::string pngBytes(cairo_surface_t* surface);

// The PNG of a still for a prompt and take; sizes outside 64..2048 fall back to 1024 x 768.
std::string drawStill(std::string_view prompt, int width = 1024, int height = 768, int take = 1);

}  // namespace reelwright::sim
