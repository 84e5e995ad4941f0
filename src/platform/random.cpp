#include "platform/random.h"

namespace reelwright::platform {

namespace {

std::uint64_t systemSeed() {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
}

}  // namespace

Random::Random(std::uint64_t seed) : engine_(seed) {}

Random::Random() : engine_(systemSeed()) {}

double Random::uniform() {
    std::lock_guard<std::mutex> lock(mutex_);
    // 53 random bits give every double in [0, 1) on an even grid, never 1.
    return static_cast<double>(engine_() >> 11) * 0x1.0p-53;
}

std::int64_t Random::below(std::int64_t bound) {
    if (bound <= 1) return 0;
    std::lock_guard<std::mutex> lock(mutex_);
    std::uniform_int_distribution<std::int64_t> pick(0, bound - 1);
    return pick(engine_);
}

}  // namespace reelwright::platform
