/*
 * Draws one video still for a text prompt with cairo and encodes it as PNG with libpng.
 * lookForPrompt turns the prompt and take number into a SetLook (set, palette, cast, night, camera
 * and lights) using only hashes of those inputs, so equal inputs give equal pictures. drawShot
 * paints the look on a 1024 by 768 design canvas scaled to the target size, in the order set,
 * cast, lights. drawStill then adds the caption and tape grain and returns the PNG bytes. The
 * helpers share no state; later draws cover earlier ones, so call order sets depth.
 */
#include "still.h"

#include <algorithm>
#include <cmath>
#include <cctype>
#include <csetjmp>
#include <stdexcept>

#include <cairo.h>
#include <png.h>

#include "sim_util.h"
#include "writer.h"

namespace reelwright::sim {

namespace {

// Every draw helper works in these design units. The floor line sits at 64% of the height, about y
// 491.5.
constexpr double kW = 1024, kH = 768, kFloorY = kH * 0.64;

Rgb shade(const Rgb& c, double f) {
    auto s = [f](double v) { return std::clamp(f >= 0 ? v + (1 - v) * f : v * (1 + f), 0.0, 1.0); };
    return {s(c.r), s(c.g), s(c.b)};
}

void setColour(cairo_t* cr, const Rgb& c, double alpha = 1) { cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha); }

void rect(cairo_t* cr, const Rgb& c, double x, double y, double w, double h) {
    setColour(cr, c);
    cairo_rectangle(cr, x, y, w, h);
    cairo_fill(cr);
}

// Only adds a closed sub-path of four quarter arcs, so callers can batch several shapes into one
// fill.
void roundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

void label(cairo_t* cr, const char* text, double x, double y, double size, const Rgb& c, double alpha = 1) {
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, size);
    setColour(cr, c, alpha);
    cairo_save(cr);
    // A mirrored take flips the set, not its signs: text is turned back about its own middle.
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    // A negative determinant means an odd number of mirror flips is in effect. Flipping about the
    // text's own horizontal middle, taken from x_advance, makes it read normally again.
    // save/restore keep the flip local.
    if (m.xx * m.yy - m.xy * m.yx < 0) {
        cairo_text_extents_t ext;
        cairo_text_extents(cr, text, &ext);
        double middle = x + ext.x_advance / 2;
        cairo_translate(cr, middle, 0);
        cairo_scale(cr, -1, 1);
        cairo_translate(cr, -middle, 0);
    }
    cairo_move_to(cr, x, y);
    cairo_show_text(cr, text);
    cairo_restore(cr);
}

// The frame rectangle is 12 larger on each side, and the crossbars go on last, over the glass. At
// night the sky is dark and a moon is added.
void window(cairo_t* cr, double x, double y, double w, double h, const Rgb& frame, bool night) {
    rect(cr, frame, x - 12, y - 12, w + 24, h + 24);
    rect(cr, night ? Rgb{0.05, 0.07, 0.18} : Rgb{0.62, 0.82, 0.96}, x, y, w, h);
    if (night) {
        setColour(cr, {0.95, 0.93, 0.75});
        cairo_arc(cr, x + w * 0.72, y + h * 0.25, 16, 0, 2 * M_PI);
        cairo_fill(cr);
    }
    rect(cr, frame, x + w / 2 - 4, y, 8, h);
    rect(cr, frame, x, y + h / 2 - 4, w, 8);
}

void door(cairo_t* cr, double x, double y, double w, double h, const Rgb& c, bool knobRight) {
    // The outer frame reaches 10 past the top and sides but not below, since y - 10 + h + 10 ends
    // at the door's bottom edge.
    rect(cr, shade(c, -0.35), x - 10, y - 10, w + 20, h + 10);
    rect(cr, c, x, y, w, h);
    setColour(cr, shade(c, -0.2));
    cairo_set_line_width(cr, 4);
    cairo_rectangle(cr, x + 18, y + 20, w - 36, h * 0.38);
    cairo_rectangle(cr, x + 18, y + h * 0.5, w - 36, h * 0.42);
    cairo_stroke(cr);
    setColour(cr, {0.85, 0.72, 0.3});
    cairo_arc(cr, knobRight ? x + w - 18 : x + 18, y + h * 0.55, 8, 0, 2 * M_PI);
    cairo_fill(cr);
}

// palette[0] colours the wall and palette[2] the skirting, so the palette needs at least three
// entries; lookForPrompt always provides them.
void backWall(cairo_t* cr, const SetLook& look, bool stripes) {
    const Rgb wall = look.palette[0];
    cairo_pattern_t* grad = cairo_pattern_create_linear(0, 0, 0, kFloorY);
    // Daytime walls are lighter at the top; night walls are darker throughout.
    Rgb top = shade(wall, look.night ? -0.45 : 0.15), low = shade(wall, look.night ? -0.25 : -0.1);
    cairo_pattern_add_color_stop_rgb(grad, 0, top.r, top.g, top.b);
    cairo_pattern_add_color_stop_rgb(grad, 1, low.r, low.g, low.b);
    cairo_set_source(cr, grad);
    cairo_rectangle(cr, 0, 0, kW, kFloorY);
    cairo_fill(cr);
    cairo_pattern_destroy(grad);
    if (stripes) {
        setColour(cr, shade(wall, -0.3), 0.12);
        // Stripes are 10 wide every 48 at 12% alpha, gathered into one fill.
        for (double x = 24; x < kW; x += 48) cairo_rectangle(cr, x, 0, 10, kFloorY);
        cairo_fill(cr);
    }
    rect(cr, shade(look.palette[2], -0.2), 0, kFloorY - 18, kW, 18);
}

