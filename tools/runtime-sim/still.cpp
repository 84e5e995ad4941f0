#include "still.h"

#include <algorithm>
#include <cmath>

#include <cairo.h>

#include "sim_util.h"
#include "writer.h"

namespace reelwright::sim {

namespace {

constexpr double kW = 1024, kH = 768;

Rgb shade(const Rgb& c, double f) {
    auto s = [f](double v) { return std::clamp(f >= 0 ? v + (1 - v) * f : v * (1 + f), 0.0, 1.0); };
    return {s(c.r), s(c.g), s(c.b)};
}

void setColour(cairo_t* cr, const Rgb& c, double alpha = 1) { cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha); }

void roundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

void drawFigure(cairo_t* cr, double x, double floorY, double height, const Rgb& outfit, const Rgb& skin, double sway) {
    double headR = height * 0.11;
    double bodyTop = floorY - height + headR * 2.1;
    setColour(cr, shade(outfit, -0.55));
    roundedRect(cr, x - height * 0.09, floorY - height * 0.42, height * 0.07, height * 0.42, 6);
    roundedRect(cr, x + height * 0.02, floorY - height * 0.42, height * 0.07, height * 0.42, 6);
    cairo_fill(cr);
    setColour(cr, outfit);
    roundedRect(cr, x - height * 0.16, bodyTop, height * 0.32, height * 0.46, height * 0.08);
    cairo_fill(cr);
    setColour(cr, skin);
    cairo_arc(cr, x + sway, bodyTop - headR * 0.9, headR, 0, 2 * M_PI);
    cairo_fill(cr);
    setColour(cr, shade(skin, -0.6));
    cairo_arc(cr, x + sway, bodyTop - headR * 1.35, headR * 0.95, M_PI * 1.05, M_PI * 1.95);
    cairo_fill(cr);
}

struct PngSink {
    std::string bytes;
};

cairo_status_t writeChunk(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<PngSink*>(closure)->bytes.append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace

SetLook lookForPrompt(std::string_view prompt) {
    SetLook look;
    look.seed = hashBytes(prompt);
    Rng rng(look.seed);
    for (const auto& c : coloursInText(prompt)) look.palette.push_back(c.rgb);
    while (look.palette.size() < 3) look.palette.push_back(namedColours()[rng.below(namedColours().size())].rgb);
    // Figures wear the palette, so the cast on a still matches the wardrobe the writer gave them.
    std::size_t figures = 2 + rng.below(2);
    for (std::size_t i = 0; i < figures; ++i) look.outfits.push_back(look.palette[(i + 1) % look.palette.size()]);
    std::string lower = toLower(prompt);
    look.night = lower.find("lamplight") != std::string::npos || lower.find("night") != std::string::npos ||
                 lower.find("dark") != std::string::npos;
    look.caption = captionFor(prompt);
    return look;
}

void drawSet(cairo_t* cr, const SetLook& look, double beat) {
    Rng rng(look.seed);
    const Rgb wall = look.palette[0], furniture = look.palette[1], accent = look.palette[2];
    const double floorY = kH * 0.64;

    // Back wall with a soft top-down falloff and wallpaper stripes.
    cairo_pattern_t* wallGrad = cairo_pattern_create_linear(0, 0, 0, floorY);
    Rgb top = shade(wall, look.night ? -0.45 : 0.15), low = shade(wall, look.night ? -0.25 : -0.1);
    cairo_pattern_add_color_stop_rgb(wallGrad, 0, top.r, top.g, top.b);
    cairo_pattern_add_color_stop_rgb(wallGrad, 1, low.r, low.g, low.b);
    cairo_set_source(cr, wallGrad);
    cairo_rectangle(cr, 0, 0, kW, floorY);
    cairo_fill(cr);
    cairo_pattern_destroy(wallGrad);
    setColour(cr, shade(wall, -0.3), 0.12);
    for (double x = 24; x < kW; x += 48) {
        cairo_rectangle(cr, x, 0, 10, floorY);
    }
    cairo_fill(cr);
    // Chair rail and baseboard.
    setColour(cr, shade(accent, -0.2));
    cairo_rectangle(cr, 0, floorY * 0.62, kW, 10);
    cairo_rectangle(cr, 0, floorY - 18, kW, 18);
    cairo_fill(cr);

    // Floor with perspective boards.
    Rgb floor = shade(furniture, -0.5);
    setColour(cr, floor);
    cairo_rectangle(cr, 0, floorY, kW, kH - floorY);
    cairo_fill(cr);
    setColour(cr, shade(floor, -0.35), 0.6);
    cairo_set_line_width(cr, 2);
    for (int i = -8; i <= 8; ++i) {
        cairo_move_to(cr, kW / 2 + i * 40, floorY);
        cairo_line_to(cr, kW / 2 + i * 150, kH);
    }
    cairo_stroke(cr);

    // Window, placed by the seed, showing day or night.
    double winX = 110 + rng.below(3) * 300;
    Rgb sky = look.night ? Rgb{0.05, 0.07, 0.18} : Rgb{0.62, 0.82, 0.96};
    setColour(cr, shade(accent, 0.35));
    cairo_rectangle(cr, winX - 12, 70, 224, 214);
    cairo_fill(cr);
    setColour(cr, sky);
    cairo_rectangle(cr, winX, 82, 200, 190);
    cairo_fill(cr);
    if (look.night) {
        setColour(cr, {0.95, 0.93, 0.75});
        cairo_arc(cr, winX + 150, 125, 18, 0, 2 * M_PI);
        cairo_fill(cr);
    }
    setColour(cr, shade(accent, 0.35));
    cairo_rectangle(cr, winX + 96, 82, 8, 190);
    cairo_rectangle(cr, winX, 173, 200, 8);
    cairo_fill(cr);

    // A framed picture and the front door.
    double frameX = winX > 500 ? 160 : 700;
    setColour(cr, shade(furniture, -0.4));
    cairo_rectangle(cr, frameX, 84, 130, 92);
    cairo_fill(cr);
    setColour(cr, shade(accent, 0.2));
    cairo_rectangle(cr, frameX + 10, 94, 110, 72);
    cairo_fill(cr);
    double doorX = winX > 500 ? 20 : kW - 170;
    setColour(cr, shade(furniture, -0.25));
    cairo_rectangle(cr, doorX, 150, 150, floorY - 150);
    cairo_fill(cr);
    setColour(cr, {0.85, 0.72, 0.3});
    cairo_arc(cr, doorX + (winX > 500 ? 130 : 20), 340, 8, 0, 2 * M_PI);
    cairo_fill(cr);

    // The sofa, centre stage.
    double sofaX = 290, sofaY = floorY - 120;
    setColour(cr, shade(furniture, -0.2));
    roundedRect(cr, sofaX, sofaY - 70, 440, 110, 24);
    cairo_fill(cr);
    setColour(cr, furniture);
    roundedRect(cr, sofaX + 10, sofaY + 10, 420, 90, 18);
    cairo_fill(cr);
    setColour(cr, shade(furniture, 0.15));
    for (int i = 0; i < 3; ++i) {
        roundedRect(cr, sofaX + 22 + i * 136, sofaY + 4, 128, 40, 14);
    }
    cairo_fill(cr);
    setColour(cr, shade(furniture, -0.3));
    roundedRect(cr, sofaX - 20, sofaY - 10, 50, 120, 20);
    roundedRect(cr, sofaX + 410, sofaY - 10, 50, 120, 20);
    cairo_fill(cr);

    // Floor lamp with a glow that breathes in clips.
    double lampX = sofaX + 520;
    setColour(cr, {0.2, 0.2, 0.2});
    cairo_rectangle(cr, lampX - 3, floorY - 230, 6, 230);
    cairo_fill(cr);
    setColour(cr, shade(accent, 0.25));
    cairo_move_to(cr, lampX - 45, floorY - 230);
    cairo_line_to(cr, lampX + 45, floorY - 230);
    cairo_line_to(cr, lampX + 28, floorY - 300);
    cairo_line_to(cr, lampX - 28, floorY - 300);
    cairo_close_path(cr);
    cairo_fill(cr);
    double glow = 0.22 + 0.08 * std::sin(beat * 2 * M_PI);
    cairo_pattern_t* lampGlow = cairo_pattern_create_radial(lampX, floorY - 240, 10, lampX, floorY - 240, 220);
    cairo_pattern_add_color_stop_rgba(lampGlow, 0, 1, 0.9, 0.6, glow);
    cairo_pattern_add_color_stop_rgba(lampGlow, 1, 1, 0.9, 0.6, 0);
    cairo_set_source(cr, lampGlow);
    cairo_paint(cr);
    cairo_pattern_destroy(lampGlow);

    // Coffee table.
    setColour(cr, shade(accent, -0.35));
    roundedRect(cr, sofaX + 100, floorY + 40, 240, 30, 8);
    cairo_fill(cr);
    cairo_rectangle(cr, sofaX + 115, floorY + 70, 12, 50);
    cairo_rectangle(cr, sofaX + 313, floorY + 70, 12, 50);
    cairo_fill(cr);

    // The cast, standing in front of the sofa; they sway a little in clips.
    const std::vector<Rgb> skins = {{0.96, 0.80, 0.66}, {0.78, 0.57, 0.40}, {0.55, 0.37, 0.25}, {0.90, 0.72, 0.58}};
    double spacing = 600.0 / static_cast<double>(look.outfits.size() + 1);
    for (std::size_t i = 0; i < look.outfits.size(); ++i) {
        double x = 212 + spacing * static_cast<double>(i + 1);
        double sway = 6 * std::sin((beat + static_cast<double>(i) * 0.3) * 2 * M_PI);
        drawFigure(cr, x, floorY + 90 + 10 * static_cast<double>(i % 2), 300 - 20 * static_cast<double>(i % 2),
                   look.outfits[i], skins[rng.below(skins.size())], sway);
    }

    // Studio key lights from above, then a vignette.
    for (double lx : {kW * 0.3, kW * 0.7}) {
        cairo_pattern_t* spot = cairo_pattern_create_radial(lx, -40, 20, lx, 200, 520);
        cairo_pattern_add_color_stop_rgba(spot, 0, 1, 1, 0.95, look.night ? 0.12 : 0.22);
        cairo_pattern_add_color_stop_rgba(spot, 1, 1, 1, 0.95, 0);
        cairo_set_source(cr, spot);
        cairo_paint(cr);
        cairo_pattern_destroy(spot);
    }
    cairo_pattern_t* vignette = cairo_pattern_create_radial(kW / 2, kH / 2, kH * 0.35, kW / 2, kH / 2, kW * 0.75);
    cairo_pattern_add_color_stop_rgba(vignette, 0, 0, 0, 0, 0);
    cairo_pattern_add_color_stop_rgba(vignette, 1, 0, 0, 0, 0.55);
    cairo_set_source(cr, vignette);
    cairo_paint(cr);
    cairo_pattern_destroy(vignette);

    // The channel bug.
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, 26);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.55);
    cairo_move_to(cr, kW - 92, 48);
    cairo_show_text(cr, "RW 7");
}

