/*
 * Keeps the studio's state behind mutex_ and hands out immutable snapshots of it. Every change
 * goes through mutate, which edits State under the lock, pins the open show's media, bumps the
 * version and rebuilds the snapshot. After unlocking, mutate publishes the snapshot to listeners
 * and may start a dream pass. Slow work (the runtime probe, clones, imports) runs on threads from
 * spawn, which the destructor joins. libraryMutex_ guards the deleted-key set and the listing
 * updates, and editMutex_ keeps edits, imports and media collection from interleaving.
 */
#include "studio/studio_controller.h"

#include <chrono>
#include <map>
#include <set>

#include "generation/user_error.h"
#include "platform/clock.h"
#include "platform/disk_space.h"
#include "platform/freed_memory.h"
#include "platform/log.h"
#include "routing/catalog.h"
#include "routing/dispatch.h"
#include "runtime/discovery.h"
#include "runtime/runtime_context.h"
#include "studio/archive.h"
#include "studio/archive_import.h"
#include "studio/import_journal.h"
#include "studio/storage_notices.h"
#include "studio/import_policy.h"
#include "studio/broadcast_page.h"
#include "studio/key_problem.h"
#include "studio/library_store.h"
#include "studio/media_check.h"
#include "studio/media_fields.h"
#include "studio/settings_changes.h"
#include "studio/show_bounds.h"
#include "studio/show_changes.h"
#include "studio/media_fetch.h"

