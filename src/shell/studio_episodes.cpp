/*
 * Bridges the studio API to episode renders. call() checks a request body and hands start, cancel
 * or list to the EpisodeRenders it owns. download() turns a finished render's file into a Download
 * that streams whole or by range. subscribe() adds listeners to a table that tell() feeds with
 * each state EpisodeRenders reports through the callback given here. The table sits behind a
 * shared_ptr, so a subscription can end after this object is gone.
 */
#include "shell/studio_episodes.h"

#include <algorithm>
#include <fstream>
#include <vector>

#include "studio/episode_renders.h"
#include "studio/studio_controller.h"

namespace reelwright::shell {

// The callback captures this, which is why renders_ is built after listeners_ and is reset first.
StudioEpisodes::StudioEpisodes(std::filesystem::path folder, const studio::LibraryStore& store)
    : renders_(std::make_unique<studio::EpisodeRenders>(std::move(folder), store,
                                                         [this](const Json& state) { tell(state); })) {}

StudioEpisodes::~StudioEpisodes() { renders_.reset(); }

Json StudioEpisodes::call(studio::StudioController& controller, const std::string& action, const Json& body) {
    if (!body.is_object()) throw BadRequest("The request body must be a JSON object.");
    if (action == "list") return Json{{"renders", renders_->list()}};
    if (action == "cancel") {
        auto it = body.find("renderId");
        if (it == body.end() || !it->is_string()) throw BadRequest("\"renderId\" must be text.");
        return Json{{"cancelled", renders_->cancel(it->get<std::string>())}};
    }
    // Any action other than list, cancel or start is answered with 404.
    if (action != "start") throw NotFound("No such operation");
    auto id = body.find("id");
    if (id == body.end() || !(id->is_string() || id->is_number())) throw BadRequest("\"id\" must be an id.");
    studio::EpisodeChoices choices;
    try {
        choices = studio::episodeChoicesFromJson(body);
    } catch (const std::invalid_argument& e) {
        throw BadRequest(e.what());
    }
    // The show as it stands now: edits made while it renders do not reach the render.
    studio::MediaPins::Pin held;
    // showForExport fills held, which goes to the render together with the show.
    auto show = controller.showForExport(*id, held);
    if (!show) throw NotFound("No show with that id");
    try {
        return renders_->start(std::move(*show), std::move(held), choices);
    } catch (const std::invalid_argument& e) {
        throw BadRequest(e.what());
    }
}

Download StudioEpisodes::download(const std::string& id) {
    const std::string suffix = "/captions";
    // Only an id with something before "/captions" names captions: "r7/captions" asks for r7's
    // captions, while "/captions" alone is looked up as a render id.
    const bool captions = id.size() > suffix.size() && id.compare(id.size() - suffix.size(), suffix.size(), suffix) == 0;
    auto file = renders_->file(captions ? id.substr(0, id.size() - suffix.size()) : id, captions);
    if (!file) throw NotFound("No finished episode with that id");
    // Opened now, so a file removed later still streams whole.
    auto in = std::make_shared<std::ifstream>(file->path, std::ios::binary);
    if (!*in) throw NotFound("No finished episode with that id");
    // The stream is shared by write and writeRange; the mutex keeps each range's seek and its
    // reads together.
    auto mutex = std::make_shared<std::mutex>();
    Download download{file->fileName, file->mediaType, [in](std::ostream& out) {
                          out << in->rdbuf();
                          if (!out) throw std::runtime_error("the episode could not be sent");
                      }};
    std::error_code failed;
    download.size = std::filesystem::file_size(file->path, failed);
    if (failed) throw NotFound("No finished episode with that id");
    download.writeRange = [in, mutex](std::uint64_t offset, std::uint64_t length, std::ostream& out) {
        std::lock_guard lock(*mutex);
        // A fail state left by an earlier read that reached the end would make seekg and read do
        // nothing.
        in->clear();
        in->seekg(static_cast<std::streamoff>(offset));
        std::vector<char> chunk(64 * 1024);
        // Reads at most 64 KiB at a time: a length of 150000 is read as 65536, 65536, then 18928
        // bytes.
        while (length > 0 && *in) {
            in->read(chunk.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(length, chunk.size())));
            const auto got = static_cast<std::uint64_t>(in->gcount());
            if (got == 0) break;
            out.write(chunk.data(), static_cast<std::streamsize>(got));
            length -= got;
        }
        // A file shorter than the range asked, or a failed output, ends with an error rather than
        // a short body.
        if (length > 0 || !out) throw std::runtime_error("the episode could not be sent");
    };
    return download;
}

std::function<void()> StudioEpisodes::subscribe(std::function<void(const StudioEvent&)> listener) {
    std::lock_guard lock(listeners_->mutex);
    const auto key = listeners_->next++;
    listeners_->map.emplace(key, std::move(listener));
    // Holds the table weakly, so calling it after this object is destroyed does nothing.
    return [weak = std::weak_ptr<Listeners>(listeners_), key] {
        if (auto listeners = weak.lock()) {
            std::lock_guard lock(listeners->mutex);
            listeners->map.erase(key);
        }
    };
}

void StudioEpisodes::tell(const Json& state) {
    // Invalid UTF-8 in the state is replaced rather than thrown from a render thread.
    StudioEvent event{StudioEvent::Kind::Episode, 0, state.dump(-1, ' ', false, Json::error_handler_t::replace)};
    std::lock_guard lock(listeners_->mutex);
    // Listeners run under the lock, one at a time in key order, so none may subscribe or end a
    // subscription from within.
    for (auto& [key, listener] : listeners_->map) listener(event);
}

}  // namespace reelwright::shell
