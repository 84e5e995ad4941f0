/*
 * Implements the backend that the API server calls. The constructor claims the data folder,
 * removes import files whose process is gone and opens the library store. Once the server's origin
 * is known, start() builds the runtime context, routing services, controller and episodes, and
 * stop() tears the controller and episodes down. Requests hold controllerMutex shared and reach
 * the controller through live(), which throws until start() has run. start() and stop() hold it
 * exclusively, so no request sees the controller change under it. Snapshot events are rendered to
 * JSON once per version under eventMutex and shared by every stream, together with the library
 * listing and a splice from the previous listing.
 */
#include "shell/studio_app.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <atomic>
#include <mutex>
#include <shared_mutex>

#include "platform/clock.h"
#include "platform/disk_space.h"
#include "platform/log.h"
#include "platform/folder_lock.h"
#include "platform/http_client.h"
#include "platform/key_value_store.h"
#include "platform/json_limits.h"
#include "platform/paths.h"
#include "platform/random.h"
#include "platform/base64.h"
#include "platform/secret_box.h"
#include "runtime/jobs_plane.h"
#include "runtime/runtime_context.h"
#include "studio/archive.h"
#include "studio/library_store.h"
#include "studio/storage_notices.h"
#include "studio/studio_controller.h"
#include "studio/thumbnails.h"
#include "shell/import_upload.h"
#include "shell/open_show_texts.h"
#include "shell/studio_episodes.h"
#include "shell/studio_queries.h"

namespace reelwright::shell {

namespace {

// Throws BadRequest naming the key when the key is absent or its value is not a JSON string; a
// number is refused, not turned into text.
std::string requireText(const Json& body, const char* key) {
    auto it = body.find(key);
    if (it == body.end() || !it->is_string()) throw BadRequest(std::string("\"") + key + "\" must be text.");
    return it->get<std::string>();
}

// A null value counts as missing, so {"settings": null} fails the same way as a body without the
// key.
const Json& requireField(const Json& body, const char* key) {
    auto it = body.find(key);
    if (it == body.end() || it->is_null()) throw BadRequest(std::string("\"") + key + "\" is missing.");
    return *it;
}

// Text and numbers both pass, and the JSON value itself is returned, so the controller receives
// the id in whichever type the client sent.
const Json& requireId(const Json& body, const char* key) {
    const Json& id = requireField(body, key);
    if (!id.is_string() && !id.is_number()) throw BadRequest(std::string("\"") + key + "\" must be an id.");
    return id;
}

// Only the type is checked; an empty list passes.
const Json& requireList(const Json& body, const char* key) {
    const Json& list = requireField(body, key);
    if (!list.is_array()) throw BadRequest(std::string("\"") + key + "\" must be a list.");
    return list;
}

// Compact output that keeps non-ASCII characters as they are and replaces invalid UTF-8 instead of
// throwing, so stored text with broken bytes cannot make an event fail.
std::string jsonText(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// The listing and open-show texts are not rendered here; eventFor attaches them after calling
// this.
StudioEvent snapshotEvent(const studio::Snapshot& snapshot) {
    StudioEvent event{StudioEvent::Kind::Snapshot, static_cast<std::int64_t>(snapshot.version),
                      jsonText(studio::snapshotJson(snapshot, false, false))};
    event.libraryVersion = static_cast<std::int64_t>(snapshot.libraryVersion);
    event.showVersion = static_cast<std::int64_t>(snapshot.showVersion);
    return event;
}

// Ties the controller subscription to the episodes' end callback; endEpisodes runs in the
// destructor body, before inner is destroyed, so the episodes feed stops first.
class ControllerSubscription : public Subscription {
public:
    explicit ControllerSubscription(studio::StudioController::Subscription s, std::function<void()> episodes)
        : inner(std::move(s)), endEpisodes(std::move(episodes)) {}
    ~ControllerSubscription() override { endEpisodes(); }
    studio::StudioController::Subscription inner;
    std::function<void()> endEpisodes;
};

}  // namespace

// Every override below except media holds controllerMutex shared for its whole run; importArchive
// takes it only after the upload has been received.
struct StudioApp::Impl : StudioBackend {
    std::filesystem::path dataDir;
    std::unique_ptr<platform::FolderLock> folderLock;  // first in, last out
    platform::RealClock clock;
    platform::Random random;
    std::shared_ptr<platform::HttpClient> http;
    std::shared_ptr<platform::SecretBox> box;
    std::shared_ptr<platform::KeyValueStore> keyValues;
    std::unique_ptr<studio::LibraryStore> store;
    runtime::JobsPlane jobs;
    std::string origin;
    // Built in start() because they need the origin; they stay null before then.
    std::unique_ptr<runtime::RuntimeContext> runtimeContext;
    std::unique_ptr<routing::Services> services;

