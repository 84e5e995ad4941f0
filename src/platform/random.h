#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>

namespace reelwright::platform {

// Uniform source for ids and shuffles; ids are not secrets.
class Random {
public:
    explicit Random(std::uint64_t seed);
    Random();  // seeded from the system
    double uniform();                          // [0, 1)
    std::int64_t below(std::int64_t bound);    // [0, bound)

private:
    std::mutex mutex_;
    std::mt19937_64 engine_;
};

}  // namespace reelwright::platform
