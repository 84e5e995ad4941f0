#pragma once
// The episode's drawn frames in the studio's look: the ink background, the indigo offset panel,
// bold capitals for titles and a terminal face for small print. Fonts through fontconfig: DejaVu
// Sans Bold and DejaVu Sans Mono (fonts-dejavu-core).
#include <cairo.h>

#include <string>
#include <vector>

namespace reelwright::episode {

struct CardClock {
    double t;      // seconds into the segment
    double total;  // the segment's length
};

void paintTitleCard(cairo_t* cr, int width, int height, const std::string& title, const std::string& tagline,
                    CardClock clock);
// "Starring" and the names, then the title alone for the last part.
void paintEndCard(cairo_t* cr, int width, int height, const std::vector<std::string>& starring,
                  const std::string& title, CardClock clock);
// The still (covering the frame) with a slow push-in; `direction` picks the drift.
void paintStill(cairo_t* cr, int width, int height, cairo_surface_t* still, CardClock clock, int direction);
// The studio's placeholder still: the scene's frame could not be made.
void paintPlaceholder(cairo_t* cr, int width, int height);
// The scene title in a bar at the foot of the frame, for the first seconds of a scene.
void paintLowerThird(cairo_t* cr, int width, int height, const std::string& title, double t);

}  // namespace reelwright::episode