    std::shared_mutex controllerMutex;  // guards the pointer, not the controller
    // Null before start() and after stop(); live() turns a null pointer into a "starting" error.
    std::unique_ptr<studio::StudioController> controller;
    // Created after the controller in start() and reset before it in stop(), both under the
    // exclusive lock, so code that has passed live() may dereference it.
    std::unique_ptr<StudioEpisodes> episodes;

    // The JSON text of the newest snapshot and listing, made once and shared by every stream.
    std::mutex eventMutex;
    // The event rendered last; eventFor returns a copy of it when the same snapshot version is
    // asked for again.
    StudioEvent lastEvent;
    // The listing last noted and its library version, -1 before the first; the next splice is
    // computed from this listing.
    std::shared_ptr<const studio::LibraryListing> listing;
    std::int64_t listingVersion = -1;
    // Holds a function that renders the full listing; noteListing does not call it.
    std::shared_ptr<const LazyText> listingText;
    // The change from listing version spliceFrom to listingVersion; null and -1 when there was no
    // earlier listing to compare with.
    std::shared_ptr<const std::string> spliceText;
    std::int64_t spliceFrom = -1;
    OpenShowTexts openShow;

    // eventMutex held. The splice is kept from the listing published just before.
    void noteListing(const studio::Snapshot& snap) {
        // Only a strictly newer version with a listing is taken. With listingVersion 4, a snapshot
        // at 5 yields texts for 5 and a splice from 4, while a late snapshot at 4 or 3 leaves
        // everything unchanged.
        auto version = static_cast<std::int64_t>(snap.libraryVersion);
        if (version <= listingVersion || !snap.library) return;
        // The lambda holds its own shared_ptr to the library, which keeps that listing alive for
        // as long as the text may still be rendered.
        listingText = std::make_shared<const LazyText>([library = snap.library, version] {
            return jsonText(Json{{"version", version}, {"library", library->toJson()}});
        });
        // Cleared first, so the first listing ever noted goes out without a splice.
        spliceText.reset();
        spliceFrom = -1;
        if (listing) {
            Json splice = studio::listingSplice(*listing, *snap.library);
            splice["version"] = version;
            splice["from"] = listingVersion;
            spliceText = std::make_shared<const std::string>(jsonText(splice));
            spliceFrom = listingVersion;
        }
        // Replaced only after the splice, because the splice needs the previous listing as its
        // base.
        listing = snap.library;
        listingVersion = version;
    }

    void attachListing(StudioEvent& event) {
        // Attached only when the event's library version is the one just noted. An event for an
        // older version, rendered by a slower thread, leaves without listing texts rather than
        // with the wrong ones.
        if (event.libraryVersion != listingVersion) return;
        event.library = listingText;
        event.librarySplice = spliceText;
        event.spliceFrom = spliceFrom;
    }

    studio::StudioController& live() {
        if (!controller) throw std::runtime_error("The studio is starting.");
        return *controller;
    }

    // The snapshot is rendered outside eventMutex, so a slow render does not hold up other
    // streams. Two threads may render the same version, and both results are valid.
    StudioEvent eventFor(const std::shared_ptr<const studio::Snapshot>& snap) {
        {
            std::lock_guard lock(eventMutex);
            if (lastEvent.version == static_cast<std::int64_t>(snap->version) && !lastEvent.data.empty()) {
                return lastEvent;
            }
        }
        StudioEvent event = snapshotEvent(*snap);
        std::lock_guard lock(eventMutex);
        // noteListing must run before attachListing, since attachListing compares the event
        // against the listingVersion that noteListing has just set.
        noteListing(*snap);
        attachListing(event);
        openShow.note(*snap);
        openShow.attach(event);
        // Only an event at least as new replaces the cache; an older render finishing late does
        // not overwrite it.
        if (event.version >= lastEvent.version) lastEvent = event;
        return event;
    }

