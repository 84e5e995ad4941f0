/*
 * Counts, per media hash, how many live pins hold it, so the store can tell which media memory
 * still needs. A Pin owns a list of hashes, one count per occurrence, so a hash a show names twice
 * is counted twice. It gives them back on release or destruction. When a hash's count falls to
 * zero, the hash moves into the released set, which the store drains with takeReleasedHeld as
 * candidates for its next collection. Pinning a hash again removes it from that set.
 */
#include "studio/media_refs.h"

#include <utility>

#include "studio/library_store.h"
#include "studio/media_fields.h"

namespace reelwright::studio {

std::vector<std::string> referencedHashes(const Json& show) {
    std::vector<std::string> hashes;
    forEachMediaField(show, [&](const Json& value, MediaField) {
        if (auto hash = referencedHash(value.get_ref<const std::string&>())) hashes.push_back(std::move(*hash));
    });
    return hashes;
}

MediaPins::Pin::Pin(Pin&& other) noexcept : owner_(other.owner_), hashes_(std::move(other.hashes_)) {
    other.owner_ = nullptr;
    // The moved-from pin is emptied, so its destructor releases nothing a second time.
    other.hashes_.clear();
}

MediaPins::Pin& MediaPins::Pin::operator=(Pin&& other) noexcept {
    if (this != &other) {
        release();
        owner_ = other.owner_;
        hashes_ = std::move(other.hashes_);
        other.owner_ = nullptr;
        other.hashes_.clear();
    }
    return *this;
}

MediaPins::Pin::~Pin() { release(); }

void MediaPins::Pin::release() {
    if (owner_ != nullptr && !hashes_.empty()) owner_->releaseHashes(hashes_);
    hashes_.clear();
}

void MediaPins::Pin::add(Pin other) {
    if (other.hashes_.empty()) return;
    if (owner_ == nullptr) owner_ = other.owner_;
    hashes_.insert(hashes_.end(), other.hashes_.begin(), other.hashes_.end());
    // Without clearing, other's destructor would release the same counts this pin now owns,
    // dropping them twice.
    other.hashes_.clear();  // the counts move with the hashes
    other.owner_ = nullptr;
}

MediaPins::Pin MediaPins::pin(const Json& show) {
    auto lock = hold();
    return pinHeld(show);
}

MediaPins::Pin MediaPins::pinHeld(const Json& show) {
    Pin pin;
    pin.owner_ = this;
    pin.hashes_ = referencedHashes(show);
    for (const auto& hash : pin.hashes_) {
        ++counts_[hash];
        released_.erase(hash);
    }
    return pin;
}

bool MediaPins::pinnedHeld(const std::string& hash) const { return counts_.count(hash) != 0; }

std::set<std::string> MediaPins::takeReleasedHeld() { return std::exchange(released_, {}); }

std::size_t MediaPins::pinnedCount() {
    auto lock = hold();
    return counts_.size();
}

void MediaPins::releaseHashes(std::vector<std::string>& hashes) {
    auto lock = hold();
    for (const auto& hash : hashes) {
        auto it = counts_.find(hash);
        // A hash with no count is skipped, so a release never drives a count below zero or marks
        // an unpinned hash as released.
        if (it == counts_.end()) continue;
        if (--it->second == 0) {
            counts_.erase(it);
            released_.insert(hash);
        }
    }
}

}  // namespace reelwright::studio
