#pragma once
// The theme sting over the cards, synthesized at run time: four bell-like chords and a last one
// held, computed sample by sample so nothing of it is kept.
#include <cstddef>

namespace reelwright::episode {

// count stereo frames (interleaved left, right) of the sting from `from` samples after its start,
// faded to silence by `fadeEnd` seconds; silence after it.
void stingSamples(std::size_t from, std::size_t count, double fadeEnd, float* out);

}  // namespace reelwright::episode