    // Rendered fresh on every call and not cached, unlike snapshot().
    std::string snapshotWithLibrary() override {
        std::shared_lock guard(controllerMutex);
        return jsonText(studio::snapshotJson(*live().snapshot(), true));
    }

    StudioEvent snapshot() override {
        std::shared_lock guard(controllerMutex);
        return eventFor(live().snapshot());
    }

    std::unique_ptr<Subscription> subscribe(std::function<void(const StudioEvent&)> listener) override {
        std::shared_lock guard(controllerMutex);
        // The listener is shared by the controller's two callbacks and the episodes feed, so it
        // lives as long as the longest of them.
        auto shared = std::make_shared<std::function<void(const StudioEvent&)>>(std::move(listener));
        // Captures this, so the returned subscription has to be destroyed before Impl. Alerts
        // carry version 0 and bypass eventFor.
        auto inner = live().subscribe(
            [this, shared](const std::shared_ptr<const studio::Snapshot>& snap) { (*shared)(eventFor(snap)); },
            [shared](const std::string& message) {
                (*shared)({StudioEvent::Kind::Alert, 0,
                           Json{{"message", message}}.dump(-1, ' ', false, Json::error_handler_t::replace)});
            });
        return std::make_unique<ControllerSubscription>(
            std::move(inner), episodes->subscribe([shared](const StudioEvent& event) { (*shared)(event); }));
    }

    void operation(const std::string& name, const Json& body) override {
        std::shared_lock guard(controllerMutex);
        auto& c = live();
        // Checked after live(), so a studio that is still starting reports that before any body
        // error.
        if (!body.is_object()) throw BadRequest("The request body must be a JSON object.");
        if (name == "photos") {
            std::vector<std::string> photos;
            // Every element must be text before any photo is decoded, and one bad element rejects
            // the whole request.
            for (const auto& p : requireList(body, "photos")) {
                if (!p.is_string()) throw BadRequest("Each photo must be base64 text.");
                photos.push_back(p.get<std::string>());
            }
            // Checked by its bytes before anything reaches a model.
            for (const auto& photo : photos) {
                // Each photo is fully decoded just for this check; one unreadable photo rejects
                // the request before handlePhotos sees any of them.
                if (!studio::isReadablePhoto(platform::base64Decode(photo))) throw BadRequest(studio::PHOTO_UNREADABLE_MESSAGE);
            }
            c.handlePhotos(photos);
        } else if (name == "scenes/add") {
            c.addScene(requireText(body, "instruction"));
        } else if (name == "scenes/video") {
            c.makeVideo(requireId(body, "sceneId"));
        } else if (name == "scenes/reshoot") {
            c.reshootScene(requireId(body, "sceneId"));
        } else if (name == "scenes/cut") {
            c.cutScene(requireId(body, "sceneId"));
        } else if (name == "scenes/reorder") {
            c.reorderScenes(requireList(body, "sceneIds"));
        } else if (name == "dream/toggle") {
            c.toggleDream();
        } else if (name == "entities/replace") {
            c.replaceEntities(requireList(body, "entities"));
        } else if (name == "shows/open") {
            c.openShow(requireId(body, "id"));
        } else if (name == "shows/remove") {
            c.removeShow(requireId(body, "id"));
        } else if (name == "undo") {
            c.undoRemoval();
        } else if (name == "shows/clone") {
            c.cloneShow(requireId(body, "id"));
        } else if (name == "settings/apply") {
            c.applySettings(settingsForApply(requireField(body, "settings")));
        } else if (name == "view") {
            auto action = studio::viewActionFromName(requireText(body, "action"));
            if (!action) throw BadRequest("Unknown view action.");
            c.changeView(*action);
        } else if (name == "work/cancel") {
            c.cancelWork();
        } else if (name == "notice/dismiss") {
            c.dismissNotice();
        } else {
            // Any name not listed above answers NotFound, even when the body is valid.
            throw NotFound("No such operation");
        }
    }

