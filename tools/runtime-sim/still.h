#pragma once
// Stills: a 90s studio set drawn with cairo in the palette a prompt names, with the scene's caption.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "photo.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace reelwright::sim {

struct SetLook {
    std::vector<Rgb> palette;  // wall, furniture, accent
    std::vector<Rgb> outfits;  // one per figure
    bool night = false;
    std::string caption;
    std::uint64_t seed = 0;
};

SetLook lookForPrompt(std::string_view prompt);

// Draws the set into a 1024 x 768 logical space; `beat` (0..1) moves the parts that animate in clips.
void drawSet(cairo_t* cr, const SetLook& look, double beat);
void drawCaption(cairo_t* cr, const std::string& caption, double scale);
// Scanlines and videotape grain, seeded so the same still comes out byte for byte.
void addTapeNoise(cairo_surface_t* surface, std::uint64_t seed, int strength);

std::string pngBytes(cairo_surface_t* surface);

// The PNG of a still for a prompt; sizes outside 64..2048 fall back to 1024 x 768.
std::string drawStill(std::string_view prompt, int width = 1024, int height = 768);

}  // namespace reelwright::sim