// Fills the floor with `a`, then draws the `b` tiles in perspective.
void checkerFloor(cairo_t* cr, const Rgb& a, const Rgb& b) {
    rect(cr, a, 0, kFloorY, kW, kH - kFloorY);
    setColour(cr, b);
    for (int row = 0; row < 6; ++row) {
        double y0 = kFloorY + row * (kH - kFloorY) / 6, y1 = kFloorY + (row + 1) * (kH - kFloorY) / 6;
        for (int col = -10; col < 10; ++col) {
            // Left of centre a negative odd sum gives -1, which is still non-zero, so the checker
            // pattern alternates unbroken across the middle.
            if ((row + col) % 2 == 0) continue;
            // A tile is 60 wide at the floor line and widens by half the depth below it, about 198
            // at the bottom edge, so the columns fan out from the centre.
            auto xAt = [](double y, int c) { return kW / 2 + c * (60 + (y - kFloorY) * 0.5); };
            cairo_move_to(cr, xAt(y0, col), y0);
            cairo_line_to(cr, xAt(y0, col + 1), y0);
            cairo_line_to(cr, xAt(y1, col + 1), y1);
            cairo_line_to(cr, xAt(y1, col), y1);
            cairo_close_path(cr);
        }
    }
    cairo_fill(cr);
}

void boardFloor(cairo_t* cr, const Rgb& floor) {
    rect(cr, floor, 0, kFloorY, kW, kH - kFloorY);
    setColour(cr, shade(floor, -0.35), 0.6);
    cairo_set_line_width(cr, 2);
    // Seventeen board lines run from points 40 apart on the floor line to points 150 apart at the
    // bottom, all stroked at once.
    for (int i = -8; i <= 8; ++i) {
        cairo_move_to(cr, kW / 2 + i * 40, kFloorY);
        cairo_line_to(cr, kW / 2 + i * 150, kH);
    }
    cairo_stroke(cr);
}

void drawLivingRoom(cairo_t* cr, const SetLook& look, double glowBeat) {
    const Rgb furniture = look.palette[1], accent = look.palette[2];
    backWall(cr, look, true);
    rect(cr, shade(accent, -0.2), 0, kFloorY * 0.62, kW, 10);
    // The wall goes first, then the floor, window, picture, door and sofa, each covering the last;
    // the rug goes in after the glow so the glow does not tint it.
    boardFloor(cr, shade(furniture, -0.5));
    window(cr, 110, 82, 200, 190, shade(accent, 0.35), look.night);
    rect(cr, shade(furniture, -0.4), 700, 84, 130, 92);
    rect(cr, shade(accent, 0.2), 710, 94, 110, 72);
    door(cr, kW - 170, 150, 150, kFloorY - 150, shade(furniture, -0.25), false);
    double sofaX = 290, sofaY = kFloorY - 120;
    setColour(cr, shade(furniture, -0.2));
    roundedRect(cr, sofaX, sofaY - 70, 440, 110, 24);
    cairo_fill(cr);
    setColour(cr, furniture);
    roundedRect(cr, sofaX + 10, sofaY + 10, 420, 90, 18);
    cairo_fill(cr);
    setColour(cr, shade(furniture, 0.15));
    // Three 128-wide cushions at a 136 step span 22 to 402, inside the 420-wide seat that starts
    // at 10.
    for (int i = 0; i < 3; ++i) roundedRect(cr, sofaX + 22 + i * 136, sofaY + 4, 128, 40, 14);
    cairo_fill(cr);
    setColour(cr, shade(furniture, -0.3));
    roundedRect(cr, sofaX - 20, sofaY - 10, 50, 120, 20);
    roundedRect(cr, sofaX + 410, sofaY - 10, 50, 120, 20);
    cairo_fill(cr);
    // A floor lamp whose glow breathes in clips.
    double lampX = sofaX + 520;
    rect(cr, {0.2, 0.2, 0.2}, lampX - 3, kFloorY - 230, 6, 230);
    setColour(cr, shade(accent, 0.25));
    cairo_move_to(cr, lampX - 45, kFloorY - 230);
    cairo_line_to(cr, lampX + 45, kFloorY - 230);
    cairo_line_to(cr, lampX + 28, kFloorY - 300);
    cairo_line_to(cr, lampX - 28, kFloorY - 300);
    cairo_close_path(cr);
    cairo_fill(cr);
    // The glow's alpha swings 0.22 ± 0.08 over one beat: 0.22 at beat 0, 0.30 at beat 0.25.
    double glow = 0.22 + 0.08 * std::sin(glowBeat * 2 * M_PI);
    cairo_pattern_t* lampGlow = cairo_pattern_create_radial(lampX, kFloorY - 240, 10, lampX, kFloorY - 240, 220);
    cairo_pattern_add_color_stop_rgba(lampGlow, 0, 1, 0.9, 0.6, glow);
    cairo_pattern_add_color_stop_rgba(lampGlow, 1, 1, 0.9, 0.6, 0);
    cairo_set_source(cr, lampGlow);
    // The radial source fades to nothing at radius 220, so painting the whole surface only
    // brightens the lamp's surroundings.
    cairo_paint(cr);
    cairo_pattern_destroy(lampGlow);
    setColour(cr, shade(accent, -0.35));
    roundedRect(cr, sofaX + 100, kFloorY + 40, 240, 30, 8);
    cairo_fill(cr);
}

