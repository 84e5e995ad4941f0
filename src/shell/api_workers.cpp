// The studio API's worker threads. Every open event stream holds a worker for as long as the page
// stays open, so a fixed pool would freeze every call once enough pages are open; this pool adds a
// worker whenever none is idle, up to a ceiling well above the number of streams allowed.
#include <deque>
#include <thread>
#include <vector>

#include "shell/api_internal.h"

namespace reelwright::shell::detail {

namespace {

class ApiWorkers : public httplib::TaskQueue {
public:
    explicit ApiWorkers(std::size_t maxThreads) : maxThreads_(maxThreads) {}
    ~ApiWorkers() override { shutdown(); }

    void enqueue(std::function<void()> job) override {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            jobs_.push_back(std::move(job));
            if (idle_ < jobs_.size() && threads_.size() < maxThreads_) threads_.emplace_back([this] { work(); });
        }
        wake_.notify_one();
    }

    void shutdown() override {
        {
            std::lock_guard lock(mutex_);
            if (stopping_ && threads_.empty()) return;
            stopping_ = true;
        }
        wake_.notify_all();
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(mutex_);
            threads.swap(threads_);
        }
        for (auto& thread : threads) thread.join();
    }

private:
    void work() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                ++idle_;
                wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
                --idle_;
                if (jobs_.empty()) return;  // stopping, with nothing left to do
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }

    const std::size_t maxThreads_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

}  // namespace

httplib::TaskQueue* makeApiWorkers() { return new ApiWorkers(MAX_EVENT_STREAMS + API_CALL_WORKERS); }

}  // namespace reelwright::shell::detail