    Json query(const std::string& name, const Json& body) override {
        std::shared_lock guard(controllerMutex);
        auto& c = live();
        // The eight-character prefix "episode/" is removed and the rest goes to the episodes, so
        // "episode/list" calls them with "list".
        if (name.rfind("episode/", 0) == 0) return episodes->call(c, name.substr(8), body);
        // A fallback that served a query is told in the notice and marked, as for the controller's jobs.
        routing::Services reporting = *services;
        // Captures c by reference, which is valid only while this query runs and holds the shared
        // lock.
        reporting.onServed = [&c](const generation::Route& served, const std::optional<routing::Failover>& failover) {
            c.noteServed(served, failover);
        };
        // The settings and the open show are read from the controller's latest snapshot each time
        // the query asks for them; with no open show the result is null JSON.
        QueryContext ctx{*runtimeContext, reporting, [&c] { return *c.snapshot()->settings; },
                         [&c] {
                             auto show = c.snapshot()->currentShow;
                             return show ? *show : Json();
                         }};
        return answerQuery(ctx, name, body);
    }

    void importArchive(const std::function<void(std::ostream&)>& writeBody) override {
        // The bytes arrive without the studio's lock: a slow upload must not hold back a stop.
        auto file = receiveArchive(dataDir, random, writeBody);
        std::shared_lock guard(controllerMutex);
        try {
            // The controller removes the file once the import has read it.
            live().importArchiveFile(file);
        } catch (...) {
            // The file is removed when the import throws, and any error from that removal is
            // ignored so that the original exception is rethrown.
            std::error_code ignored;
            std::filesystem::remove(file, ignored);
            throw;
        }
    }

    // The ids a path segment may name, most exact first (an old link wrote a text id bare).
    static std::vector<Json> idsFromPath(const std::string& segment) {
        // Text that fails to parse leaves typed null. Traced through the code, "42" gives {42,
        // "42"}, "\"abc\"" gives {"abc"}, and abc or [1] comes back as the bare text alone.
        Json typed;
        try {
            typed = platform::parseLimitedJson(segment, platform::PLAIN_JSON_LIMITS, "The show id");
        } catch (const platform::JsonLimitError&) {
        }
        if (typed.is_string()) return {typed};
        if (typed.is_number()) return {typed, Json(segment)};
        return {Json(segment)};
    }

    Json show(const std::string& id) override {
        std::shared_lock guard(controllerMutex);
        // The candidates are tried in order, and the first that names a show wins.
        for (const auto& candidate : idsFromPath(id)) {
            Json shown = live().showForDisplay(candidate);
            if (!shown.is_null()) return shown;
        }
        throw NotFound("No show with that id");
    }

    // Takes no lock and reads through the store, which exists from construction on, so media can
    // be served while the studio is starting or after stop().
    std::optional<MediaBlob> media(const std::string& hash) override {
        auto item = store->readMedia(hash);
        if (!item) return std::nullopt;
        return MediaBlob{std::move(item->mediaType), std::move(item->bytes)};
    }

    // Returns the name and type now and the body as a function run later. That function takes the
    // lock again through streamWith, because the shared lock held here ends when download returns.
    Download download(const std::string& kind, const std::string& id) override {
        std::shared_lock guard(controllerMutex);
        auto& c = live();
        if (kind == "library") {
            return {studio::libraryArchiveFileName(clock.nowMs()), "application/json",
                    [this](std::ostream& out) {
                        streamWith([&](studio::StudioController& live) { live.writeLibraryArchive(out); });
                    }};
        }
        if (kind == "episode") return episodes->download(id);
        // The name comes from the show the export will use: the open one when its id matches.
        auto snap = c.snapshot();
        Json named, showId;
        for (const auto& candidate : idsFromPath(id)) {
            if (snap->currentShow && studio::hasShowId(*snap->currentShow, candidate)) {
                named = *snap->currentShow;
            } else {
                named = c.showForDisplay(candidate);
            }
            if (!named.is_null()) {
                showId = candidate;
                break;
            }
        }
        if (named.is_null()) throw NotFound("No show with that id");
        // "broadcast" gives an HTML page, and any other kind reaching this line gives the show
        // archive.
        const bool page = kind == "broadcast";
        std::string fileName = page ? studio::broadcastFileName(named) : studio::showArchiveFileName(named);
        return {fileName, page ? "text/html; charset=utf-8" : "application/json",
                [this, showId, page](std::ostream& out) {
                    streamWith([&](studio::StudioController& live) {
                        bool found = page ? live.writeBroadcastPage(showId, out) : live.writeShowArchive(showId, out);
                        // Throws when the show was removed between naming the file and streaming
                        // it.
                        if (!found) throw std::runtime_error("the show is gone");
                    });
                }};
    }