void drawKitchen(cairo_t* cr, const SetLook& look) {
    const Rgb furniture = look.palette[1], accent = look.palette[2];
    backWall(cr, look, false);
    // Tiled splashback behind the counter.
    setColour(cr, shade(look.palette[0], 0.45), 0.5);
    for (double y = 250; y < 400; y += 30)
        for (double x = (static_cast<int>(y) / 30 % 2) * 15; x < kW; x += 30) cairo_rectangle(cr, x + 1, y + 1, 27, 27);
    cairo_fill(cr);
    // Cabinets stop short of kW - 260, which leaves five at x 40 to 640 and keeps the fridge's
    // corner clear.
    for (double x = 40; x < kW - 260; x += 150) {
        rect(cr, shade(furniture, -0.1), x, 60, 140, 150);
        rect(cr, shade(furniture, 0.1), x + 10, 70, 120, 130);
        rect(cr, {0.85, 0.8, 0.6}, x + 60, 180, 20, 8);
    }
    window(cr, 420, 250, 180, 120, shade(accent, 0.4), look.night);
    rect(cr, shade(furniture, -0.2), 0, 400, kW - 240, kFloorY - 400);
    rect(cr, shade(accent, 0.3), 0, 390, kW - 240, 16);
    for (double x = 20; x < kW - 260; x += 110) rect(cr, shade(furniture, -0.05), x, 420, 96, 16);
    // The fridge, with magnets.
    setColour(cr, shade(accent, 0.55));
    roundedRect(cr, kW - 220, 110, 190, kFloorY - 110, 18);
    cairo_fill(cr);
    rect(cr, shade(accent, 0.2), kW - 220, 250, 190, 6);
    rect(cr, {0.3, 0.3, 0.3}, kW - 60, 140, 10, 80);
    // The four magnets cycle through palette[0], [1], [2], then [0] again.
    for (int i = 0; i < 4; ++i) rect(cr, look.palette[static_cast<std::size_t>(i) % 3], kW - 200 + i * 34, 300, 18, 18);
    checkerFloor(cr, {0.92, 0.9, 0.84}, shade(accent, -0.1));
    // The kitchen table in front.
    setColour(cr, shade(furniture, 0.2));
    roundedRect(cr, 300, kFloorY + 30, 420, 40, 10);
    cairo_fill(cr);
    rect(cr, shade(furniture, -0.3), 330, kFloorY + 70, 14, 80);
    rect(cr, shade(furniture, -0.3), 676, kFloorY + 70, 14, 80);
}

void drawFrontDoor(cairo_t* cr, const SetLook& look) {
    const Rgb furniture = look.palette[1], accent = look.palette[2];
    backWall(cr, look, true);
    rect(cr, shade(accent, -0.2), 0, kFloorY * 0.62, kW, 10);
    checkerFloor(cr, shade(furniture, -0.45), shade(furniture, -0.25));
    double dx = 420;
    door(cr, dx, 110, 190, kFloorY - 110, shade(accent, -0.15), true);
    rect(cr, {0.75, 0.86, 0.95}, dx + 55, 140, 80, 60);  // the door's little window
    // The staircase going up on one side, with its banister.
    setColour(cr, shade(furniture, -0.3));
    // Eight steps, each 40 tall, share a right edge at 340 and lose 38 in width per step up.
    for (int i = 0; i < 8; ++i) cairo_rectangle(cr, 40 + i * 38, kFloorY - (i + 1) * 40, 300 - i * 38, 40);
    cairo_fill(cr);
    setColour(cr, shade(furniture, 0.2));
    cairo_set_line_width(cr, 8);
    cairo_move_to(cr, 330, kFloorY - 80);
    cairo_line_to(cr, 40, kFloorY - 380);
    cairo_stroke(cr);
    // Coat rack and a side table with the phone.
    rect(cr, {0.25, 0.18, 0.12}, 760, 170, 10, kFloorY - 170);
    setColour(cr, look.palette[0]);
    cairo_arc(cr, 745, 210, 26, 0, 2 * M_PI);
    cairo_fill(cr);
    setColour(cr, accent);
    cairo_arc(cr, 790, 230, 24, 0, 2 * M_PI);
    cairo_fill(cr);
    rect(cr, shade(furniture, -0.2), 830, kFloorY - 120, 140, 16);
    rect(cr, shade(furniture, -0.4), 845, kFloorY - 104, 12, 104);
    rect(cr, shade(furniture, -0.4), 943, kFloorY - 104, 12, 104);
    rect(cr, {0.8, 0.15, 0.15}, 870, kFloorY - 150, 60, 30);
    rect(cr, shade(accent, 0.2), dx - 20, kFloorY + 10, 230, 30);  // the welcome mat
}

