/*
 * Paints generated video frames with cairo: a title card, an end card, a slow pan-and-zoom over a
 * still image, a placeholder for frames that failed to render, and a lower-third title strip. Each
 * paint function draws one frame from a CardClock, with t as the time into the card and total as
 * its length, so the animation depends only on those two values. Sizes are given in a unit of
 * height/480, so a layout designed for a 480-line frame scales to any height. Callers set colour
 * and font face before drawing text, and drawCentred then picks the font size, shrinking and
 * finally cutting the text until it fits.
 */
#include "episode/card_painter.h"

#include <algorithm>
#include <cmath>

namespace reelwright::episode {

namespace {

struct Colour {
    double r, g, b;
};
// Byte channel values are divided by 255 to give cairo's 0–1 range.
constexpr Colour kInk{0x02 / 255.0, 0x06 / 255.0, 0x17 / 255.0};
constexpr Colour kPanel{0x0f / 255.0, 0x17 / 255.0, 0x2a / 255.0};
constexpr Colour kPrimary{0x4f / 255.0, 0x46 / 255.0, 0xe5 / 255.0};
constexpr Colour kAccentText{0x81 / 255.0, 0x8c / 255.0, 0xf8 / 255.0};
constexpr Colour kPaper{0xf8 / 255.0, 0xfa / 255.0, 0xfc / 255.0};
constexpr Colour kMuted{0x64 / 255.0, 0x74 / 255.0, 0x8b / 255.0};
constexpr Colour kYellow{0xfa / 255.0, 0xcc / 255.0, 0x15 / 255.0};

constexpr const char* kTitleFace = "DejaVu Sans";
constexpr const char* kTerminalFace = "DejaVu Sans Mono";
constexpr double kLowerThirdSeconds = 3.5;

void setColour(cairo_t* cr, Colour c, double alpha = 1.0) { cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha); }

// Only ASCII letters change; bytes of 0x80 and above are outside the range, so accented letters
// stay as they are.
std::string upper(const std::string& text) {
    std::string out = text;
    for (auto& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

void useFont(cairo_t* cr, const char* face, bool bold, double size) {
    cairo_select_font_face(cr, face, CAIRO_FONT_SLANT_NORMAL, bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
}

// Uses the advance rather than the ink width, so the result is the pen distance the text covers,
// spaces included.
double textWidth(cairo_t* cr, const std::string& text) {
    cairo_text_extents_t e;
    cairo_text_extents(cr, text.c_str(), &e);
    return e.x_advance;
}

// Whole UTF-8 characters: never cuts a character in two.
std::string dropLastChar(const std::string& text) {
    std::size_t end = text.size();
    while (end > 0 && (static_cast<unsigned char>(text[end - 1]) & 0xC0) == 0x80) --end;
    return text.substr(0, end > 0 ? end - 1 : 0);
}

std::vector<std::string> wrapToWidth(cairo_t* cr, const std::string& text, double maxWidth) {
    std::vector<std::string> lines;
    std::string line, word;
    // Greedy wrapping: a word joins the line unless the line is non-empty and the joined text
    // would be too wide, so a word wider than maxWidth still gets a line of its own and is cut
    // later by drawCentred.
    auto flushWord = [&] {
        if (word.empty()) return;
        const std::string joined = line.empty() ? word : line + " " + word;
        if (!line.empty() && textWidth(cr, joined) > maxWidth) {
            lines.push_back(line);
            line = word;
        } else {
            line = joined;
        }
        word.clear();
    };
    for (unsigned char c : text) {
        // Any byte up to space ends a word; the text is split on those bytes only.
        if (c <= 0x20) flushWord();
        else word += static_cast<char>(c);
    }
    flushWord();
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// Text centred on cx in at most maxLines lines of maxWidth, shrunk down to minSize and then cut
// with "…"; `top` is the first line's top. Returns the bottom of the last line.
double drawCentred(cairo_t* cr, const std::string& text, double cx, double top, double maxWidth, double size,
                   double minSize, int maxLines) {
    std::vector<std::string> lines;
    // Shrinks by 10% per pass and stops once the text fits or the next step would fall below
    // minSize, so the final size can stay above minSize: with 46 and a minimum of 18, it stops at
    // about 19.8 after eight shrinks.
    for (;; size *= 0.9) {
        cairo_set_font_size(cr, size);
        lines = wrapToWidth(cr, text, maxWidth);
        bool fits = static_cast<int>(lines.size()) <= maxLines;
        for (const auto& l : lines) fits = fits && textWidth(cr, l) <= maxWidth;
        if (fits || size * 0.9 < minSize) break;
    }
    // Lines beyond maxLines are dropped; the ellipsis below is added only to lines that are
    // themselves too wide.
    if (static_cast<int>(lines.size()) > maxLines) lines.resize(static_cast<std::size_t>(maxLines));
    for (auto& l : lines) {
        bool cut = false;
        // Once cutting has begun, the width is measured with the ellipsis attached, so the
        // finished line still fits.
        while (!l.empty() && textWidth(cr, l + (cut ? "\xE2\x80\xA6" : "")) > maxWidth) {
            l = dropLastChar(l);
            cut = true;
        }
        if (cut) l += "\xE2\x80\xA6";
    }
    cairo_font_extents_t fe;
    // Measured at the final size: ascent places each baseline below its line's top, and height
    // steps down from one line to the next.
    cairo_font_extents(cr, &fe);
    double y = top;
    for (const auto& l : lines) {
        cairo_move_to(cr, cx - textWidth(cr, l) / 2, y + fe.ascent);
        cairo_show_text(cr, l.c_str());
        y += fe.height;
    }
    // The returned bottom lets callers stack the next block of text below.
    return y;
}

// Faint scanlines over the whole frame, as on a tube set.
void scanlines(cairo_t* cr, int width, int height) {
    cairo_set_source_rgba(cr, 0, 0, 0, 0.18);
    // One path of 1-pixel rows every 4 pixels, filled in a single call; the spacing does not scale
    // with the frame.
    for (int y = 0; y < height; y += 4) cairo_rectangle(cr, 0, y, width, 1);
    cairo_fill(cr);
}

void fadeToBlack(cairo_t* cr, int width, int height, double amount) {
    // Callers pass (t − (total − d)) / d, which is negative until the last d seconds and reaches 1
    // at the end; values above 1 clamp to fully black.
    if (amount <= 0) return;
    cairo_set_source_rgba(cr, 0, 0, 0, std::min(1.0, amount));
    cairo_rectangle(cr, 0, 0, width, height);
    cairo_fill(cr);
}

// The studio's panel: ink-dark with a hard indigo shadow down and to the right.
void panel(cairo_t* cr, double x, double y, double w, double h, double unit) {
    // The shadow is filled first and then covered by the panel, leaving only its offset strip; the
    // border stroke straddles the panel's edge.
    setColour(cr, kPrimary);
    cairo_rectangle(cr, x + 12 * unit, y + 12 * unit, w, h);
    cairo_fill(cr);
    setColour(cr, kPanel);
    cairo_rectangle(cr, x, y, w, h);
    cairo_fill(cr);
    setColour(cr, kPrimary);
    cairo_set_line_width(cr, 3 * unit);
    cairo_rectangle(cr, x, y, w, h);
    cairo_stroke(cr);
}

// cairo_paint fills the whole clip, so the size is not needed.
void background(cairo_t* cr, int width, int height) {
    setColour(cr, kInk);
    cairo_paint(cr);
    (void)width;
    (void)height;
}

}  // namespace

void paintTitleCard(cairo_t* cr, int width, int height, const std::string& title, const std::string& tagline,
                    CardClock clock) {
    const double unit = height / 480.0;
    background(cr, width, height);
    // The panel drops in over the first half second.
    const double settle = std::min(1.0, clock.t / 0.5);
    const double drop = (1 - settle) * (1 - settle) * 60 * unit;
    const double w = width * 0.82, h = height * 0.5;
    // The panel is 82% of the width and half the height, centred but raised 20 units.
    const double x = (width - w) / 2, y = (height - h) / 2 - 20 * unit - drop;
    panel(cr, x, y, w, h, unit);
    setColour(cr, kYellow);
    useFont(cr, kTerminalFace, false, 16 * unit);
    drawCentred(cr, "NOW PLAYING", width / 2.0, y + 18 * unit, w - 40 * unit, 16 * unit, 10 * unit, 1);
    setColour(cr, kPaper);
    useFont(cr, kTitleFace, true, 46 * unit);
    // The title may take two lines; its bottom positions the tagline beneath it.
    double bottom = drawCentred(cr, upper(title), width / 2.0, y + 50 * unit, w - 48 * unit, 46 * unit, 18 * unit, 2);
    setColour(cr, kAccentText);
    useFont(cr, kTerminalFace, false, 20 * unit);
    drawCentred(cr, tagline, width / 2.0, bottom + 14 * unit, w - 48 * unit, 20 * unit, 12 * unit, 2);
    scanlines(cr, width, height);
    // Fades out over the last 0.6 s.
    fadeToBlack(cr, width, height, (clock.t - (clock.total - 0.6)) / 0.6);
}

void paintEndCard(cairo_t* cr, int width, int height, const std::vector<std::string>& starring,
                  const std::string& title, CardClock clock) {
    const double unit = height / 480.0;
    background(cr, width, height);
    // Names are shown for the first 65% of the card, and the title panel for the rest.
    const double titleFrom = clock.total * 0.65;
    if (clock.t < titleFrom) {
        setColour(cr, kYellow);
        useFont(cr, kTitleFace, true, 34 * unit);
        drawCentred(cr, "Starring", width / 2.0, 50 * unit, width * 0.8, 34 * unit, 20 * unit, 1);
        setColour(cr, kPaper);
        useFont(cr, kTerminalFace, false, 26 * unit);
        // As many names as the frame holds in two columns; the rest are counted.
        const std::size_t rows = 8, room = starring.size() > rows ? rows * 2 : rows;
        std::vector<std::string> names(starring.begin(), starring.begin() + static_cast<std::ptrdiff_t>(std::min(room, starring.size())));
        if (starring.size() > room) names.back() = "and " + std::to_string(starring.size() - room + 1) + " more";
        // Exactly 8 names stay in one column; from 9 on, the first 8 fill the left column and the
        // rest start at the top of the right.
        const bool twoColumns = names.size() > rows;
        const double rowHeight = 36 * unit;
        for (std::size_t i = 0; i < names.size(); ++i) {
            const std::size_t column = twoColumns ? i / rows : 0, row = twoColumns ? i % rows : i;
            // The column centres sit at 28% and 72% of the width, each column 42% wide.
            const double cx = twoColumns ? width * (column == 0 ? 0.28 : 0.72) : width / 2.0;
            const double colWidth = twoColumns ? width * 0.42 : width * 0.8;
            drawCentred(cr, names[i], cx, 110 * unit + row * rowHeight, colWidth, 26 * unit, 12 * unit, 1);
        }
    } else {
        const double w = width * 0.8, h = height * 0.34;
        const double x = (width - w) / 2, y = (height - h) / 2 - 10 * unit;
        panel(cr, x, y, w, h, unit);
        setColour(cr, kPaper);
        useFont(cr, kTitleFace, true, 44 * unit);
        drawCentred(cr, upper(title), width / 2.0, y + 30 * unit, w - 48 * unit, 44 * unit, 18 * unit, 2);
    }
    scanlines(cr, width, height);
    // Fades out over the last 0.8 s.
    fadeToBlack(cr, width, height, (clock.t - (clock.total - 0.8)) / 0.8);
}

void paintStill(cairo_t* cr, int width, int height, cairo_surface_t* still, CardClock clock, int direction) {
    const double sw = cairo_image_surface_get_width(still), sh = cairo_image_surface_get_height(still);
    // A total of zero or less holds the first frame of the move.
    const double progress = clock.total > 0 ? std::clamp(clock.t / clock.total, 0.0, 1.0) : 0;
    // From just covering the frame to 10% closer, drifting toward one side.
    const double cover = std::max(width / sw, height / sh);
    const double zoom = cover * (1.0 + 0.10 * progress);
    // An even direction moves the view centre right and any other moves it left, by up to 4% of
    // the image width; the view also rises by 2% of the height.
    const double drift = (direction % 2 == 0 ? 1 : -1) * 0.04 * progress;
    const double cx = sw * (0.5 + drift), cy = sh * (0.5 - 0.02 * progress);
    cairo_save(cr);
    setColour(cr, kInk);
    cairo_paint(cr);
    // Together these map the image point (cx, cy) to the frame centre at the current zoom.
    cairo_translate(cr, width / 2.0, height / 2.0);
    cairo_scale(cr, zoom, zoom);
    cairo_translate(cr, -cx, -cy);
    cairo_set_source_surface(cr, still, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
    // Padding repeats the edge pixels if the view reaches past the image, instead of showing
    // transparent borders.
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_paint(cr);
    // Restores the transform and source that this function changed.
    cairo_restore(cr);
}

void paintPlaceholder(cairo_t* cr, int width, int height) {
    const double unit = height / 480.0;
    setColour(cr, kInk);
    cairo_paint(cr);
    setColour(cr, kPrimary);
    cairo_set_line_width(cr, 6 * unit);
    cairo_rectangle(cr, 16 * unit, 16 * unit, width - 32 * unit, height - 32 * unit);
    cairo_stroke(cr);
    setColour(cr, kPaper);
    useFont(cr, "monospace", true, 42 * unit);
    drawCentred(cr, "SIGNAL LOST", width / 2.0, height * 0.38, width * 0.8, 42 * unit, 20 * unit, 1);
    setColour(cr, kMuted);
    useFont(cr, "monospace", false, 16 * unit);
    drawCentred(cr, "FRAME RENDER FAILED \xE2\x80\x94 HIT RESHOOT", width / 2.0, height * 0.52, width * 0.8, 16 * unit,
                10 * unit, 1);
}

void paintLowerThird(cairo_t* cr, int width, int height, const std::string& title, double t) {
    // Nothing is drawn from 3.5 s on or for an empty title, so whatever is already in the frame
    // shows unchanged.
    if (t >= kLowerThirdSeconds || title.empty()) return;
    const double unit = height / 480.0;
    // Slides in from the left, holds, slides out.
    const double in = std::min(1.0, t / 0.4), out = std::min(1.0, (kLowerThirdSeconds - t) / 0.4);
    const double shown = std::min(in, out);
    const double w = width * 0.7, h = 44 * unit;
    const double x = 24 * unit - (1 - shown) * (w + 40 * unit), y = height - h - 40 * unit;
    setColour(cr, kPrimary);
    cairo_rectangle(cr, x + 6 * unit, y + 6 * unit, w, h);
    cairo_fill(cr);
    setColour(cr, kPanel, 0.94);
    cairo_rectangle(cr, x, y, w, h);
    cairo_fill(cr);
    setColour(cr, kYellow);
    cairo_rectangle(cr, x, y, 8 * unit, h);
    cairo_fill(cr);
    setColour(cr, kPaper);
    useFont(cr, kTitleFace, true, 20 * unit);
    const double textWidthMax = w - 36 * unit;
    cairo_font_extents_t fe;
    cairo_font_extents(cr, &fe);
    std::string line = upper(title);
    bool cut = false;
    // The same cutting as in drawCentred, but on a single line at a fixed size, with no shrinking
    // first.
    while (!line.empty() && textWidth(cr, line + (cut ? "\xE2\x80\xA6" : "")) > textWidthMax) {
        line = dropLastChar(line);
        cut = true;
    }
    if (cut) line += "\xE2\x80\xA6";
    // Adding ascent and subtracting descent before halving centres the font's box vertically in
    // the strip.
    cairo_move_to(cr, x + 22 * unit, y + (h + fe.ascent - fe.descent) / 2);
    cairo_show_text(cr, line.c_str());
}

}  // namespace reelwright::episode
