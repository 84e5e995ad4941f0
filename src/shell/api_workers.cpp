// The studio API's worker threads. Every open event stream holds a worker for as long as the page
// stays open, so a fixed pool would freeze every call once enough pages are open; this pool adds a
// worker whenever none is idle, up to a ceiling well above the number of streams allowed, and a
// worker left idle for a while ends, so a burst of calls does not keep its threads for good.
#include <chrono>
#include <deque>
#include <map>
#include <thread>
#include <vector>

#include "shell/api_internal.h"

namespace reelwright::shell::detail {

namespace {

// Idle workers beyond this many end after WORKER_IDLE_LIMIT without work.
constexpr std::size_t KEPT_WORKERS = 4;
constexpr auto WORKER_IDLE_LIMIT = std::chrono::seconds(5);

class ApiWorkers : public httplib::TaskQueue {
public:
    explicit ApiWorkers(std::size_t maxThreads) : maxThreads_(maxThreads) {}
    ~ApiWorkers() override { shutdown(); }

    void enqueue(std::function<void()> job) override {
        std::vector<std::thread> ended;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            ended.swap(ended_);
            jobs_.push_back(std::move(job));
            if (idle_ < jobs_.size() && threads_.size() < maxThreads_) {
                // The worker's first step takes the lock, so it is listed before it can end.
                std::thread thread([this] { work(); });
                threads_.emplace(thread.get_id(), std::move(thread));
            }
        }
        wake_.notify_one();
        for (auto& thread : ended) thread.join();
    }

    void shutdown() override {
        {
            std::lock_guard lock(mutex_);
            if (stopping_ && threads_.empty() && ended_.empty()) return;
            stopping_ = true;
        }
        wake_.notify_all();
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(mutex_);
            for (auto& [id, thread] : threads_) threads.push_back(std::move(thread));
            threads_.clear();
            for (auto& thread : ended_) threads.push_back(std::move(thread));
            ended_.clear();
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
                bool woken = wake_.wait_for(lock, WORKER_IDLE_LIMIT, [this] { return stopping_ || !jobs_.empty(); });
                --idle_;
                if (!woken && threads_.size() > KEPT_WORKERS) {
                    // Ends here; the next call or the shutdown joins it.
                    auto self = threads_.find(std::this_thread::get_id());
                    if (self != threads_.end()) {
                        ended_.push_back(std::move(self->second));
                        threads_.erase(self);
                        return;
                    }
                }
                if (!woken) continue;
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
    std::map<std::thread::id, std::thread> threads_;
    std::vector<std::thread> ended_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

}  // namespace

httplib::TaskQueue* makeApiWorkers() { return new ApiWorkers(MAX_EVENT_STREAMS + API_CALL_WORKERS); }

}  // namespace reelwright::shell::detail