void drawDiner(cairo_t* cr, const SetLook& look) {
    const Rgb furniture = look.palette[1], accent = look.palette[2];
    backWall(cr, look, false);
    rect(cr, {0.9, 0.9, 0.88}, 0, 300, kW, 40);
    // Neon sign.
    setColour(cr, {0.1, 0.1, 0.12});
    roundedRect(cr, 360, 60, 300, 110, 16);
    cairo_fill(cr);
    // Drawn through label so a mirrored take still shows the sign readable.
    label(cr, "EAT", 410, 150, 96, {1, 0.3, 0.55});
    // Pie case and the order window.
    rect(cr, {0.75, 0.88, 0.92}, 80, 200, 200, 90);
    for (int i = 0; i < 3; ++i) {
        setColour(cr, {0.85, 0.6, 0.3});
        // Arcs from π to 2π are the upper halves in cairo's y-down space, so the pies sit as domes
        // on the shelf.
        cairo_arc(cr, 120 + i * 60, 260, 22, M_PI, 2 * M_PI);
        cairo_fill(cr);
    }
    rect(cr, shade(look.palette[0], -0.5), 720, 110, 240, 140);
    rect(cr, {0.85, 0.85, 0.85}, 720, 240, 240, 12);
    checkerFloor(cr, {0.95, 0.95, 0.93}, {0.1, 0.1, 0.12});
    // The counter with its stools.
    rect(cr, shade(furniture, -0.1), 0, 360, kW, kFloorY - 360);
    rect(cr, {0.85, 0.85, 0.88}, 0, 350, kW, 16);
    // Eight stools at x 60 to 970, drawn after the counter so they stand in front of it.
    for (double x = 60; x < kW; x += 130) {
        rect(cr, {0.7, 0.7, 0.72}, x + 26, kFloorY - 20, 8, 120);
        setColour(cr, accent);
        roundedRect(cr, x, kFloorY - 40, 60, 24, 10);
        cairo_fill(cr);
    }
}

void drawOffice(cairo_t* cr, const SetLook& look) {
    const Rgb furniture = look.palette[1], accent = look.palette[2];
    backWall(cr, look, false);
    // Window with blinds and a wall clock.
    rect(cr, shade(accent, 0.4), 90, 70, 280, 200);
    setColour(cr, {0.92, 0.9, 0.82});
    // Slats 9 tall every 14 fill the window from 76 to 266.
    for (double y = 76; y < 266; y += 14) cairo_rectangle(cr, 96, y, 268, 9);
    cairo_fill(cr);
    setColour(cr, {0.95, 0.95, 0.95});
    cairo_arc(cr, 560, 120, 46, 0, 2 * M_PI);
    cairo_fill(cr);
    setColour(cr, {0.1, 0.1, 0.1});
    cairo_set_line_width(cr, 5);
    cairo_move_to(cr, 560, 120);
    cairo_line_to(cr, 560, 88);
    cairo_move_to(cr, 560, 120);
    cairo_line_to(cr, 584, 128);
    cairo_stroke(cr);
    // Filing cabinets and the water cooler.
    for (int i = 0; i < 2; ++i) {
        rect(cr, {0.55, 0.57, 0.58}, 700 + i * 110, 200, 100, kFloorY - 200);
        for (int d = 0; d < 4; ++d) rect(cr, {0.4, 0.42, 0.44}, 735 + i * 110, 230 + d * 60, 30, 8);
    }
    rect(cr, {0.85, 0.85, 0.85}, 930, 280, 60, kFloorY - 280);
    setColour(cr, {0.55, 0.78, 0.95}, 0.85);
    roundedRect(cr, 935, 190, 50, 90, 12);
    cairo_fill(cr);
    rect(cr, shade(furniture, -0.55), 0, kFloorY, kW, kH - kFloorY);  // carpet
    // Two desks with beige monitors.
    for (double x : {120.0, 420.0}) {
        rect(cr, shade(furniture, -0.1), x, kFloorY - 60, 240, 26);
        rect(cr, shade(furniture, -0.35), x + 10, kFloorY - 34, 18, 90);
        rect(cr, shade(furniture, -0.35), x + 212, kFloorY - 34, 18, 90);
        rect(cr, {0.86, 0.82, 0.7}, x + 70, kFloorY - 160, 110, 96);
        // The monitor screens turn green in night takes.
        rect(cr, look.night ? Rgb{0.2, 0.6, 0.3} : Rgb{0.15, 0.25, 0.3}, x + 82, kFloorY - 150, 86, 66);
    }
}

void drawHair(cairo_t* cr, const CastMember& c, double hx, double hy, double r) {
    setColour(cr, c.hair);
    // Unknown styles, including 0, get the plain cap. The arcs of a style join into one path and
    // are filled once at the end.
    switch (c.hairStyle) {
        case 1:  // a perm: a cloud of curls
            for (int i = 0; i < 7; ++i) {
                double a = M_PI * (1.0 + i / 6.0);
                cairo_arc(cr, hx + std::cos(a) * r * 0.95, hy + std::sin(a) * r * 0.95, r * 0.45, 0, 2 * M_PI);
            }
            break;
        case 2:  // a side ponytail
            cairo_arc(cr, hx, hy - r * 0.35, r * 0.98, M_PI * 1.05, M_PI * 1.95);
            cairo_arc(cr, hx + r * 1.1, hy, r * 0.38, 0, 2 * M_PI);
            break;
        case 3:  // a mullet: short on top, long at the back
            cairo_arc(cr, hx, hy - r * 0.35, r * 0.98, M_PI * 1.05, M_PI * 1.95);
            cairo_rectangle(cr, hx - r * 1.05, hy - r * 0.2, r * 0.45, r * 1.5);
            break;
        case 4:  // a bowl cut
            cairo_arc(cr, hx, hy - r * 0.1, r * 1.08, M_PI, 2 * M_PI);
            break;
        default:
            cairo_arc(cr, hx, hy - r * 0.45, r * 0.95, M_PI * 1.05, M_PI * 1.95);
    }
    cairo_fill(cr);
}

