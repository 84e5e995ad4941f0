#pragma once
// Episode renders running beside the studio's other work: each renders a copy of a show taken at
// its start (later edits do not reach it) on a thread of its own, tells its progress, can be
// cancelled, and leaves its file in the episodes folder only when complete.
#include <atomic>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/json.h"
#include "studio/episode_plan.h"
#include "studio/media_refs.h"

namespace reelwright::studio {

class LibraryStore;

inline constexpr const char* EPISODE_BUSY = "An episode is already rendering; wait for it or cancel it.";
// Finished episodes kept for download; older ones are removed as new ones finish.
inline constexpr std::size_t EPISODES_KEPT = 4;

class EpisodeRenders {
public:
    // A render's state: {"renderId", "showId", "showTitle", "format", "state" ("rendering", "done",
    // "cancelled" or "failed"), "segment" (counted from 1), "segments", "scene" (the title of the
    // scene being rendered, null on the cards), "progress" (0 to 1), and when done "seconds",
    // "download" and "captions" (their /download paths); when failed "message"}.
    using Listener = std::function<void(const Json& state)>;

    // folder: where episodes are written; whatever an earlier run left there is removed.
    EpisodeRenders(std::filesystem::path folder, const LibraryStore& store, Listener listener);
    ~EpisodeRenders();  // cancels every render, waits for it, and removes the folder
    EpisodeRenders(const EpisodeRenders&) = delete;
    EpisodeRenders& operator=(const EpisodeRenders&) = delete;

    // Starts rendering show (a copy; held keeps its media meanwhile). Throws std::invalid_argument
    // (EPISODE_BUSY) while another render runs. Returns the new render's state.
    Json start(Json show, MediaPins::Pin held, const EpisodeChoices& choices);
    // False when no render of that id is running.
    bool cancel(const std::string& renderId);
    Json list() const;  // every render's state, oldest first

    struct File {
        std::filesystem::path path;
        std::string fileName;
        std::string mediaType;
    };
    // A finished render's video, or its captions.
    std::optional<File> file(const std::string& renderId, bool captions) const;

private:
    struct Render;
    void run(const std::shared_ptr<Render>& render, Json show, MediaPins::Pin held);
    void publish(const Render& render);
    void forgetOld();  // mutex_ held

    std::filesystem::path folder_;
    const LibraryStore& store_;
    Listener listener_;
    mutable std::mutex mutex_;
    std::list<std::shared_ptr<Render>> renders_;
    std::uint64_t next_ = 0;
};

}  // namespace reelwright::studio
