/*
 * Runs episode renders on threads of their own, one at a time, and keeps a list of them for
 * status, cancelling and download. start records a Render under the mutex, refuses while another
 * is rendering, and launches run. run builds the plan from the show copy, drives renderEpisode,
 * throttles progress and sets the final state. Every state change goes through publish, which
 * snapshots the Render's JSON under the mutex and calls the listener outside it. forgetOld deletes
 * the files of older finished renders but keeps their entries, so the destructor can still join
 * every thread.
 */
#include "studio/episode_renders.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>

#include "episode/render_episode.h"
#include "platform/base64.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "studio/library_store.h"
#include "studio/records.h"

namespace reelwright::studio {

namespace {

// Progress is told at most this often (and at every new segment).
constexpr auto kProgressEvery = std::chrono::milliseconds(250);

// Resolves a scene's media text in one of two ways: a stored reference is looked up by hash in the
// store, and a data URL is decoded. A missing item, a data URL whose base64 does not decode, and
// any other text all give nothing.
std::optional<std::string> mediaBytes(const LibraryStore& store, const std::string& text) {
    if (auto hash = referencedHash(text)) {
        auto item = store.readMedia(*hash);
        if (!item) return std::nullopt;
        return std::move(item->bytes);
    }
    if (platform::isDataUrl(text)) {
        try {
            return platform::parseDataUrl(text).data;
        } catch (const platform::Base64Error&) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace

// One render's record, shared by the list and its thread through shared_ptr. id, paths and names
// are set in start before the thread exists. The fields after the marker change only under mutex_,
// and cancelled is atomic so the progress callback can read it without the lock.
struct EpisodeRenders::Render {
    std::string id;
    Json show;  // id and title only
    EpisodeChoices choices;
    std::filesystem::path video, captions;
    std::string videoName, captionsName;
    std::atomic<bool> cancelled{false};
    std::thread thread;
    // Guarded by the owner's mutex.
    std::string state = "rendering";
    std::size_t segment = 0, segments = 0;
    std::optional<std::string> scene;
    double progress = 0, seconds = 0;
    std::string message;
    bool removed = false;  // its files are gone

    // Callers hold mutex_. segment is reported counted from 1, so the zero-based index 2 of 5
    // segments reads as 3 of 5.
    Json json() const {
        Json out = {{"renderId", id},
                    {"showId", show.value("id", Json())},
                    {"showTitle", Sitcom(show).showTitle()},
                    {"format", choices.container == episode::Container::Mp4 ? "mp4" : "webm"},
                    {"state", state},
                    {"segment", segment + 1},
                    {"segments", segments},
                    {"scene", scene ? Json(*scene) : Json()},
                    {"progress", progress}};
        // The download paths appear only once the video and captions are complete, and file()
        // likewise serves only renders in the done state.
        if (state == "done") {
            out["seconds"] = seconds;
            out["download"] = "/download/episode/" + id;
            out["captions"] = "/download/episode/" + id + "/captions";
        }
        if (state == "failed") out["message"] = message;
        return out;
    }
};

// Ids restart at 1 with next_, so the folder is emptied first; otherwise a new episode-1 could
// meet an old run's file.
EpisodeRenders::EpisodeRenders(std::filesystem::path folder, const LibraryStore& store, Listener listener)
    : folder_(std::move(folder)), store_(store), listener_(std::move(listener)) {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
    platform::createPrivateDirectories(folder_);
}

// The list is copied under the lock and joined outside it, because each run locks mutex_ for its
// last state; joining while holding it would deadlock. Setting cancelled first makes each render's
// next progress callback return false.
EpisodeRenders::~EpisodeRenders() {
    std::list<std::shared_ptr<Render>> renders;
    {
        std::lock_guard lock(mutex_);
        renders = renders_;
    }
    for (auto& r : renders) r->cancelled = true;
    for (auto& r : renders) {
        if (r->thread.joinable()) r->thread.join();
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

// The busy check and the registration share one lock, so two concurrent starts cannot both pass.
// The state returned here is taken before the thread exists, and run's first publish tells the
// same state again.
Json EpisodeRenders::start(Json show, MediaPins::Pin held, const EpisodeChoices& choices) {
    auto render = std::make_shared<Render>();
    Json state;
    {
        std::lock_guard lock(mutex_);
        for (const auto& r : renders_) {
            if (r->state == "rendering") throw std::invalid_argument(EPISODE_BUSY);
        }
        render->id = std::to_string(++next_);
        render->show = Json{{"id", show.value("id", Json())}, {"showTitle", Sitcom(show).showTitle()}};
        render->choices = choices;
        const std::string ext = choices.container == episode::Container::Mp4 ? ".mp4" : ".webm";
        render->video = folder_ / ("episode-" + render->id + ext);
        render->captions = folder_ / ("episode-" + render->id + ".vtt");
        render->videoName = episodeFileName(show, choices.container);
        render->captionsName = episodeCaptionsFileName(show);
        // Title card, each scene, end card: a show with 3 scenes starts at 5. The renderer's own
        // count replaces this at the first progress report.
        render->segments = Sitcom(show).scenes().size() + 2;
        renders_.push_back(render);
        // The new render is already listed but still rendering, so it is neither counted nor
        // removed here.
        forgetOld();
        state = render->json();
        // The thread tells every state, this first one included, so they arrive in order.
        render->thread = std::thread([this, render, show = std::move(show), held = std::move(held)]() mutable {
            run(render, std::move(show), std::move(held));
        });
    }
    return state;
}

void EpisodeRenders::run(const std::shared_ptr<Render>& render, Json show, MediaPins::Pin held) {
    // Encoding takes whole cores: the studio's own work goes first.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 10);
    publish(*render);
    const auto plan = episodePlanFor(show, render->choices,
                                     [this](const std::string& text) { return mediaBytes(store_, text); });
    // The plan was built from the show copy, and the copy is not needed after that; this frees it
    // for the whole length of the encode.
    show = Json();
    auto lastTold = std::chrono::steady_clock::now();
    // Starts at a value no segment has, so the first progress callback always publishes.
    std::size_t lastSegment = static_cast<std::size_t>(-1);
    std::string finalState, message;
    double seconds = 0;
    try {
        auto result = episode::renderEpisode(plan, render->video, render->captions, [&](const episode::RenderProgress& p) {
            const auto now = std::chrono::steady_clock::now();
            // Publishes on a new segment, or once 250 ms have passed within one segment. Callbacks
            // in between only check for cancellation.
            if (p.segment != lastSegment || now - lastTold >= kProgressEvery) {
                lastSegment = p.segment;
                lastTold = now;
                {
                    std::lock_guard lock(mutex_);
                    render->segment = p.segment;
                    render->segments = p.segments;
                    const bool scene = plan.segments[p.segment].kind == episode::Segment::Kind::Scene;
                    render->scene = scene ? std::optional<std::string>(p.title) : std::nullopt;
                    // Example: segment 2 of 5, half done, gives (2 + 0.5) / 5 = 0.5.
                    render->progress = (static_cast<double>(p.segment) + p.segmentDone) / static_cast<double>(p.segments);
                }
                publish(*render);
            }
            // Returning false once cancel() has set the flag is how a cancel request reaches
            // renderEpisode.
            return !render->cancelled.load();
        });
        finalState = "done";
        seconds = result.seconds;
    } catch (const episode::RenderCancelled&) {
        finalState = "cancelled";
    } catch (const std::exception& e) {
        finalState = "failed";
        message = e.what();
        platform::logError(std::string("Episode render failed: ") + e.what());
    }
    // The pin on the show's media is released before the last state is told, so a listener that
    // sees the end no longer has the media held.
    held.release();
    {
        std::lock_guard lock(mutex_);
        render->state = finalState;
        render->message = message;
        render->seconds = seconds;
        // Only a finished render is set to 1. A cancelled or failed one keeps its last fraction.
        if (finalState == "done") render->progress = 1;
    }
    publish(*render);
}

// The listener is called without the lock, so it may call list() or cancel() from the callback
// without deadlocking.
void EpisodeRenders::publish(const Render& render) {
    Json state;
    {
        std::lock_guard lock(mutex_);
        state = render.json();
    }
    if (listener_) listener_(state);
}

// Walks newest first and keeps the files of the newest EPISODES_KEPT finished renders (done,
// cancelled or failed). With 6 finished renders, the two oldest lose their files and become
// removed, which hides them from list() and file().
void EpisodeRenders::forgetOld() {
    // Renders stay listed (their threads are joined at the end); only their files go.
    std::size_t finished = 0;
    for (auto it = renders_.rbegin(); it != renders_.rend(); ++it) {
        auto& r = **it;
        if (r.state == "rendering" || r.removed || ++finished <= EPISODES_KEPT) continue;
        std::error_code ignored;
        std::filesystem::remove(r.video, ignored);
        std::filesystem::remove(r.captions, ignored);
        r.removed = true;
    }
}

// Only sets the flag. The state stays rendering until run sees the flag at its next progress
// callback and ends.
bool EpisodeRenders::cancel(const std::string& renderId) {
    std::lock_guard lock(mutex_);
    for (auto& r : renders_) {
        if (r->id == renderId && r->state == "rendering") {
            r->cancelled = true;
            return true;
        }
    }
    return false;
}

Json EpisodeRenders::list() const {
    std::lock_guard lock(mutex_);
    Json out = Json::array();
    for (const auto& r : renders_) {
        if (!r->removed) out.push_back(r->json());
    }
    return out;
}

// captions false gives the video, typed by its container. A render that is not done, or whose
// files were removed, gives nothing.
std::optional<EpisodeRenders::File> EpisodeRenders::file(const std::string& renderId, bool captions) const {
    std::lock_guard lock(mutex_);
    for (const auto& r : renders_) {
        if (r->id != renderId || r->state != "done" || r->removed) continue;
        if (captions) return File{r->captions, r->captionsName, "text/vtt; charset=utf-8"};
        return File{r->video, r->videoName, episodeMediaType(r->choices.container)};
    }
    return std::nullopt;
}

}  // namespace reelwright::studio