// One of the cast; `step` and `turn` (from the clip's beat) shift the body and the head.
void drawFigure(cairo_t* cr, const CastMember& c, double x, double floorY, double height, double step, double turn) {
    // With height 300 the head radius is 33 and the body top is 230.7 above the floor, so the
    // 138-tall body ends about 93 up and overlaps the 126-tall legs.
    double headR = height * 0.11;
    double bodyTop = floorY - height + headR * 2.1;
    setColour(cr, shade(c.outfit, -0.55));
    // A positive step lifts the left leg up to 10 and a negative one the right, so the legs
    // alternate as step swings through a cosine.
    roundedRect(cr, x - height * 0.09, floorY - height * 0.42 - std::max(0.0, step) * 10, height * 0.07,
                height * 0.42, 6);
    roundedRect(cr, x + height * 0.02, floorY - height * 0.42 - std::max(0.0, -step) * 10, height * 0.07,
                height * 0.42, 6);
    cairo_fill(cr);
    setColour(cr, c.outfit);
    roundedRect(cr, x - height * 0.16, bodyTop, height * 0.32, height * 0.46, height * 0.08);
    cairo_fill(cr);
    // Arms, swinging with the step.
    setColour(cr, shade(c.outfit, -0.15));
    cairo_set_line_width(cr, height * 0.06);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_move_to(cr, x - height * 0.15, bodyTop + height * 0.06);
    cairo_line_to(cr, x - height * 0.22 - step * 12, bodyTop + height * 0.36);
    cairo_move_to(cr, x + height * 0.15, bodyTop + height * 0.06);
    cairo_line_to(cr, x + height * 0.22 + step * 12, bodyTop + height * 0.36);
    cairo_stroke(cr);
    // `turn` shifts the head sideways, and the eyes move a further fifth of it, so the face looks
    // toward the turn.
    double hx = x + turn, hy = bodyTop - headR * 0.9;
    setColour(cr, c.skin);
    cairo_arc(cr, hx, hy, headR, 0, 2 * M_PI);
    cairo_fill(cr);
    drawHair(cr, c, hx, hy, headR);
    setColour(cr, {0.1, 0.08, 0.08});
    cairo_arc(cr, hx - headR * 0.35 + turn * 0.2, hy + headR * 0.05, headR * 0.1, 0, 2 * M_PI);
    cairo_arc(cr, hx + headR * 0.35 + turn * 0.2, hy + headR * 0.05, headR * 0.1, 0, 2 * M_PI);
    cairo_fill(cr);
}

void drawLights(cairo_t* cr, const SetLook& look) {
    // keyWarmth lies in [-1, 1]. Warm values take blue out of each spot and cool ones take a
    // little green: at 0.5 the spot centre is (1, 1, 0.85).
    double warm = look.keyWarmth;
    for (double lx : look.lightX) {
        cairo_pattern_t* spot = cairo_pattern_create_radial(lx, -40, 20, lx, 200, 520);
        cairo_pattern_add_color_stop_rgba(spot, 0, 1, 1 - std::max(0.0, -warm) * 0.1, 0.95 - std::max(0.0, warm) * 0.3,
                                          look.night ? 0.12 : 0.22);
        cairo_pattern_add_color_stop_rgba(spot, 1, 1, 1, 0.95, 0);
        cairo_set_source(cr, spot);
        cairo_paint(cr);
        cairo_pattern_destroy(spot);
    }
    // Above 0.2 either way the whole frame gets an orange or blue wash of alpha |warm| × 0.12,
    // 0.06 at warmth 0.5.
    if (std::abs(warm) > 0.2) {
        cairo_set_source_rgba(cr, warm > 0 ? 1 : 0.3, warm > 0 ? 0.6 : 0.5, warm > 0 ? 0.2 : 1, std::abs(warm) * 0.12);
        cairo_paint(cr);
    }
    // The vignette is clear inside 0.35 of the height and reaches 55% black at 0.75 of the width.
    cairo_pattern_t* vignette = cairo_pattern_create_radial(kW / 2, kH / 2, kH * 0.35, kW / 2, kH / 2, kW * 0.75);
    cairo_pattern_add_color_stop_rgba(vignette, 0, 0, 0, 0, 0);
    cairo_pattern_add_color_stop_rgba(vignette, 1, 0, 0, 0, 0.55);
    cairo_set_source(cr, vignette);
    cairo_paint(cr);
    cairo_pattern_destroy(vignette);
}

const std::vector<Rgb>& skins() {
    // castInPrompt indexes these tables by the hash of a first name, so a given name keeps its
    // skin and hair in every prompt.
    static const std::vector<Rgb> table = {{0.96, 0.80, 0.66}, {0.78, 0.57, 0.40}, {0.55, 0.37, 0.25},
                                           {0.90, 0.72, 0.58}, {0.68, 0.48, 0.33}};
    return table;
}

const std::vector<Rgb>& hairs() {
    static const std::vector<Rgb> table = {{0.12, 0.08, 0.05}, {0.35, 0.2, 0.1}, {0.8, 0.65, 0.3},
                                           {0.55, 0.15, 0.08}, {0.6, 0.6, 0.6}};
    return table;
}

int hairStyleIn(const std::string& look) {
    static const std::vector<std::pair<const char*, int>> words = {
        {"perm", 1}, {"curl", 1}, {"ponytail", 2}, {"scrunchie", 2}, {"mullet", 3}, {"bowl cut", 4}};
    // List order decides, so a look naming both a perm and a ponytail gets the perm. No match
    // gives style 0.
    for (const auto& [word, style] : words)
        if (look.find(word) != std::string::npos) return style;
    return 0;
}

struct PngSink {
    std::string bytes;
};

