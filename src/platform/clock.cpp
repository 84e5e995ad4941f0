/*
 * Two clocks behind one interface: RealClock reads the system clock and waits on a condition
 * variable that stop() wakes, while VirtualClock only counts time, records each requested sleep
 * and moves forward by it.
 */
#include "platform/clock.h"

#include <chrono>

namespace reelwright::platform {

std::int64_t RealClock::nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void RealClock::sleep(std::int64_t ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (stopped_) throw ClockStopped();
    if (ms > 0) {
        // The predicate keeps a spurious wakeup waiting and lets stop() end the wait early; a zero
        // or negative ms skips waiting but still throws once stopped.
        wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopped_; });
        if (stopped_) throw ClockStopped();
    }
}

void RealClock::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
    }
    wake_.notify_all();
}

std::int64_t VirtualClock::nowMs() {
    std::lock_guard<std::mutex> lock(mutex_);
    return now_;
}

void VirtualClock::sleep(std::int64_t ms) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_) throw ClockStopped();
    sleeps_.push_back(ms);
    // Every sleep is recorded, zero and negative ones too, but only a positive one moves time.
    if (ms > 0) now_ += ms;
}

void VirtualClock::advance(std::int64_t ms) {
    std::lock_guard<std::mutex> lock(mutex_);
    now_ += ms;
}

std::vector<std::int64_t> VirtualClock::sleeps() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sleeps_;
}

void VirtualClock::stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
}

}  // namespace reelwright::platform
