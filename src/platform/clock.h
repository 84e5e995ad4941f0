#pragma once
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace reelwright::platform {

// Thrown by sleep() once the clock has been shut down, so long polls end with the studio.
class ClockStopped : public std::runtime_error {
public:
    ClockStopped() : std::runtime_error("The studio is shutting down.") {}
};

class Clock {
public:
    virtual ~Clock() = default;
    virtual std::int64_t nowMs() = 0;  // milliseconds since the epoch
    virtual void sleep(std::int64_t ms) = 0;
};

class RealClock : public Clock {
public:
    std::int64_t nowMs() override;
    void sleep(std::int64_t ms) override;
    // Wakes every sleeper; this and later sleeps throw ClockStopped.
    void stop();

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopped_ = false;
};

// Time moves only when someone sleeps or advance() is called; sleeps return at once.
class VirtualClock : public Clock {
public:
    explicit VirtualClock(std::int64_t startMs = 1'700'000'000'000) : now_(startMs) {}
    std::int64_t nowMs() override;
    void sleep(std::int64_t ms) override;
    void advance(std::int64_t ms);
    std::vector<std::int64_t> sleeps();  // every sleep asked for, in order
    void stop();

private:
    std::mutex mutex_;
    std::int64_t now_;
    std::vector<std::int64_t> sleeps_;
    bool stopped_ = false;
};

}  // namespace reelwright::platform
