/*
 * A StudioBackend for API server tests. It records each operation, query and archive import under
 * one mutex, answers a few fixed shows and downloads by id, and passes events that a test
 * publishes to the subscribed listeners. A test publishes events and adds media, then reads back
 * the recorded calls; the server calls the overrides from its own threads.
 */
#pragma once
// A scripted studio behind the API server: records what the server hands it and publishes the
// events a test pushes.
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

#include "shell/studio_backend.h"

namespace reelwright::testing {

class FakeBackend : public shell::StudioBackend {
public:
    // The size of the download "show" "large" (a JSON text of 'x').
    static constexpr int LARGE_DOWNLOAD_MB = 24;
    // One recorded operation or query: its name and JSON body.
    struct Call {
        std::string name;
        Json body;
    };

    shell::StudioEvent snapshot() override {
        std::lock_guard lock(mutex_);
        return current_;
    }

    std::unique_ptr<shell::Subscription> subscribe(std::function<void(const shell::StudioEvent&)> listener) override {
        std::lock_guard lock(mutex_);
        // Ids only grow, so the id of a removed subscription is never reused.
        int id = nextId_++;
        listeners_[id] = std::move(listener);
        // Destroying the returned Sub removes the listener. Sub holds a raw pointer to this
        // backend, so it must not outlive it.
        return std::make_unique<Sub>(this, id);
    }

    void operation(const std::string& name, const Json& body) override {
        std::lock_guard lock(mutex_);
        // "bad" throws BadRequest, and any name other than the three listed throws NotFound; only
        // accepted operations are recorded.
        if (name == "bad") throw shell::BadRequest("Nothing to do with that.");
        if (name != "scenes/add" && name != "photos" && name != "view") throw shell::NotFound("No such operation");
        operations_.push_back({name, body});
    }

    Json query(const std::string& name, const Json& body) override {
        std::lock_guard lock(mutex_);
        queries_.push_back({name, body});
        // The query is recorded before the throw, so a failed entity/generate still appears in
        // queries().
        if (name == "entity/generate") throw std::runtime_error("The writers are on strike.");
        return Json{{"query", name}, {"echo", body}};
    }

    void importArchive(const std::function<void(std::ostream&)>& writeBody) override {
        std::ostringstream out;
        // The body is written before the lock is taken, so a slow writer does not block the other
        // calls.
        writeBody(out);
        std::lock_guard lock(mutex_);
        imports_.push_back(out.str());
    }

    std::vector<std::string> imports() {
        std::lock_guard lock(mutex_);
        return imports_;
    }

    Json show(const std::string& id) override {
        // Only the id "show 1" exists; every other id throws NotFound.
        if (id != "show 1") throw shell::NotFound("No show with that id");
        return Json{{"id", id}, {"showTitle", "Pilot"}};
    }

    std::optional<shell::MediaBlob> media(const std::string& hash) override {
        std::lock_guard lock(mutex_);
        auto it = media_.find(hash);
        if (it == media_.end()) return std::nullopt;
        return it->second;
    }

    shell::Download download(const std::string& kind, const std::string& id) override {
        if (kind == "show" && id == "7") {
            // The file name holds quotes, a colon, a newline and a parent-path segment, for tests
            // of how the server builds its Content-Disposition.
            return {"My Show: \"Pilot\"\n/../x.json", "application/json",
                    [](std::ostream& out) { out << "{\"id\":\"7\"}"; }};
        }
        if (kind == "show" && id == "large") {
            // Larger than what the sockets between a server and a reader hold.
            return {"Large_data.json", "application/json", [](std::ostream& out) {
                        // 24 blocks of 1 MiB between two quotes: 24 × 1048576 + 2 = 25165826
                        // bytes.
                        const std::string block(1024 * 1024, 'x');
                        out << '"';
                        for (int i = 0; i < LARGE_DOWNLOAD_MB; ++i) out << block;
                        out << '"';
                    }};
        }
        if (kind == "library") {
            return {"Reelwright_Archive.json", "application/json", [](std::ostream& out) {
                        // Single characters too: the server's stream must take every kind of write.
                        for (int i = 0; i < 3; ++i) out.put('[') << i << ']';
                    }};
        }
        throw shell::NotFound("No show with that id");
    }

    // Test side.
    void publish(const shell::StudioEvent& event) {
        std::vector<std::function<void(const shell::StudioEvent&)>> listeners;
        {
            std::lock_guard lock(mutex_);
            // Only snapshot events replace what snapshot() returns.
            if (event.kind == shell::StudioEvent::Kind::Snapshot) current_ = event;
            // Listeners are copied under the lock and called after it is released, so a listener
            // may subscribe, unsubscribe or call snapshot() without deadlocking on the
            // non-recursive mutex.
            for (auto& [id, l] : listeners_) listeners.push_back(l);
        }
        for (auto& l : listeners) l(event);
    }
    void addMedia(const std::string& hash, shell::MediaBlob blob) {
        std::lock_guard lock(mutex_);
        media_[hash] = std::move(blob);
    }
    std::vector<Call> operations() {
        std::lock_guard lock(mutex_);
        return operations_;
    }
    std::vector<Call> queries() {
        std::lock_guard lock(mutex_);
        return queries_;
    }
    std::size_t listenerCount() {
        std::lock_guard lock(mutex_);
        return listeners_.size();
    }

private:
    struct Sub : shell::Subscription {
        Sub(FakeBackend* b, int i) : backend(b), id(i) {}
        // Erases under the backend's mutex, so a removal cannot race a publish that is copying the
        // listeners.
        ~Sub() override {
            std::lock_guard lock(backend->mutex_);
            backend->listeners_.erase(id);
        }
        FakeBackend* backend;
        int id;
    };

    std::mutex mutex_;
    // The starting snapshot is version 1 with viewState IDLE.
    shell::StudioEvent current_{shell::StudioEvent::Kind::Snapshot, 1, R"({"version":1,"viewState":"IDLE"})"};
    std::map<int, std::function<void(const shell::StudioEvent&)>> listeners_;
    int nextId_ = 0;
    std::vector<Call> operations_;
    std::vector<std::string> imports_;
    std::vector<Call> queries_;
    std::map<std::string, shell::MediaBlob> media_;
};

}  // namespace reelwright::testing