// libpng calls this for each chunk of output, and it appends the chunk to the PngSink given as the
// io pointer.
void pngWrite(png_structp png, png_bytep data, png_size_t length) {
    static_cast<PngSink*>(png_get_io_ptr(png))->bytes.append(reinterpret_cast<const char*>(data), length);
}

// Only plain locals here: libpng reports errors with longjmp.
bool encodePng(const unsigned char* pixels, int width, int height, int stride, unsigned char* row, PngSink* sink) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    // Any later libpng error longjmps back here, and the structs are freed before false is
    // returned.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return false;
    }
    png_set_write_fn(png, sink, pngWrite, nullptr);
    // Fastest compression with the SUB filter: quick to encode, and the flat colours still
    // compress well.
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
        // cairo RGB24 keeps each pixel in a native-endian 32-bit word with red in bits 16 to 23
        // and the top byte unused. Each row is repacked into three bytes per pixel in `row`, which
        // must hold width × 3 bytes.
        const auto* src = reinterpret_cast<const std::uint32_t*>(pixels + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < width; ++x) {
            row[x * 3] = static_cast<unsigned char>(src[x] >> 16);
            row[x * 3 + 1] = static_cast<unsigned char>(src[x] >> 8);
            row[x * 3 + 2] = static_cast<unsigned char>(src[x]);
        }
        png_write_row(png, row);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

const char* setKindName(SetKind kind) {
    switch (kind) {
        case SetKind::Kitchen: return "kitchen";
        case SetKind::FrontDoor: return "front door";
        case SetKind::Diner: return "diner";
        case SetKind::Office: return "office";
        // LivingRoom leaves the switch and shares the fallback return with any value not listed.
        case SetKind::LivingRoom: break;
    }
    return "living room";
}

SetKind setForPrompt(std::string_view prompt) {
    static const std::vector<std::pair<const char*, SetKind>> words = {
        {"kitchen", SetKind::Kitchen},       {"diner", SetKind::Diner},          {"office", SetKind::Office},
        {"front door", SetKind::FrontDoor},  {"doorway", SetKind::FrontDoor},    {"hallway", SetKind::FrontDoor},
        {"porch", SetKind::FrontDoor},       {"living room", SetKind::LivingRoom}, {"den", SetKind::LivingRoom},
        {"loft", SetKind::LivingRoom}};
    // The earliest whole-word match in the prompt wins, whatever the list order: "a den off the
    // kitchen" gives LivingRoom because "den" comes first. With no match it stays LivingRoom.
    std::string lower = toLower(prompt);
    std::size_t best = std::string::npos;
    SetKind found = SetKind::LivingRoom;
    for (const auto& [word, kind] : words) {
        // Whole words only: "den" is not "garden", "office" may be "offices".
        for (auto pos = lower.find(word); pos != std::string::npos; pos = lower.find(word, pos + 1)) {
            bool startOk = pos == 0 || !std::isalpha(static_cast<unsigned char>(lower[pos - 1]));
            std::size_t end = pos + std::string_view(word).size();
            // A trailing 's' also counts as a word end, so plurals match.
            bool endOk = end >= lower.size() || !std::isalpha(static_cast<unsigned char>(lower[end])) || lower[end] == 's';
            if (startOk && endOk) {
                if (pos < best) {
                    best = pos;
                    found = kind;
                }
                // Later hits of the same word lie further right and cannot win, so the first
                // accepted one is enough.
                break;
            }
        }
    }
    return found;
}

std::vector<CastMember> castInPrompt(std::string_view prompt) {
    std::vector<CastMember> cast;
    std::string text(prompt);
    // Looks at each " (...)" group in turn, at most four cast members. The next search starts past
    // this bracket.
    for (auto open = text.find(" ("); open != std::string::npos && cast.size() < 4; open = text.find(" (", open + 2)) {
        auto close = text.find(')', open);
        if (close == std::string::npos) break;
        std::string look = toLower(text.substr(open + 2, close - open - 2));
        auto colours = coloursInText(look);
        // A group naming no colour is not a cast description.
        if (colours.empty()) continue;
        // The name: one or two capitalised words right before the bracket; "The ..." is a prop.
        auto wordStart = [&](std::size_t end) {
            std::size_t start = end;
            while (start > 0 && std::isalpha(static_cast<unsigned char>(text[start - 1]))) --start;
            return start;
        };
        // text[open] is the space, so this walks back over the letters just before it. With no
        // letters the group is skipped, and the name must start with a capital.
        std::size_t start = wordStart(open);
        if (start == open || !std::isupper(static_cast<unsigned char>(text[start]))) continue;
        // A capitalised word just before extends the name to two words, as in "Dana Ruiz (".
        if (start >= 2 && text[start - 1] == ' ') {
            std::size_t before = wordStart(start - 1);
            if (before < start - 1 && std::isupper(static_cast<unsigned char>(text[before]))) start = before;
        }
        std::size_t prev = start >= 2 && text[start - 1] == ' ' ? wordStart(start - 1) : start;
        // Skipped when the name or the word before it begins with "The ", and below when the name
        // itself contains a colour word.
        if (text.compare(prev, 4, "The ") == 0 || text.compare(start, 4, "The ") == 0) continue;
        std::string name = text.substr(start, open - start);
        if (!coloursInText(toLower(name)).empty()) continue;
        std::string first = name.substr(0, name.find(' '));
        bool seen = false;
        // Members are kept unique by first name, so a later mention of the same person is dropped.
        for (const auto& c : cast) seen = seen || c.name.substr(0, c.name.find(' ')) == first;
        if (seen) continue;
        std::uint64_t h = hashBytes(first);
        CastMember c;
        c.name = name;
        c.outfit = colours.back().rgb;  // "a perm and a teal sweater": the garment's colour comes last
        c.skin = skins()[h % skins().size()];
        c.hair = hairs()[(h >> 8) % hairs().size()];
        c.hairStyle = hairStyleIn(look);
        cast.push_back(c);
    }
    return cast;
}

