#pragma once
// Items passed from a thread that makes them to one that uses them, at most `capacity` waiting,
// so the maker runs ahead by that many and memory stays bounded. The maker ends with finish(),
// handing over its failure if it had one; the user gets that failure after every item made
// before it. When the user gives up, stop() makes the maker's next give() throw Stopped.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>

namespace reelwright::studio {

template <typename Item>
class HandOver {
public:
    struct Stopped {};

    explicit HandOver(std::size_t capacity) : capacity_(capacity) {}

    // Maker: waits while `capacity` items wait.
    void give(Item item) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stopped_ || items_.size() < capacity_; });
        if (stopped_) throw Stopped{};
        items_.push_back(std::move(item));
        changed_.notify_all();
    }
    void finish(std::exception_ptr failure) {
        std::lock_guard lock(mutex_);
        finished_ = true;
        failure_ = std::move(failure);
        changed_.notify_all();
    }

    // User: the next item; nothing once the maker has finished, or its failure then.
    std::optional<Item> take() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return finished_ || !items_.empty(); });
        if (items_.empty()) {
            if (failure_) std::rethrow_exception(failure_);
            return std::nullopt;
        }
        Item item = std::move(items_.front());
        items_.pop_front();
        changed_.notify_all();
        return item;
    }
    void stop() {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        items_.clear();
        changed_.notify_all();
    }

private:
    const std::size_t capacity_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Item> items_;
    bool finished_ = false;
    bool stopped_ = false;
    std::exception_ptr failure_;
};

}  // namespace reelwright::studio