void drawCaption(cairo_t* cr, const std::string& caption, double scale) {
    if (caption.empty()) return;
    cairo_save(cr);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    double size = 34 * scale;
    cairo_set_font_size(cr, size);
    cairo_text_extents_t ext;
    cairo_text_extents(cr, caption.c_str(), &ext);
    double maxWidth = kW * scale * 0.9;
    if (ext.x_advance > maxWidth) {
        size *= maxWidth / ext.x_advance;
        cairo_set_font_size(cr, size);
        cairo_text_extents(cr, caption.c_str(), &ext);
    }
    double barH = size * 2.0;
    double y = kH * scale - barH - 22 * scale;
    cairo_set_source_rgba(cr, 0, 0, 0, 0.62);
    cairo_rectangle(cr, 0, y, kW * scale, barH);
    cairo_fill(cr);
    double x = (kW * scale - ext.x_advance) / 2;
    double baseline = y + barH / 2 + size * 0.35;
    cairo_set_source_rgba(cr, 0, 0, 0, 0.8);
    cairo_move_to(cr, x + 2 * scale, baseline + 2 * scale);
    cairo_show_text(cr, caption.c_str());
    cairo_set_source_rgb(cr, 1, 0.95, 0.4);
    cairo_move_to(cr, x, baseline);
    cairo_show_text(cr, caption.c_str());
    cairo_restore(cr);
}

