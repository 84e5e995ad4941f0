#pragma once
// Reading a photo's own pixels: decoding, palette, brightness and composition, plus the named
// colours that tie a show's writing to its stills.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace reelwright::sim {

struct Rgb {
    double r = 0, g = 0, b = 0;  // 0..1
};

struct NamedColour {
    std::string name;  // lower case, e.g. "mustard yellow"
    Rgb rgb;
};

const std::vector<NamedColour>& namedColours();
const NamedColour& nearestColour(const Rgb& colour);

struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // RGB24, row after row
};

// JPEG, PNG, WebP, GIF or BMP bytes, scaled to fit within maxSide; nothing when they do not decode.
std::optional<RgbImage> decodeImage(std::string_view bytes, int maxSide = 256);

struct PhotoReading {
    bool decoded = false;
    std::vector<NamedColour> palette;  // three distinct named colours, most present first
    double brightness = 0.5;           // mean luma, 0..1
    double warmth = 0;                 // mean red minus mean blue, -1..1
    double saturation = 0;             // mean chroma, 0..1
    std::string weight;                // "left", "right", "top", "bottom" or "centre": where the detail sits
    bool portrait = false;
};

// A photo that does not decode still gives a reading, drawn from the seed.
PhotoReading readPhoto(std::string_view bytes, std::uint64_t seed);

// The named colours a text mentions, in order of first mention, without repeats.
std::vector<NamedColour> coloursInText(std::string_view text);

}  // namespace reelwright::sim