// The seed is the prompt's hash, so palette fallbacks, the made-up cast and every take are
// repeatable. take is raised to at least 1.
SetLook lookForPrompt(std::string_view prompt, int take) {
    SetLook look;
    look.seed = hashBytes(prompt);
    look.take = std::max(1, take);
    look.set = setForPrompt(prompt);
    Rng rng(look.seed);
    std::string lower = toLower(prompt);
    // The walls' colour is the one named right before "walls"; the others follow in order of mention.
    if (auto walls = lower.find(" walls"); walls != std::string::npos) {
        auto before = coloursInText(lower.substr(walls > 40 ? walls - 40 : 0, walls > 40 ? 40 : walls));
        if (!before.empty()) look.palette.push_back(before.back().rgb);
        for (const auto& c : coloursInText(lower.substr(walls))) look.palette.push_back(c.rgb);
    }
    for (const auto& c : coloursInText(prompt)) look.palette.push_back(c.rgb);
    while (look.palette.size() < 3) look.palette.push_back(namedColours()[rng.below(namedColours().size())].rgb);
    look.cast = castInPrompt(prompt);
    // With no cast found, two or three figures are made up, each with an outfit from palette[1],
    // [2], ... in turn.
    if (look.cast.empty()) {
        std::size_t figures = 2 + rng.below(2);
        for (std::size_t i = 0; i < figures; ++i) {
            CastMember c;
            c.outfit = look.palette[(i + 1) % look.palette.size()];
            c.skin = skins()[rng.below(skins().size())];
            c.hair = hairs()[rng.below(hairs().size())];
            c.hairStyle = static_cast<int>(rng.below(5));
            look.cast.push_back(c);
        }
    }
    // Plain substring tests, so any word containing "dark" or "night" turns the set to night.
    look.night = lower.find("lamplight") != std::string::npos || lower.find("night") != std::string::npos ||
                 lower.find("dark") != std::string::npos;
    look.caption = captionFor(prompt);

    // The take: the first is the plain wide shot; each later one draws its own camera, light and blocking.
    look.lightX = {kW * 0.3, kW * 0.7};
    double n = static_cast<double>(look.cast.size());
    // Slots are spread evenly over a 600-wide band from 212: two figures stand at 412 and 612,
    // three at 362, 512 and 662.
    for (std::size_t i = 0; i < look.cast.size(); ++i) look.castX.push_back(212 + 600.0 / (n + 1) * static_cast<double>(i + 1));
    if (look.take > 1) {
        // Seeded by the take number chained onto the prompt seed, so each take differs from the
        // others but repeats itself. The draws come in a fixed order, and reordering them changes
        // every take.
        Rng t(hashBytes(std::to_string(look.take), look.seed));
        look.zoom = 1.15 + 0.25 * t.unit();
        // The focus stays within [0.5/zoom, 1 - 0.5/zoom], which keeps the zoomed view inside the
        // canvas. focusY is held to the lower 60% of that range, toward the floor.
        look.focusX = 0.5 / look.zoom + t.unit() * (1 - 1 / look.zoom);
        look.focusY = 0.5 / look.zoom + (0.4 + 0.6 * t.unit()) * (1 - 1 / look.zoom);
        // Even takes are mirrored.
        look.mirrored = look.take % 2 == 0;
        look.keyWarmth = t.unit() * 2 - 1;
        look.lightX = {kW * (0.1 + 0.35 * t.unit()), kW * (0.55 + 0.35 * t.unit())};
        // A Fisher-Yates shuffle changes who stands in which slot, and the slots themselves are
        // then nudged by up to ±40.
        for (std::size_t i = look.cast.size(); i > 1; --i) std::swap(look.cast[i - 1], look.cast[t.below(i)]);
        for (auto& x : look.castX) x += (t.unit() - 0.5) * 80;
    }
    return look;
}