void addTapeNoise(cairo_surface_t* surface, std::uint64_t seed, int strength) {
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
    Rng rng(seed ^ 0x5EED);
    // Grain in 2 x 2 cells of five levels: it reads as tape noise and keeps the PNG small.
    std::vector<int> cells(static_cast<std::size_t>((w + 1) / 2));
    for (int y = 0; y < h; ++y) {
        if (y % 2 == 0)
            for (auto& c : cells) c = (static_cast<int>(rng.next() % 5) - 2) * strength / 2;
        int line = (y % 3 == 0) ? -strength : 0;
        auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < w; ++x) {
            int grain = cells[static_cast<std::size_t>(x / 2)] + line;
            std::uint32_t p = row[x];
            auto channel = [&](int shift) {
                int v = static_cast<int>((p >> shift) & 0xFF) + grain;
                return static_cast<std::uint32_t>(std::clamp(v, 0, 255)) << shift;
            };
            row[x] = (p & 0xFF000000u) | channel(16) | channel(8) | channel(0);
        }
    }
    cairo_surface_mark_dirty(surface);
}

std::string pngBytes(cairo_surface_t* surface) {
    PngSink sink;
    cairo_surface_write_to_png_stream(surface, writeChunk, &sink);
    return sink.bytes;
}

std::string drawStill(std::string_view prompt, int width, int height) {
    if (width < 64 || width > 2048 || height < 64 || height > 2048) {
        width = 1024;
        height = 768;
    }
    SetLook look = lookForPrompt(prompt);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cr = cairo_create(surface);
    cairo_save(cr);
    cairo_scale(cr, width / kW, height / kH);
    drawSet(cr, look, 0);
    drawCaption(cr, look.caption, 1.0);
    cairo_restore(cr);
    cairo_destroy(cr);
    addTapeNoise(surface, look.seed, 6);
    std::string png = pngBytes(surface);
    cairo_surface_destroy(surface);
    return png;
}

}  // namespace reelwright::sim
