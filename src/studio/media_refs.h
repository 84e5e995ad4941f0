#pragma once
// How long a stored medium lives. Media are stored once and shared; a medium stays while a stored
// show links it (its show_media rows) or something in memory pins it: the open show, and every
// operation still working on a copy of a show (a scene addition, a reshoot, a clip, an export).
//
// We count pins rather than run a collection pass at quiet moments: a dream cycle or a slow clip
// can keep the studio busy for hours, and with pins the rule holds at every instant instead of
// eventually. The store drops a medium only while it holds this registry's lock, from its check
// until its commit, and a show read "with a pin" is read and pinned under that same lock, so a
// pinned reference can never name a dropped medium. A pin released last leaves its media as
// candidates for the store's next collection (any later save or delete, or collectMedia).
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/json.h"

namespace reelwright::studio {

// The hashes of every stored media reference a show holds (its photo and its scenes' texts).
std::vector<std::string> referencedHashes(const Json& show);

class MediaPins {
public:
    class Pin {
    public:
        Pin() = default;
        Pin(Pin&& other) noexcept;
        Pin& operator=(Pin&& other) noexcept;
        Pin(const Pin&) = delete;
        Pin& operator=(const Pin&) = delete;
        ~Pin();
        void release();
        // Takes over other's hashes as well; both stay pinned until this pin goes.
        void add(Pin other);

    private:
        friend class MediaPins;
        MediaPins* owner_ = nullptr;
        std::vector<std::string> hashes_;
    };

    MediaPins() = default;
    MediaPins(const MediaPins&) = delete;
    MediaPins& operator=(const MediaPins&) = delete;

    Pin pin(const Json& show);

    // The store's side: hold() while reading-and-pinning or dropping until commit; the other
    // calls need that hold.
    std::unique_lock<std::mutex> hold() { return std::unique_lock(mutex_); }
    Pin pinHeld(const Json& show);
    bool pinnedHeld(const std::string& hash) const;
    std::set<std::string> takeReleasedHeld();

    std::size_t pinnedCount();  // distinct hashes pinned, for tests

private:
    void releaseHashes(std::vector<std::string>& hashes);

    std::mutex mutex_;
    std::map<std::string, int> counts_;
    std::set<std::string> released_;
};

}  // namespace reelwright::studio