namespace reelwright::studio {
namespace {

// Built fresh on each call, with runtime defaults taken from the store's mirrors. The constructor
// uses it until startUp installs the stored settings.
Json defaultSettings(LibraryStore& store) {
    return Json{{"provider", "gemini"},
                {"videoProvider", "veo"},
                {"autoRoute", true},
                {"modelPrefs", Json::object()},
                {"customProviders", Json::array()},
                {"quorvel", runtime::runtimeDefaults(store.mirrors())}};
}

// A present text becomes a JSON string; callers turn an absent one into JSON null with value_or.
std::optional<Json> jsonOrNull(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return Json(*text);
}

}  // namespace

// Serialises a snapshot for the page. withLibrary and withShow let a caller omit the two largest
// parts, and those keys are then absent. Every other part is always present, with null or an empty
// default standing in for anything the snapshot lacks. The show is sent in page form, without its
// photo.
Json snapshotJson(const Snapshot& snapshot, bool withLibrary, bool withShow) {
    Json out;
    out["version"] = snapshot.version;
    out["viewState"] = std::string(appStateName(snapshot.viewState));
    out["libraryVersion"] = snapshot.libraryVersion;
    if (withLibrary) out["library"] = snapshot.library ? snapshot.library->toJson() : Json::array();
    out["settings"] = snapshot.settings ? *snapshot.settings : Json::object();
    out["showVersion"] = snapshot.showVersion;
    if (withShow) out["currentShow"] = snapshot.currentShow ? showWithMediaUrls(*snapshot.currentShow, false) : Json();
    out["sceneCounter"] = snapshot.sceneCounter;
    out["stageSince"] = snapshot.stageSince;
    out["batch"] = Json{{"item", snapshot.batchItem}, {"size", snapshot.batchSize}};
    out["work"] = snapshot.work ? workProgressJson(*snapshot.work) : Json();
    out["errorMessage"] = jsonOrNull(snapshot.errorMessage).value_or(Json());
    out["notice"] = jsonOrNull(snapshot.notice).value_or(Json());
    // noticeIsInfo comes from buildSnapshot; any notice that is not the current infoNotice is
    // shown with the error tone.
    out["noticeTone"] = snapshot.noticeIsInfo ? "info" : "error";
    out["undo"] = snapshot.undo;
    out["fallbacks"] = snapshot.fallbacks;
    out["entityLabOpen"] = snapshot.entityLabOpen;
    out["reshootingSceneId"] = snapshot.reshootingSceneId.value_or(Json());
    out["dreamMode"] = snapshot.dreamMode;
    out["dreamPrompt"] = snapshot.dreamPrompt;
    return out;
}

// An unknown name gives nothing, so a request naming a bad action changes no state.
std::optional<ViewAction> viewActionFromName(const std::string& name) {
    static const std::map<std::string, ViewAction> names = {
        {"studio", ViewAction::Studio},   {"archives", ViewAction::Archives},       {"cmd", ViewAction::Cmd},
        {"idle", ViewAction::Idle},       {"retroTv", ViewAction::RetroTv},         {"exitRetroTv", ViewAction::ExitRetroTv},
        {"openLab", ViewAction::OpenLab}, {"closeLab", ViewAction::CloseLab},
    };
    auto it = names.find(name);
    if (it == names.end()) return std::nullopt;
    return it->second;
}

// ---- lifecycle, state and events ------------------------------------------------

StudioController::Subscription::~Subscription() { reset(); }

// cancel_ is moved out and cleared before it runs, so a second reset, or the destructor after an
// explicit reset, does nothing.
void StudioController::Subscription::reset() {
    if (cancel_) {
        auto cancel = std::move(cancel_);
        cancel_ = nullptr;
        cancel();
    }
}

// Starts with an empty library and default settings, so snapshot() has something to return before
// startUp loads the stored ones.
StudioController::StudioController(ControllerDeps deps) : deps_(std::move(deps)) {
    state_.library = std::make_shared<const LibraryListing>();
    state_.settings = std::make_shared<const Json>(defaultSettings(deps_.store));
    latest_ = buildSnapshot();
}

// Sets shuttingDown_ so spawn refuses new jobs, then repeatedly moves jobs_ into a local list and
// joins them. Joining happens outside jobsMutex_ because each finishing thread takes that mutex to
// mark itself done; joining while holding it would deadlock.
StudioController::~StudioController() {
    std::list<Job> jobs;
    {
        std::lock_guard lock(jobsMutex_);
        shuttingDown_ = true;
    }
    // Jobs may start others until they see the flag; join until none is left.
    for (;;) {
        {
            std::lock_guard lock(jobsMutex_);
            jobs.splice(jobs.end(), jobs_);
        }
        if (jobs.empty()) break;
        for (auto& job : jobs) {
            if (job.thread.joinable()) job.thread.join();
        }
        jobs.clear();
    }
}

// Copies shared pointers, not documents. The library, settings and current show are held as
// pointers to const and are replaced rather than edited, so a snapshot stays consistent after
// later changes.
std::shared_ptr<const Snapshot> StudioController::buildSnapshot() const {
    auto snapshot = std::make_shared<Snapshot>();
    snapshot->version = version_;
    snapshot->viewState = state_.view;
    snapshot->library = state_.library;
    snapshot->libraryVersion = state_.libraryVersion;
    snapshot->settings = state_.settings;
    snapshot->currentShow = state_.current;
    snapshot->showVersion = state_.showVersion;
    snapshot->sceneCounter = state_.sceneCounter;
    snapshot->stageSince = state_.stageSince;
    snapshot->batchItem = state_.batchItem;
    snapshot->batchSize = state_.batchSize;
    snapshot->work = state_.work;
    snapshot->errorMessage = state_.errorMessage;
    snapshot->notice = state_.notice;
    // The notice counts as info only while it equals the text last stored in infoNotice; setting
    // any other notice returns it to the error tone.
    snapshot->noticeIsInfo = state_.notice && state_.notice == state_.infoNotice;
    snapshot->undo = state_.undo;
    snapshot->fallbacks = state_.fallbacks;
    snapshot->entityLabOpen = state_.entityLab;
    snapshot->reshootingSceneId = state_.reshooting;
    snapshot->dreamMode = state_.dream;
    snapshot->dreamPrompt = state_.dreamPrompt;
    return snapshot;
}

// Returns the last built snapshot. Callers may keep it across later changes, since each change
// builds a new one.
std::shared_ptr<const Snapshot> StudioController::snapshot() const {
    std::lock_guard lock(mutex_);
    return latest_;
}

// showVersion rises on every replacement, but currentRevision only when the content changed.
// mutate watches currentRevision to restart dream passes, so a form-only swap with sameContent
// true leaves a running pass alone.
void StudioController::setCurrent(State& state, Json show, bool sameContent) {
    state.current = std::make_shared<const Json>(std::move(show));
    ++state.showVersion;
    if (!sameContent) ++state.currentRevision;
}

void StudioController::mutate(const std::function<void(State&)>& change) {
    std::shared_ptr<const Snapshot> snapshot;
    std::optional<std::uint64_t> dreamPass;
    Json passSettings, passShow;
    {
        std::lock_guard lock(mutex_);
        const auto before = std::make_tuple(state_.dream, state_.view, state_.currentRevision);
        // stageSince resets only when the view or the scene counter changes, so notices and
        // settings edits do not restart the page's stage timer.
        const auto stage = std::make_pair(state_.view, state_.sceneCounter);
        change(state_);
        if (std::make_pair(state_.view, state_.sceneCounter) != stage) state_.stageSince = deps_.clock.nowMs();
        // Compared by pointer, so any new pointer for the current show takes a new pin, even when
        // its content is equal.
        if (state_.current != pinnedCurrent_) {
            // The new pin is taken before the old one goes, so media both versions share stay pinned.
            MediaPins::Pin pin = state_.current ? deps_.store.mediaPins().pin(*state_.current) : MediaPins::Pin();
            currentPin_ = std::move(pin);
            pinnedCurrent_ = state_.current;
        }
        ++version_;
        latest_ = snapshot = buildSnapshot();
        // Any change to dream, view or currentRevision bumps dreamEpoch_, so a running pass can
        // tell it is stale. A new pass starts only with dream on, the view VIEWING and a show
        // open, and it works on copies of the settings and show taken under the lock.
        if (std::make_tuple(state_.dream, state_.view, state_.currentRevision) != before) {
            ++dreamEpoch_;
            if (state_.dream && state_.view == AppState::VIEWING && state_.current) {
                dreamPass = dreamEpoch_;
                passSettings = *state_.settings;
                passShow = *state_.current;
            }
        }
    }
    // Publishing runs after the lock is released, so listeners can call back into the controller
    // without deadlocking on mutex_. Two mutates may therefore publish out of order, which publish
    // resolves by version.
    publish(snapshot);
    if (dreamPass) {
        spawn([this, epoch = *dreamPass, settings = std::move(passSettings), show = std::move(passShow)]() mutable {
            runDreamPass(epoch, std::move(settings), std::move(show));
        });
    }
}

// Listeners run while listenersMutex_ is held, so a listener must not subscribe or cancel from
// inside its own callback.
void StudioController::publish(const std::shared_ptr<const Snapshot>& snapshot) {
    std::lock_guard lock(listenersMutex_);
    if (snapshot->version <= delivered_) return;  // a newer one went out already
    delivered_ = snapshot->version;
    for (const auto& listener : listeners_) {
        if (listener.onSnapshot) listener.onSnapshot(snapshot);
    }
}

void StudioController::alert(const std::string& message) {
    std::lock_guard lock(listenersMutex_);
    for (const auto& listener : listeners_) {
        if (listener.onAlert) listener.onAlert(message);
    }
}

// Each subscription gets an id from a counter, so cancelling removes exactly this listener even if
// the same callbacks were subscribed twice. The cancel closure captures this, so a Subscription
// must not outlive the controller.
StudioController::Subscription StudioController::subscribe(SnapshotListener onSnapshot, AlertListener onAlert) {
    std::lock_guard lock(listenersMutex_);
    std::uint64_t id = ++nextListener_;
    listeners_.push_back(Listener{id, std::move(onSnapshot), std::move(onAlert)});
    Subscription subscription;
    subscription.cancel_ = [this, id] {
        std::lock_guard lock(listenersMutex_);
        std::erase_if(listeners_, [id](const Listener& listener) { return listener.id == id; });
    };
    return subscription;
}

// Before starting a thread, finished jobs are joined and dropped. The calling job's own thread is
// skipped because a thread cannot join itself. Jobs live in a std::list, so the Job reference
// captured below stays valid while other entries are erased.
void StudioController::spawn(std::function<void()> work) {
    std::lock_guard lock(jobsMutex_);
    if (shuttingDown_) return;
    for (auto it = jobs_.begin(); it != jobs_.end();) {
        if (it->done && it->thread.get_id() != std::this_thread::get_id()) {
            it->thread.join();
            it = jobs_.erase(it);
        } else {
            ++it;
        }
    }
    // running_ is raised here, before the thread exists, so waitIdle cannot observe zero between
    // the spawn and the start of the work.
    ++running_;
    jobs_.emplace_back();
    Job& job = jobs_.back();
    job.thread = std::thread([this, &job, work = std::move(work)] {
        try {
            work();
        } catch (const platform::ClockStopped&) {
            // The studio is closing; the work is abandoned.
        } catch (const std::exception& error) {
            platform::logError(std::string("Background task failed: ") + error.what());
        } catch (...) {
            platform::logError("Background task failed.");
        }
        // Whatever the work's outcome, the job marks itself done, lowers running_ and wakes
        // waiters under jobsMutex_. The memory release then runs outside the lock.
        bool release = false;
        {
            std::lock_guard lock(jobsMutex_);
            job.done = true;
            --running_;
            // At a quiet moment, or now and then while dream mode keeps jobs running back to back.
            const auto now = std::chrono::steady_clock::now();
            // RELEASE_INTERVAL bounds the wait for a release when running_ never falls to zero.
            release = running_ == 0 || now - lastRelease_ >= RELEASE_INTERVAL;
            if (release) lastRelease_ = now;
            jobsIdle_.notify_all();
        }
        if (release) platform::releaseFreedMemory();
    });
}

// Blocks until running_ is zero; a job spawned during the wait extends it.
void StudioController::waitIdle() {
    std::unique_lock lock(jobsMutex_);
    jobsIdle_.wait(lock, [this] { return running_ == 0; });
}

// Returns a copy, so a caller's edits never reach the state.
Json StudioController::settingsNow() const {
    std::lock_guard lock(mutex_);
    return *state_.settings;
}

std::shared_ptr<const Json> StudioController::currentNow() const {
    std::lock_guard lock(mutex_);
    return state_.current;
}

// ---- storage --------------------------------------------------------------------

bool StudioController::storeShow(const Json& show) {
    // ClockStopped is rethrown so a closing studio abandons the job rather than report a save
    // failure. Any other failure is logged, becomes a notice, and the caller gets false.
    try {
        saveListed(show);
        return true;
    } catch (const platform::ClockStopped&) {
        throw;
    } catch (const std::exception& error) {
        platform::logError(std::string(SAVE_FAILED_NOTICE) + " " + error.what());
        mutate([](State& state) { state.notice = SAVE_FAILED_NOTICE; });
        return false;
    }
}

// deletedKeys_ is checked first, under libraryMutex_. An edit to a show deleted meanwhile is
// refused with a notice instead of being stored again. A non-object show is looked up with a null
// id.
StudioController::Stored StudioController::storeEdit(const Json& show, bool appendsScene) {
    bool deleted = false;
    {
        std::lock_guard order(libraryMutex_);
        deleted = deletedKeys_.contains(showKey(show.is_object() ? show.value("id", Json()) : Json()));
    }
    if (deleted) {
        mutate([](State& state) { state.notice = DELETED_SHOW_NOTICE; });
        return Stored::Failed;
    }
    // A scene append takes its own path; any other edit stores the whole show and reports
    // Stored::Whole.
    if (appendsScene) return storeAppended(show);
    return storeShow(show) ? Stored::Whole : Stored::Failed;
}

// Reads the show back as the store holds it, with media as references, and maps each inline media
// text in saved to the reference that replaced it. Pairs come only from the photo and from scene
// members matched by index, and only where the stored text is a reference. If the read fails or
// nothing was replaced, saved comes back unchanged.
Json StudioController::withStoredReferences(const Json& saved) {
    if (!saved.is_object() || !saved.contains("id")) return saved;
    std::optional<Json> stored;
    try {
        stored = deps_.store.loadShow(saved["id"], MediaForm::References);
    } catch (const std::exception& error) {
        platform::logWarn(std::string("Could not read back a stored show: ") + error.what());
    }
    if (!stored || !stored->is_object()) return saved;
    // The stored record is the saved one with inline media replaced, position for position.
    std::map<std::string, std::string> references;
    const auto note = [&](const Json& before, const Json& after) {
        if (!before.is_string() || !after.is_string() || before == after) return;
        if (referencedHash(after.get_ref<const std::string&>())) {
            references.emplace(before.get<std::string>(), after.get<std::string>());
        }
    };
    if (saved.contains("originalImage") && stored->contains("originalImage")) {
        note(saved["originalImage"], (*stored)["originalImage"]);
    }
    const Json* savedScenes = saved.contains("scenes") ? &saved["scenes"] : nullptr;
    const Json* storedScenes = stored->contains("scenes") ? &(*stored)["scenes"] : nullptr;
    if (savedScenes && storedScenes && savedScenes->is_array() && storedScenes->is_array() &&
        savedScenes->size() == storedScenes->size()) {
        for (std::size_t i = 0; i < savedScenes->size(); ++i) {
            const Json& a = (*savedScenes)[i];
            const Json& b = (*storedScenes)[i];
            if (!a.is_object() || !b.is_object()) continue;
            for (auto it = a.begin(); it != a.end(); ++it) {
                if (auto other = b.find(it.key()); other != b.end()) note(*it, *other);
            }
        }
    }
    // Replacement goes by text, so one inline image used in several media fields is swapped
    // everywhere once it is mapped.
    if (references.empty()) return saved;
    Json out = saved;
    forEachMediaField(out, [&](Json& value, MediaField) {
        if (auto found = references.find(value.get_ref<const std::string&>()); found != references.end()) {
            value = found->second;
        }
    });
    return out;
}

// Swaps inline media in the open show for their stored references, but only where the open show
// still holds the exact text that was saved; anything edited since the save keeps its current
// value.
void StudioController::adoptReferences(const Json& saved) {
    Json referenced = withStoredReferences(saved);
    if (referenced == saved) return;
    const Json& id = saved["id"];
    // Only the media forms of texts both versions share are swapped; anything changed since stays.
    mutate([&](State& state) {
        // If another show has been opened meanwhile, nothing changes.
        if (!hasShowId(state.current, id)) return;
        Json show = *state.current;
        const auto swapLike = [](Json& value, const Json& from, const Json& to) {
            if (value.is_string() && from.is_string() && to.is_string() && value == from) value = to;
        };
        if (show.contains("originalImage") && saved.contains("originalImage")) {
            swapLike(show["originalImage"], saved["originalImage"], referenced["originalImage"]);
        }
        if (show.contains("scenes") && show["scenes"].is_array() && saved.contains("scenes") && saved["scenes"].is_array()) {
            const Json& savedScenes = saved["scenes"];
            const Json& referencedScenes = referenced["scenes"];
            for (auto& scene : show["scenes"]) {
                if (!scene.is_object()) continue;
                // Scenes are matched by id text, not by position, since scenes may have been
                // added, removed or moved since the save. The first saved scene with the same id
                // wins. Two scenes without ids match, because both read as "undefined".
                for (std::size_t i = 0; i < savedScenes.size(); ++i) {
                    const Json& before = savedScenes[i];
                    if (!before.is_object() || idText(before.contains("id") ? &before["id"] : nullptr) !=
                                                   idText(scene.contains("id") ? &scene["id"] : nullptr)) {
                        continue;
                    }
                    for (auto& [key, value] : scene.items()) {
                        if (before.contains(key) && referencedScenes[i].contains(key)) {
                            swapLike(value, before[key], referencedScenes[i][key]);
                        }
                    }
                    break;
                }
            }
        }
        // The texts change form, not meaning, so currentRevision stays and no dream pass restarts.
        setCurrent(state, std::move(show), true);
    });
}

// A still that is not text passes through. A text goes to the store, whose result takes its place
// in the show; held keeps that media pinned.
Json StudioController::storedStill(const Json& still, MediaPins::Pin& held) {
    if (!still.is_string()) return still;
    return deps_.store.storeMedia(still.get_ref<const std::string&>(), held);
}

// Providers need the image itself, so a reference is expanded from the store. If it cannot be
// read, a warning is logged and the reference text is passed on as it is.
std::string StudioController::stillForProvider(const std::string& still) {
    if (!referencedHash(still)) return still;
    try {
        if (auto expanded = deps_.store.expandReference(still)) return *expanded;
    } catch (const std::exception& error) {
        platform::logWarn(std::string("Could not read a stored still: ") + error.what());
    }
    return still;
}

// The expander holds reader by reference, so it must not outlive the StoreReader it came from; the
// write methods below keep both in one scope.
MediaExpander StudioController::expander(StoreReader& reader) {
    return [&reader](std::string_view text, std::ostream& out, bool scriptSafe) {
        return reader.writeMediaString(text, out, scriptSafe);
    };
}

// Runs one story task through routing with an AnswerRecorder around the HTTP client, so the last
// status can tell a key problem from other failures. The answer is then checked: an outside
// address is fetched, a still is made inert, a clip is verified, and any other answer is bounded
// in depth and text length.
Json StudioController::runOperation(const Json& settings, const std::string& task, const Json& input) {
    AnswerRecorder http(deps_.http);
    routing::Services services{http, deps_.clock, deps_.random, deps_.store.mirrors(), &deps_.jobs, deps_.appOrigin};
    services.onServed = [this](const generation::Route& served, const std::optional<routing::Failover>& failover) {
        noteServed(served, failover);
    };
    Json result;
    try {
        result = routing::runStoryOperation(services, settings, task, input);
    } catch (const platform::ClockStopped&) {
        throw;
    } catch (const std::exception& error) {
        // A failure that looks like a rejected key becomes KeyProblem; every other failure is
        // rethrown unchanged.
        if (isKeyProblem(error, http.lastStatus())) throw KeyProblem(error.what());
        throw;
    }
    // A still or clip given as an address is fetched here: the page loads nothing from elsewhere.
    if ((task == "generateImage" || task == "generateVideo") && result.is_string() &&
        isOutsideAddress(result.get_ref<const std::string&>())) {
        result = fetchOutsideMedia(deps_.http, result.get<std::string>(),
                                   task == "generateImage" ? platform::MediaKind::Image : platform::MediaKind::Video);
    }
    // What a service hands back as a still or a clip is kept only when it is one.
    if (task == "generateImage" && result.is_string()) return inertStill(result.get_ref<const std::string&>());
    if (task == "generateVideo" && result.is_string() && !isInertClip(result.get_ref<const std::string&>())) {
        throw generation::UserError(CLIP_NOT_A_VIDEO_MESSAGE);
    }
    // A story answer enters a show at most two levels down (a scene in its list).
    if (!fitsInShow(result, 2)) throw generation::UserError(ANSWER_TOO_DEEP_MESSAGE);
    // A cut is not an error: the shortened answer is kept and only a notice is set.
    if (cutLongTexts(result)) mutate([](State& state) { state.notice = LONG_TEXTS_CUT_NOTICE; });
    return result;
}

// A fallback that served is told in the notice and marks its role; the role's own route serving
// again clears the mark. Nothing is published when nothing changes.
void StudioController::noteServed(const generation::Route& served, const std::optional<routing::Failover>& failover) {
    // When the role's own route served, the mark is checked under mutex_ before mutate, so the
    // usual case, with no mark to clear, publishes nothing.
    const std::string role(runtime::roleName(served.role));
    if (!failover) {
        {
            std::lock_guard lock(mutex_);
            if (!state_.fallbacks.contains(role)) return;
        }
        mutate([&](State& state) { state.fallbacks.erase(role); });
        return;
    }
    Json mark = {{"failedModelId", failover->failed.modelId},
                 {"failed", routing::routeLabel(failover->failed)},
                 {"servedModelId", failover->served.modelId},
                 {"served", routing::routeLabel(failover->served)},
                 {"reason", failover->reason}};
    // Storing the same text as infoNotice makes the snapshot show this notice with the info tone.
    const std::string notice = routing::failoverNotice(*failover);
    platform::logWarn(notice);
    mutate([&](State& state) {
        state.notice = notice;
        state.infoNotice = notice;
        state.fallbacks[role] = mark;
    });
}

// ---- start-up, settings, navigation ------------------------------------------------

void StudioController::startUp() {
    {
        // startedUp_ is checked and set under jobsMutex_, so only the first call proceeds.
        std::lock_guard lock(jobsMutex_);
        if (startedUp_) return;
        startedUp_ = true;
    }
    Json settings;
    const std::filesystem::path dataDir = deps_.store.databaseFile().parent_path();
    // What start-up has to tell beside the library: lost keys, a full disk, an import cut short.
    std::vector<std::string> notices;
    bool diskFull = platform::diskNearlyFull(dataDir);
    if (auto interrupted = takeInterruptedImportNotice(dataDir)) notices.push_back(*interrupted);
    // Puts the disk notice first and joins all notices with spaces into a single notice; with
    // nothing to tell it changes no state.
    const auto tell = [&] {
        if (diskFull) notices.insert(notices.begin(), DISK_FULL_NOTICE);
        if (notices.empty()) return;
        std::string text;
        for (const auto& notice : notices) text += (text.empty() ? "" : " ") + notice;
        mutate([&](State& state) { state.notice = text; });
    };
    // The inner try keeps a failed media sweep from stopping start-up; only loading the settings
    // or the listing can end it early.
    try {
        try {
            // Media that no show links and nothing pins (an earlier run ended mid-way) go now.
            std::lock_guard edit(editMutex_);
            deps_.store.collectMedia(true);
        } catch (const std::exception& error) {
            platform::logWarn(std::string("Could not clear unused media: ") + error.what());
            diskFull = diskFull || platform::failedForSpace(error, dataDir);
        }
        std::vector<std::string> unreadableKeys;
        settings = deps_.store.loadSettings(&unreadableKeys);
        {
            // The listing is read and installed under libraryMutex_, so saves and deletions that
            // take the same mutex cannot interleave with it.
            std::lock_guard order(libraryMutex_);
            auto library = std::make_shared<const LibraryListing>(deps_.store.listSummaries());
            mutate([&](State& state) {
                state.library = library;
                ++state.libraryVersion;
                state.settings = std::make_shared<const Json>(settings);
            });
        }
        // A key lost with its master key must be entered again; say so rather than fail later.
        notices.insert(notices.end(), unreadableKeys.begin(), unreadableKeys.end());
        tell();
        // The empty keys are saved only after the notice is set, so the user is told even when
        // this save fails.
        if (!unreadableKeys.empty()) forgetUnreadableKeys(settings);
    } catch (const std::exception& error) {
        platform::logError(std::string("Failed to init ") + error.what());
        diskFull = diskFull || platform::failedForSpace(error, dataDir);
        tell();
        return;
    }
    // The runtime probe runs on a background thread, so start-up returns without waiting on the
    // network.
    requestRenditions();
    spawn([this, settings = std::move(settings)]() mutable { runStartUp(std::move(settings)); });
}

// Told once: the keys that could not be opened are stored empty (as an Apply Config would store
// them), so the next start does not tell it again.
void StudioController::forgetUnreadableKeys(const Json& settings) {
    try {
        deps_.store.saveSettings(settings);
    } catch (const std::exception& error) {
        platform::logWarn(std::string("The keys that could not be opened stay stored: ") + error.what());
    }
}

// Does nothing unless quorvel.enabled is exactly true. It probes health and, when the runtime is
// online, records the modes it lists. The verdict and the time are then written into the settings
// in state at that moment, not into the probed copy, so a settings apply made during the probe is
// kept.
void StudioController::runStartUp(Json settings) {
    try {
        const Json* quorvel = settings.is_object() && settings.contains("quorvel") ? &settings["quorvel"] : nullptr;
        if (quorvel == nullptr || !quorvel->is_object() || quorvel->value("enabled", Json()) != Json(true)) return;
        std::string baseUrl = textField(*quorvel, "baseUrl");
        std::optional<std::string> key = optionalTextField(*quorvel, "apiKey");
        runtime::RuntimeContext context{deps_.http, deps_.clock, deps_.store.keyValueStore(), deps_.store.mirrors(),
                                        deps_.jobs};
        std::string verdict = runtime::probeRuntimeHealth(context, baseUrl, runtime::HEALTH_LIMIT_MS, key);
        if (verdict == "online") {
            auto modes = runtime::listRuntimeModes(context, baseUrl, key);
            if (!modes.empty()) routing::setDiscoveredRuntimeModes(std::move(modes));
        }
        std::int64_t checkedAt = deps_.clock.nowMs();
        mutate([&](State& state) {
            Json latest = *state.settings;
            if (!latest.is_object() || !latest.contains("quorvel") || !latest["quorvel"].is_object()) return;
            latest["quorvel"]["health"] = verdict;
            latest["quorvel"]["lastCheckedAt"] = checkedAt;
            state.settings = std::make_shared<const Json>(std::move(latest));
        });
    } catch (const platform::ClockStopped&) {
        throw;
    } catch (const std::exception& error) {
        platform::logError(std::string("Failed to init ") + error.what());
    }
}

// Saves first. If saving fails, state keeps the old settings and only the failure notice changes.
void StudioController::applySettings(const Json& settings) {
    try {
        deps_.store.saveSettings(settings);
    } catch (const std::exception& error) {
        platform::logError(std::string("Failed to save settings: ") + error.what());
        mutate([](State& state) { state.notice = SETTINGS_SAVE_FAILED_NOTICE; });
        return;
    }
    auto record = std::make_shared<const Json>(settings);
    mutate([&](State& state) {
        // Told as a report, not a warning: the Command Center closes on apply.
        const std::string notice = configAppliedNotice(state.settings ? *state.settings : Json::object(), settings);
        state.settings = record;
        state.notice = notice;
        state.infoNotice = notice;
    });
}

// Only Studio and Archives switch dream mode off. The lab actions change only the lab flag, and
// every view change lets mutate invalidate a running dream pass.
void StudioController::changeView(ViewAction action) {
    mutate([action](State& state) {
        switch (action) {
            case ViewAction::Studio:
                state.view = AppState::IDLE;
                state.dream = false;
                break;
            case ViewAction::Archives:
                state.view = AppState::LIBRARY;
                state.dream = false;
                break;
            case ViewAction::Cmd: state.view = AppState::SETTINGS; break;
            case ViewAction::Idle: state.view = AppState::IDLE; break;
            case ViewAction::RetroTv: state.view = AppState::RETRO_TV; break;
            case ViewAction::ExitRetroTv: state.view = AppState::LIBRARY; break;
            case ViewAction::OpenLab: state.entityLab = true; break;
            case ViewAction::CloseLab: state.entityLab = false; break;
        }
    });
}

void StudioController::dismissNotice() {
    mutate([](State& state) { state.notice.reset(); });
}

// Either direction resets the failure count, and turning dream off also clears the prompt. The
// flag change makes mutate start a pass if a show is being viewed.
void StudioController::toggleDream() {
    mutate([](State& state) {
        state.dream = !state.dream;
        state.dreamFailures = 0;
        state.dreamFailure.clear();
        if (!state.dream) state.dreamPrompt.clear();
    });
}

// ---- library operations ---------------------------------------------------------------

void StudioController::openShow(const Json& showId) {
    std::optional<Json> show;
    MediaPins::Pin held;  // until the open show pins its media itself
    try {
        show = deps_.store.loadShow(showId, MediaForm::References, &held);
    } catch (const std::exception& error) {
        platform::logError(std::string("Failed to open sitcom: ") + error.what());
        return;
    }
    // A missing show is only logged; the view stays where it was.
    if (!show) {
        platform::logWarn("No stored sitcom with ID: " + idText(showId));
        return;
    }
    // Scene ids are normalised on a copy outside the lock, before the show enters state.
    Json normalised = normaliseSceneIds(*show, deps_.clock, deps_.random);
    mutate([&](State& state) {
        setCurrent(state, std::move(normalised));
        state.view = AppState::VIEWING;
    });
}

// The show is loaded by reference, with its media pinned in held, before it is deleted, so the
// undo offer carries the full record. held moves into the Removal, so the pin lasts as long as the
// offer.
void StudioController::removeShow(const Json& showId) {
    std::lock_guard edit(editMutex_);
    try {
        // An open show keeps its media by its pin, so it stays by reference.
        MediaPins::Pin held;
        auto stored = deps_.store.loadShow(showId, MediaForm::References, &held);
        deleteListed(showId);
        // A show the store did not have is still removed from the listing, but no undo is offered.
        if (stored) offerUndo(Removal{"show", std::move(*stored), showId, std::move(held)});
    } catch (const std::exception& error) {
        platform::logError(std::string("Delete failed: ") + error.what());
        mutate([](State& state) { state.notice = DELETE_FAILED_NOTICE; });
    }
}

void StudioController::cloneShow(const Json& showId) {
    spawn([this, showId] { runClone(showId); });
}

void StudioController::runClone(Json showId) {
    try {
        MediaPins::Pin held;  // the copy's media, until the copy links them
        auto stored = deps_.store.loadShow(showId, MediaForm::References, &held);
        if (!stored || !stored->is_object()) throw generation::UserError("Show not found");
        // The JSON round trip of the original: a deep copy with only JSON values.
        Json copy = Json::parse(stored->dump(-1, ' ', false, Json::error_handler_t::replace));
        // Scene ids become the clone time plus the scene's index plus a random offset below 1000;
        // with now 1,000,000, index 2 and a draw of 37, the id is 1,000,039.
        copy["id"] = newShowId(deps_.random);
        copy["showTitle"] = showTitleText(copy) + " (Copy)";
        std::int64_t now = deps_.clock.nowMs();
        copy["timestamp"] = now;
        if (copy.contains("scenes") && copy["scenes"].is_array()) {
            std::int64_t index = 0;
            for (auto& scene : copy["scenes"]) {
                if (scene.is_object()) scene["id"] = now + index + deps_.random.below(1000);
                ++index;
            }
        }
        saveListed(copy);
    } catch (const platform::ClockStopped&) {
        throw;
    } catch (const std::exception& error) {
        platform::logError(std::string("Failed to clone sitcom: ") + error.what());
        // Failures reach the page as an alert, since the clone runs in the background with no
        // caller to report to.
        alert(std::string(CLONE_FAILED_PREFIX) + error.what());
    }
}

void StudioController::importArchiveFile(std::filesystem::path file) {
    // The uploaded file is removed once runImport returns, whatever the import's outcome.
    spawn([this, file = std::move(file)] {
        runImport(file);
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
    });
}

// Progress is part of the state, so each report publishes a new snapshot; callers space their
// reports with a ProgressPacer.
void StudioController::reportWork(std::optional<WorkProgress> work) {
    mutate([&](State& state) { state.work = std::move(work); });
}

// Only sets the flag. A running import sees it before its next show, and a shown export at its
// next write; each clears it when it starts.
void StudioController::cancelWork() { cancelWork_ = true; }

namespace {

struct ImportCancelled {};

}  // namespace

// Streams the archive one show at a time. Each show is prepared, bounded and normalised, and
// importFate decides whether it is stored as it is, stored as a copy under a fresh id, or left out
// as already stored unchanged. The journal records the total and each entry handled, so an import
// cut short can be reported at the next start.
void StudioController::runImport(const std::filesystem::path& file) {
    bool shortened = false;
    const std::filesystem::path dataDir = deps_.store.databaseFile().parent_path();
    std::size_t count = 0;
    ImportJournal journal(dataDir);
    ImportCounts counts;
    std::vector<Json> added;      // an import replaces nothing, so all it stored is new
    std::set<std::string> stored;  // keys it stored, listed or still held back
    cancelWork_ = false;
    std::error_code sizeError;
    WorkProgress progress{"import", "bytes", 0, std::filesystem::file_size(file, sizeError), true};
    reportWork(progress);
    ProgressPacer pacer;
    // Whatever happens, the shows stored so far reach the listing and the progress bar goes,
    // before the alert tells how it ended.
    struct AtEnd {
        StudioController& controller;
        ImportJournal& journal;
        bool done = false;
        // done makes the call idempotent: the explicit calls before each alert and the
        // destructor's call together run it once.
        void operator()() {
            if (done) return;
            done = true;
            journal.finish();
            controller.listHeldBack();
            controller.reportWork(std::nullopt);
        }
        ~AtEnd() { (*this)(); }
    } atEnd{*this, journal};
    try {
        ArchiveProgress watch;
        // The journal begins once the archive's show count is known, before any show is stored.
        watch.counted = [&](std::size_t total) { journal.begin(total); };
        watch.read = [&](std::uintmax_t read) {
            progress.done = read;
            if (pacer.due()) reportWork(progress);
        };
        // One show at a time: an archive may hold more than fits in memory.
        forEachArchiveEntry(file, [&](Json entry) {
            // Cancellation is checked between shows, so a show already being saved always
            // finishes.
            if (cancelWork_) throw ImportCancelled{};
            int droppedScenes = 0;
            Json prepared = prepareArchiveEntry(std::move(entry), &droppedScenes);
            // Entries that prepareArchiveEntry rejects are counted as skipped and never stored.
            if (prepared.is_null()) {
                ++counts.skipped;
                return;
            }
            shortened |= cutLongTexts(prepared);
            Json show = normaliseSceneIds(std::move(prepared), deps_.clock, deps_.random);
            // As it would be stored, so that the same show compares equal.
            const InertChanges inert = makeMediaInert(show);
            // editMutex_ is held from the lookup to the save, so no other edit can store or delete
            // the same id between the check and the write.
            std::lock_guard edit(editMutex_);
            // Only a stored show is read back: the listing and this import know every one.
            const std::string key = showKey(show["id"]);
            // A key this import already stored counts as taken before it reaches the listing, so a
            // duplicate inside one archive is judged against the earlier copy.
            bool taken = stored.contains(key);
            if (!taken) {
                std::lock_guard lock(mutex_);
                taken = state_.library->find(key) != nullptr;
            }
            // The stored show is read back, with media expanded, only when the id is taken;
            // otherwise importFate has nothing to compare against.
            const ImportFate fate =
                importFate(show, taken ? deps_.store.loadShow(show["id"], MediaForm::Expanded) : std::nullopt);
            // A Copy keeps the content under a new id. An Unchanged show stores nothing but is
            // still counted and journaled.
            if (fate == ImportFate::Copy) show["id"] = newShowId(deps_.random);
            if (fate != ImportFate::Unchanged) {
                saveListed(show, true);
                added.push_back(show["id"]);
                stored.insert(showKey(show["id"]));
                counts.droppedScenes += droppedScenes;
                counts.replacedStills += inert.stills;
                counts.droppedClips += inert.clips;
                // The user brought it back on purpose.
                std::lock_guard order(libraryMutex_);
                deletedKeys_.erase(showKey(show["id"]));
            }
            counts.note(fate);
            journal.stored(++count);
        }, watch);
        // The listing is brought up to date and the progress bar removed before the alert, so the
        // page already shows the new shows when it reports the result.
        atEnd();
        if (shortened) mutate([](State& state) { state.notice = LONG_TEXTS_CUT_NOTICE; });
        alert(importAlert(counts));
    } catch (const ImportCancelled&) {
        // Takes back every show this import stored, copies included, before the progress bar goes.
        undoImport(added);
        atEnd();
        alert(IMPORT_CANCELLED_ALERT);
    } catch (const platform::ClockStopped&) {
        throw;
    } catch (const InvalidJsonFile& error) {
        platform::logError(std::string("Import failed: ") + error.what());
        atEnd();
        alert(INVALID_JSON_FILE_ALERT);
    } catch (const std::exception& error) {
        platform::logError(std::string("Import failed: ") + error.what());
        if (platform::failedForSpace(error, dataDir)) {
            // A full disk stores nothing: the shows this import added go again, so a second try
            // once space is freed starts from a clean library. The upload goes first: taking
            // back writes too.
            std::error_code ignored;
            std::filesystem::remove(file, ignored);
            undoImport(added);
            atEnd();
            alert(IMPORT_NO_SPACE_ALERT);
            return;
        }
        // Shows stored before the failure stay, listed.
        atEnd();
        alert(std::string(IMPORT_FAILED_PREFIX) + error.what());
    }
}

// Takes editMutex_ and then libraryMutex_, the same order runImport uses. A show that cannot be
// deleted is logged and stays listed, since only deleted keys go into gone.
void StudioController::undoImport(const std::vector<Json>& added) {
    std::lock_guard edit(editMutex_);
    std::lock_guard order(libraryMutex_);
    // One listing for the whole undo: one per show would cost the whole listing per show.
    std::set<std::string> gone;
    for (const auto& id : added) {
        try {
            deps_.store.deleteShow(id);
            gone.insert(showKey(id));
        } catch (const std::exception& error) {
            platform::logError(std::string("Could not take back an imported show: ") + error.what());
        }
    }
    relist([&](const LibraryListing& listing) { return listing.without(gone); });
}

// ---- exports ------------------------------------------------------------------------------

std::optional<Json> StudioController::exportShow(const Json& showId, MediaPins::Pin& held) {
    {
        // The open show is exported as it stands in state. Its pin is taken while mutex_ keeps the
        // current show from being replaced.
        std::lock_guard lock(mutex_);
        if (hasShowId(state_.current, showId)) {
            held = deps_.store.mediaPins().pin(*state_.current);  // taken while the open show's pin holds
            return *state_.current;
        }
    }
    // Any other show is read from the store by reference, with held pinning its media for the
    // length of the export.
    return deps_.store.loadShow(showId, MediaForm::References, &held);
}

void StudioController::writeCounted(std::ostream& out, std::uint64_t estimate,
                                    const std::function<void(std::ostream&)>& write) {
    // Exports below EXPORT_PROGRESS_BYTES show no progress and cannot be cancelled, because the
    // write callback returns before the cancel check.
    const bool shown = estimate >= EXPORT_PROGRESS_BYTES;
    WorkProgress progress{"export", "bytes", 0, estimate, true};
    if (shown) {
        cancelWork_ = false;
        reportWork(progress);
    }
    // Removes the progress bar even when write throws.
    struct AtEnd {
        StudioController& controller;
        bool shown;
        ~AtEnd() {
            if (shown) controller.reportWork(std::nullopt);
        }
    } atEnd{*this, shown};
    ProgressPacer pacer;
    CountingOutput counting(*out.rdbuf(), [&](std::uint64_t written) {
        if (!shown) return;
        if (cancelWork_) throw std::runtime_error(EXPORT_CANCELLED_MESSAGE);
        progress.done = written;
        // When the estimate proves low, the total grows to what has been written, so the bar never
        // shows more than full.
        progress.total = std::max(progress.total, written);
        if (pacer.due()) reportWork(progress);
    });
    std::ostream counted(&counting);
    counted.exceptions(std::ios::badbit);  // a cancel or a reader gone stops the export at once
    write(counted);
    counted.flush();
}

bool StudioController::writeShowArchive(const Json& showId, std::ostream& out, std::string* fileName) {
    MediaPins::Pin held;
    auto show = exportShow(showId, held);
    if (!show) return false;
    if (fileName) *fileName = showArchiveFileName(*show);
    StoreReader reader(deps_.store);
    auto media = expander(reader);
    writeCounted(out, deps_.store.exportSizeEstimate((*show)["id"]),
                 [&](std::ostream& counted) { studio::writeShowArchive(counted, *show, &media); });
    return true;
}

void StudioController::writeLibraryArchive(std::ostream& out, std::string* fileName) {
    if (fileName) *fileName = libraryArchiveFileName(deps_.clock.nowMs());
    // One read transaction: the export sees the library as it stood when it began, whatever
    // is saved or deleted meanwhile.
    const std::uint64_t estimate = deps_.store.exportSizeEstimate();
    StoreReader reader(deps_.store);
    // Every show is loaded from the reader before the first byte is written.
    auto shows = reader.loadLibrary();
    auto media = expander(reader);
    writeCounted(out, estimate, [&](std::ostream& counted) {
        studio::writeLibraryArchive(
            counted, [&](const ShowSink& sink) {
                for (const auto& show : shows) sink(show);
            },
            &media);
    });
}

bool StudioController::writeBroadcastPage(const Json& showId, std::ostream& out, std::string* fileName) {
    MediaPins::Pin held;
    auto show = exportShow(showId, held);
    if (!show) return false;
    if (fileName) *fileName = broadcastFileName(*show);
    StoreReader reader(deps_.store);
    auto media = expander(reader);
    writeCounted(out, deps_.store.exportSizeEstimate((*show)["id"]),
                 [&](std::ostream& counted) { studio::writeBroadcastPage(counted, *show, &media); });
    return true;
}

// A show that is not stored gives JSON null. Unlike the snapshot form, this one keeps the photo,
// as a URL.
Json StudioController::showForDisplay(const Json& showId) {
    auto show = deps_.store.loadShow(showId, MediaForm::References);
    if (!show) return Json();
    return showWithMediaUrls(*show, true);
}

}  // namespace reelwright::studio