void drawShot(cairo_t* cr, const SetLook& look, double beat, double width, double height) {
    cairo_save(cr);
    cairo_scale(cr, width / kW, height / kH);
    // The camera: a slow push and drift that comes back to where it started, so clips loop.
    double swing = std::sin(beat * 2 * M_PI), breathe = (1 - std::cos(beat * 2 * M_PI)) / 2;
    double zoom = look.zoom * (1 + 0.08 * breathe);
    double fx = std::clamp(look.focusX + 0.03 * swing, 0.5 / zoom, 1 - 0.5 / zoom);
    // The focus is clamped again at the breathing zoom, which is up to 8% tighter at beat 0.5.
    double fy = std::clamp(look.focusY, 0.5 / zoom, 1 - 0.5 / zoom);
    cairo_translate(cr, kW / 2, kH / 2);
    cairo_scale(cr, zoom, zoom);
    // These calls centre the canvas, zoom, then move the focus point to the centre.
    cairo_translate(cr, -fx * kW, -fy * kH);
    if (look.mirrored) {
        // Translate by kW and scale by -1 mirror the set and cast about the canvas's vertical
        // centre line.
        cairo_translate(cr, kW, 0);
        cairo_scale(cr, -1, 1);
    }
    switch (look.set) {
        case SetKind::Kitchen: drawKitchen(cr, look); break;
        case SetKind::FrontDoor: drawFrontDoor(cr, look); break;
        case SetKind::Diner: drawDiner(cr, look); break;
        case SetKind::Office: drawOffice(cr, look); break;
        case SetKind::LivingRoom: drawLivingRoom(cr, look, beat); break;
    }
    for (std::size_t i = 0; i < look.cast.size(); ++i) {
        // Each figure runs 0.3 of a cycle behind the one before, sways ±18 and turns its head up
        // to 8. Odd-indexed figures stand 10 lower and 20 shorter to stagger depth.
        double phase = (beat + static_cast<double>(i) * 0.3) * 2 * M_PI;
        double x = look.castX[i] + 18 * std::sin(phase);
        drawFigure(cr, look.cast[i], x, kFloorY + 90 + 10 * static_cast<double>(i % 2),
                   300 - 20 * static_cast<double>(i % 2), std::cos(phase), 8 * std::sin(phase));
    }
    if (look.mirrored) {
        // Applying the mirror again cancels it, so the lights are placed unflipped at their lightX
        // positions.
        cairo_translate(cr, kW, 0);
        cairo_scale(cr, -1, 1);
    }
    drawLights(cr, look);
    cairo_restore(cr);
    // The channel bug stays put whatever the camera does.
    cairo_save(cr);
    cairo_scale(cr, width / kW, height / kH);
    label(cr, "RW 7", kW - 92, 48, 26, {1, 1, 1}, 0.55);
    cairo_restore(cr);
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
    // Too-wide captions shrink to fit 90% of the frame: an advance of 1200 at scale 1 gives a size
    // of 34 × 921.6 / 1200, about 26.1.
    if (ext.x_advance > maxWidth) {
        size *= maxWidth / ext.x_advance;
        cairo_set_font_size(cr, size);
        cairo_text_extents(cr, caption.c_str(), &ext);
    }
    double barH = size * 2.0;
    // The bar is twice the font size tall and sits 22 × scale above the bottom edge. The baseline
    // is set about mid-bar.
    double y = kH * scale - barH - 22 * scale;
    cairo_set_source_rgba(cr, 0, 0, 0, 0.62);
    cairo_rectangle(cr, 0, y, kW * scale, barH);
    cairo_fill(cr);
    double x = (kW * scale - ext.x_advance) / 2;
    double baseline = y + barH / 2 + size * 0.35;
    cairo_set_source_rgba(cr, 0, 0, 0, 0.8);
    // A dark copy 2 × scale down and to the right gives a shadow behind the yellow text.
    cairo_move_to(cr, x + 2 * scale, baseline + 2 * scale);
    cairo_show_text(cr, caption.c_str());
    cairo_set_source_rgb(cr, 1, 0.95, 0.4);
    cairo_move_to(cr, x, baseline);
    cairo_show_text(cr, caption.c_str());
    cairo_restore(cr);
}

void addTapeNoise(cairo_surface_t* surface, std::uint64_t seed, int strength) {
    // cairo needs flush before direct pixel access and mark_dirty after it, or its cached view of
    // the surface goes stale.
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
        // Every third row is darkened by the full strength, like a scanline.
        int line = (y % 3 == 0) ? -strength : 0;
        auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < w; ++x) {
            int grain = cells[static_cast<std::size_t>(x / 2)] + line;
            std::uint32_t p = row[x];
            auto channel = [&](int shift) {
                int v = static_cast<int>((p >> shift) & 0xFF) + grain;
                return static_cast<std::uint32_t>(std::clamp(v, 0, 255)) << shift;
            };
            // The top byte is kept as it is, and each colour channel is clamped to 0 to 255 after
            // the grain is added.
            row[x] = (p & 0xFF000000u) | channel(16) | channel(8) | channel(0);
        }
    }
    cairo_surface_mark_dirty(surface);
}

std::string pngBytes(cairo_surface_t* surface) {
    cairo_surface_flush(surface);
    int width = cairo_image_surface_get_width(surface), height = cairo_image_surface_get_height(surface);
    // The row buffer is made here so that encodePng, which libpng may longjmp out of, owns no
    // object with a destructor.
    std::vector<unsigned char> row(static_cast<std::size_t>(width) * 3);
    PngSink sink;
    if (!encodePng(cairo_image_surface_get_data(surface), width, height, cairo_image_surface_get_stride(surface),
                   row.data(), &sink))
        throw std::runtime_error("PNG encoding failed");
    return sink.bytes;
}

std::string drawStill(std::string_view prompt, int width, int height, int take) {
    // If either side falls outside 64 to 2048, both reset to 1024 by 768.
    if (width < 64 || width > 2048 || height < 64 || height > 2048) {
        width = 1024;
        height = 768;
    }
    SetLook look = lookForPrompt(prompt, take);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cr = cairo_create(surface);
    drawShot(cr, look, 0, width, height);
    cairo_save(cr);
    cairo_scale(cr, width / kW, height / kH);
    // The caption is drawn in design units under the same output scaling, so it keeps its place at
    // any size.
    drawCaption(cr, look.caption, 1.0);
    cairo_restore(cr);
    cairo_destroy(cr);
    // The grain seed mixes the prompt hash with the take, so every take has its own grain and one
    // still repeats byte for byte.
    addTapeNoise(surface, look.seed ^ static_cast<std::uint64_t>(look.take), 6);
    std::string png;
    try {
        png = pngBytes(surface);
    } catch (...) {
        cairo_surface_destroy(surface);
        throw;
    }
    cairo_surface_destroy(surface);
    return png;
}

}  // namespace reelwright::sim
