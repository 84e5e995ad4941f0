#include "episode/sting.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "episode/episode_plan.h"

namespace reelwright::episode {

namespace {

struct Chord {
    double start;  // seconds
    std::array<double, 3> notes;  // MIDI numbers
};

// C, A minor, F, G, then C an octave up, held.
constexpr std::array<Chord, 5> kChords = {{
    {0.00, {60, 64, 67}},
    {0.45, {57, 60, 64}},
    {0.90, {53, 57, 60}},
    {1.35, {55, 59, 62}},
    {1.80, {72, 76, 79}},
}};

double frequency(double midi) { return 440.0 * std::pow(2.0, (midi - 69.0) / 12.0); }

// A bell-like tone: the note and two soft overtones under a quick attack and an exponential decay.
double tone(double midi, double t, double decay) {
    if (t < 0) return 0;
    constexpr double kTwoPi = 6.283185307179586;
    const double f = frequency(midi);
    const double attack = std::min(1.0, t / 0.01);
    const double body = std::sin(kTwoPi * f * t) + 0.35 * std::sin(kTwoPi * 2 * f * t) + 0.12 * std::sin(kTwoPi * 3 * f * t);
    return attack * std::exp(-t / decay) * body;
}

}  // namespace

void stingSamples(std::size_t from, std::size_t count, double fadeEnd, float* out) {
    for (std::size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(from + i) / SAMPLE_RATE;
        double left = 0, right = 0;
        for (std::size_t c = 0; c < kChords.size(); ++c) {
            const bool last = c + 1 == kChords.size();
            const double decay = last ? 0.9 : 0.35;
            for (std::size_t n = 0; n < 3; ++n) {
                const double v = tone(kChords[c].notes[n], t - kChords[c].start, decay);
                // Each note of a chord sits a little apart across the stereo field.
                left += v * (1.0 - 0.3 * static_cast<double>(n) / 2);
                right += v * (0.7 + 0.3 * static_cast<double>(n) / 2);
            }
        }
        // Fades over the last second before fadeEnd.
        const double fade = std::clamp(fadeEnd - t, 0.0, 1.0);
        const double gain = 0.12 * fade;
        out[2 * i] = static_cast<float>(left * gain);
        out[2 * i + 1] = static_cast<float>(right * gain);
    }
}

}  // namespace reelwright::episode