    // Throws "starting" when stop() ran between the download being answered and its body being
    // streamed.
    void streamWith(const std::function<void(studio::StudioController&)>& body) {
        std::shared_lock guard(controllerMutex);
        body(live());
    }
};

StudioApp::StudioApp(const std::filesystem::path& dataDir) : impl_(std::make_unique<Impl>()) {
    auto& d = *impl_;
    d.dataDir = dataDir;
    platform::createPrivateDirectories(dataDir);
    // Before anything in the folder is read or swept: another studio may be working in it.
    d.folderLock = std::make_unique<platform::FolderLock>(dataDir);
    // Archives left behind by an import whose process is gone ("import-<pid>-<n>.part").
    std::error_code ignored;
    // An unreadable folder leaves the error in ignored and skips the sweep.
    for (const auto& entry : std::filesystem::directory_iterator(dataDir, ignored)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("import-", 0) != 0 || entry.path().extension() != ".part") continue;
        // Parsing starts after "import-" and stops at the next non-digit, so "import-1234-2.part"
        // yields 1234; a non-numeric name yields 0 and is kept.
        long pid = std::strtol(name.c_str() + 7, nullptr, 10);
        // Signal 0 only probes the process. Only ESRCH counts as gone: EPERM means a process with
        // that id exists under another user, so its file is kept.
        if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
            std::filesystem::remove(entry.path(), ignored);
        }
    }
    d.http = platform::makeCurlHttpClient();
    d.box = platform::SecretBox::forUser(platform::defaultConfigDir());
    d.keyValues = platform::openFileKeyValueStore(dataDir / studio::KEY_VALUE_FILE);
    // Created after box and keyValues, which it is given.
    d.store = std::make_unique<studio::LibraryStore>(dataDir, d.box, d.keyValues);
    try {
        // When opening fails for lack of disk space, the error is logged and the store is still
        // kept for reading; any other failure ends construction.
        d.store->openDatabase();
    } catch (const std::exception& error) {
        // A full disk still lets the user read what is stored; start-up tells it.
        if (!platform::failedForSpace(error, dataDir)) throw;
        platform::logError(std::string("The database could not be prepared for writing: ") + error.what());
    }
}

// Stops the controller and episodes before Impl's members, among them the store and the folder
// lock, are destroyed.
StudioApp::~StudioApp() { stop(); }

StudioBackend& StudioApp::backend() { return *impl_; }

void StudioApp::start(const std::string& origin) {
    auto& d = *impl_;
    std::unique_lock guard(d.controllerMutex);
    // A second call does nothing, even with a different origin.
    if (d.controller) return;
    d.origin = origin;
    runtime::RuntimeMirrors mirrors{*d.keyValues, d.box.get()};
    d.runtimeContext = std::make_unique<runtime::RuntimeContext>(
        runtime::RuntimeContext{*d.http, d.clock, *d.keyValues, mirrors, d.jobs});
    d.services = std::make_unique<routing::Services>(routing::Services{*d.http, d.clock, d.random, mirrors, &d.jobs, origin});
    d.controller = std::make_unique<studio::StudioController>(
        studio::ControllerDeps{*d.http, d.clock, d.random, d.jobs, *d.store, origin});
    d.episodes = std::make_unique<StudioEpisodes>(d.dataDir / "episodes", *d.store);
    // Runs under the exclusive lock, so no request reaches the controller before startUp returns.
    d.controller->startUp();
}

void StudioApp::stop() {
    auto& d = *impl_;
    // The clock is stopped before the exclusive lock is requested, while requests may still hold
    // it shared.
    d.clock.stop();
    std::unique_lock guard(d.controllerMutex);
    // Episodes go first, then the controller, the reverse of their creation; the exclusive lock
    // waits for every request and every download stream that holds it shared.
    d.episodes.reset();
    d.controller.reset();
}

}  // namespace reelwright::shell
