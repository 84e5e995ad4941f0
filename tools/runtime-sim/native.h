#pragma once
// The native media routes: files served by URL, and clips made through /v1/videos.
#include <cstdint>
#include <deque>
#include <filesystem>
#include <set>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "faults.h"
#include "protocol.h"

namespace reelwright::sim {

// Files handed out as URLs, kept in a folder rather than in memory, so a long run of stills costs
// disk, not memory. Ids are content hashes; the oldest files are forgotten past the capacity, and
// a forgotten file answers as expired.
class MediaStore {
public:
    // Files an earlier run left in folder are served again.
    explicit MediaStore(std::filesystem::path folder, std::size_t capacity = 200);
    std::string put(std::string bytes, const std::string& mime);
    struct Item {
        std::string bytes, mime;
    };
    std::optional<Item> get(const std::string& id) const;
    bool known(const std::string& id) const;  // handed out at some time, kept or not

private:
    std::filesystem::path folder_;
    std::size_t capacity_;
    mutable std::mutex mutex_;
    std::deque<std::string> order_;      // kept files, oldest first
    std::set<std::string> kept_;
    std::set<std::string> everIssued_;
};

class NativeVideos {
public:
    explicit NativeVideos(std::string idPrefix) : prefix_(std::move(idPrefix)) {}
    // origin: where media URLs point, e.g. "http://127.0.0.1:8088".
    Answer create(const Json& body, const Faults& faults, MediaStore& media, const std::string& origin);
    Answer status(const std::string& id, const Faults& faults, MediaStore& media, const std::string& origin);

private:
    struct Video {
        std::string id, model, prompt, stillBytes, status = "queued", mediaId, webm;
        int reads = 0;
        bool rendering = false;
        std::int64_t createdAt = 0;
    };
    Answer advance(const std::string& id, bool isRead, const Faults& faults, MediaStore& media,
                   const std::string& origin);
    Json videoJson(const Video& v, const Faults& faults, const std::string& origin) const;

    std::string prefix_;
    std::mutex mutex_;
    std::map<std::string, Video> videos_;
    std::uint64_t counter_ = 0;
};

}  // namespace reelwright::sim
