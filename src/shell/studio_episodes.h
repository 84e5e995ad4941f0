#pragma once
// The studio API's side of episode renders: the calls, the finished files as downloads, and the
// renders' progress as "episode" events.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/json.h"
#include "shell/studio_backend.h"

namespace reelwright::studio {
class EpisodeRenders;
class LibraryStore;
class StudioController;
}  // namespace reelwright::studio

namespace reelwright::shell {

class StudioEpisodes {
public:
    StudioEpisodes(std::filesystem::path folder, const studio::LibraryStore& store);
    ~StudioEpisodes();  // cancels every render and waits for it

    // action: "start" {"id", "format"?, "size"?, "sceneSeconds"?} answers the render's state;
    // "cancel" {"renderId"} answers {"cancelled": bool}; "list" answers {"renders": [...]}.
    // Throws BadRequest, NotFound.
    Json call(studio::StudioController& controller, const std::string& action, const Json& body);
    // id: "<renderId>" for the video, "<renderId>/captions" for its WebVTT file. Throws NotFound.
    Download download(const std::string& id);
    // listener gets every render's state as an "episode" event until the returned function is called.
    std::function<void()> subscribe(std::function<void(const StudioEvent&)> listener);

private:
    void tell(const Json& state);

    // Shared with the subscriptions, which may end after the studio has stopped.
    struct Listeners {
        std::mutex mutex;
        std::map<std::uint64_t, std::function<void(const StudioEvent&)>> map;
        std::uint64_t next = 0;
    };
    std::shared_ptr<Listeners> listeners_ = std::make_shared<Listeners>();
    std::unique_ptr<studio::EpisodeRenders> renders_;  // last: its threads call tell()
};

}  // namespace reelwright::shell
