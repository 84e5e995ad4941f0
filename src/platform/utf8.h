#pragma once
// UTF-8 as the readers of outside text step through it.
#include <cstddef>

namespace reelwright::platform {

// Length of the UTF-8 sequence this byte leads, 1 for a byte that leads none (a stray byte).
inline std::size_t utf8SequenceLength(unsigned char lead) {
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    return 1;
}

}  // namespace reelwright::platform
