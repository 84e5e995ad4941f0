#pragma once
// The one owner of studio state. Operations return at once; long work (productions, scene
// additions, reshoots, clips, dream passes) runs on worker threads and hands its result back
// under one lock. Every change publishes an immutable, versioned snapshot.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/json.h"
#include "studio/json_stream.h"
#include "studio/library_listing.h"
#include "studio/media_refs.h"
#include "studio/records.h"
#include "studio/work_progress.h"

namespace reelwright::platform {
class HttpClient;
class Clock;
class Random;
}  // namespace reelwright::platform

namespace reelwright::runtime {
class JobsPlane;
}
namespace reelwright::generation {
struct Route;
}
namespace reelwright::routing {
struct Failover;
}

namespace reelwright::studio {

class LibraryStore;
class StoreReader;

inline constexpr const char* VIDEO_PROMPT_PREFIX = "Cinematic 90s sitcom shot. ";
inline constexpr const char* BATCH_COMPLETE_ALERT = "Batch processing complete! All sitcoms have been archived.";
inline constexpr const char* BATCH_INTERRUPTED = "Batch processing interrupted.";
// A batch in which some shows could not be stored ends with
// "Batch processing complete, but {n} of {m} sitcoms could not be saved." instead.
inline constexpr const char* BATCH_UNSAVED_PREFIX = "Batch processing complete, but ";
inline constexpr const char* BATCH_UNSAVED_SUFFIX = " sitcoms could not be saved.";
inline constexpr const char* DELETE_FAILED_NOTICE = "Storage error: Could not delete sitcom.";
inline constexpr const char* SETTINGS_SAVE_FAILED_NOTICE = "Storage error: Could not save settings.";
inline constexpr const char* VEO_PAYMENT_MESSAGE =
    "Payment Required: Please link a paid Google Cloud Project in Settings to use Veo.";
inline constexpr const char* CLIP_FAILED_MESSAGE = "Generation Failed";
inline constexpr const char* REGENERATION_FAILED_PREFIX = "Regeneration failed: ";
inline constexpr const char* SCENE_NOT_FOUND = "Scene not found";
inline constexpr const char* CUT_CONFIRMATION = "Are you sure you want to cut this scene from the pilot?";
inline constexpr const char* CUT_FAILED_PREFIX = "System Error: Could not remove frame. ";
inline constexpr const char* CLONE_FAILED_PREFIX = "Failed to clone sitcom: ";
inline constexpr const char* SAVE_FAILED_NOTICE = "Storage error: Could not save sitcom.";
inline constexpr const char* DELETED_SHOW_NOTICE = "This show was deleted from the library; its new work is not saved.";
inline constexpr const char* ADD_SCENE_FAILED_NOTICE = "Failed to add a new scene.";
inline constexpr const char* IMPORT_FAILED_PREFIX = "Import failed: ";
// A removal stays at once, and can be taken back for a while.
inline constexpr const char* SHOW_DELETED_NOTICE = "Show deleted.";
inline constexpr const char* SCENE_CUT_NOTICE = "Scene cut.";
inline constexpr const char* UNDO_TOO_LATE_ALERT = "That can no longer be undone.";
inline constexpr std::int64_t UNDO_WINDOW_MS = 10000;

// An immutable picture of the studio. Shows carry media references, never media bytes.
struct Snapshot {
    std::uint64_t version = 0;
    AppState viewState = AppState::IDLE;
    std::shared_ptr<const LibraryListing> library;  // show summaries, newest first
    std::uint64_t libraryVersion = 0;               // changes exactly when the listing does
    std::shared_ptr<const Json> settings;     // the Settings record
    std::shared_ptr<const Json> currentShow;  // null when no show is open
    std::uint64_t showVersion = 0;            // changes exactly when the open show does
    int sceneCounter = 0;
    // When the view state or the scene counter last changed (ms since the epoch): how long the
    // progress screen has waited on its stage.
    std::int64_t stageSince = 0;
    int batchItem = 0;
    int batchSize = 0;
    std::optional<WorkProgress> work;  // an import, export or rendition pass under way
    std::optional<std::string> errorMessage;
    std::optional<std::string> notice;
    // The removal that can still be undone: {"serial", "kind" ("show" | "scene"), "message",
    // "windowMs"}; null when there is none.
    Json undo;
    bool noticeIsInfo = false;  // a report (a failover that served), not a failure
    // Roles whose last job a fallback served after failover: {"WRITE": {"failedModelId", "failed",
    // "servedModelId", "served", "reason"}}.
    Json fallbacks = Json::object();
    bool entityLabOpen = false;
    std::optional<Json> reshootingSceneId;
    bool dreamMode = false;
    std::string dreamPrompt;
};

// The snapshot as the studio API serves it: media references as "/media/<hash>" URLs and the
// open show without its photo. The listing only when withLibrary and the open show only when
// withShow (the event stream sends each apart, when libraryVersion or showVersion changes).
Json snapshotJson(const Snapshot& snapshot, bool withLibrary = true, bool withShow = true);

// Header, dialog and Retro TV navigation.
enum class ViewAction { Studio, Archives, Cmd, Idle, RetroTv, ExitRetroTv, OpenLab, CloseLab };
std::optional<ViewAction> viewActionFromName(const std::string& name);

struct ControllerDeps {
    platform::HttpClient& http;
    platform::Clock& clock;
    platform::Random& random;
    runtime::JobsPlane& jobs;
    LibraryStore& store;  // also gives the key-value store and the runtime mirrors
    std::string appOrigin;  // the studio's own origin, sent to providers that ask for a referer
};

class StudioController {
public:
    using SnapshotListener = std::function<void(const std::shared_ptr<const Snapshot>&)>;
    using AlertListener = std::function<void(const std::string& message)>;

    // Ends subscriptions when destroyed or reset.
    class Subscription {
    public:
        Subscription() = default;
        Subscription(Subscription&&) noexcept = default;
        Subscription& operator=(Subscription&&) noexcept = default;
        ~Subscription();
        void reset();

    private:
        friend class StudioController;
        std::function<void()> cancel_;
    };

    explicit StudioController(ControllerDeps deps);
    // Waits for every job; the shell stops its clock first so polls end at once.
    ~StudioController();
    StudioController(const StudioController&) = delete;
    StudioController& operator=(const StudioController&) = delete;

    std::shared_ptr<const Snapshot> snapshot() const;
    // Listeners run on the thread that made the change, in version order; they must return
    // quickly and must not call operations of the controller.
    Subscription subscribe(SnapshotListener onSnapshot, AlertListener onAlert = {});

    // Operations. None blocks on AI work.
    // Loads the settings and the library before it returns, so the first snapshot holds them;
    // the runtime probe and missing renditions follow in the background.
    void startUp();
    void handlePhotos(const std::vector<std::string>& photos);
    void addScene(const std::string& instruction);
    void reshootScene(const Json& sceneId);
    void cutScene(const Json& sceneId);  // the UI has asked the confirmation already
    // The current show's scenes in the order of these ids; scenes the list does not name (added
    // meanwhile) keep their place after them, unknown ids are ignored.
    void reorderScenes(const Json& sceneIds);
    void replaceEntities(const Json& entities);
    void makeVideo(const Json& sceneId);
    void toggleDream();
    void openShow(const Json& showId);
    void removeShow(const Json& showId);
    // Brings back the last deleted show or cut scene, within UNDO_WINDOW_MS of its removal.
    void undoRemoval();
    void cloneShow(const Json& showId);
    // The archive file's bytes as they are (any size): read as a stream, one show at a time. The
    // file is removed when the import ends.
    void importArchiveFile(std::filesystem::path file);
    void applySettings(const Json& settings);
    // Stops the import under way; what it stored so far is taken back (shows it replaced come back).
    void cancelWork();
    void changeView(ViewAction action);
    void dismissNotice();

    // Exports, written as streams. The show archive and broadcast page use the open show when
    // its id matches, else the stored show; false when there is no such show.
    bool writeShowArchive(const Json& showId, std::ostream& out, std::string* fileName = nullptr);
    void writeLibraryArchive(std::ostream& out, std::string* fileName = nullptr);
    bool writeBroadcastPage(const Json& showId, std::ostream& out, std::string* fileName = nullptr);
    // The show an export uses (as writeShowArchive picks it), its media pinned by held.
    std::optional<Json> showForExport(const Json& showId, MediaPins::Pin& held) { return exportShow(showId, held); }
    // A stored show with media as URLs, for the studio API; null when absent.
    Json showForDisplay(const Json& showId);

    // Which route served a task, and the fallback when one did: calls made outside the controller's
    // own jobs (the entity lab's invention) report here, so their failover is told like any other.
    void noteServed(const generation::Route& served, const std::optional<routing::Failover>& failover);

    // Blocks until no job runs (tests, shutdown).
    void waitIdle();

private:
    struct State {
        AppState view = AppState::IDLE;
        std::shared_ptr<const LibraryListing> library;
        std::uint64_t libraryVersion = 0;
        std::shared_ptr<const Json> settings;
        std::shared_ptr<const Json> current;
        std::uint64_t currentRevision = 0;
        std::uint64_t showVersion = 0;  // every replacement of current, media forms included
        int sceneCounter = 0;
        std::int64_t stageSince = 0;
        int batchItem = 0;
        int batchSize = 0;
        std::optional<WorkProgress> work;
        std::optional<std::string> errorMessage;
        std::optional<std::string> notice;
        // The last informational notice: the notice is shown as neutral only while it is this text,
        // so any failure that replaces it is shown as a failure again.
        std::optional<std::string> infoNotice;
        Json undo;  // the offer the snapshot carries
        Json fallbacks = Json::object();
        bool entityLab = false;
        std::optional<Json> reshooting;
        bool dream = false;
        std::string dreamPrompt;
        int dreamFailures = 0;  // dream passes in a row that failed
        std::string dreamFailure;  // the last one's reason
    };
    struct Listener {
        std::uint64_t id;
        SnapshotListener onSnapshot;
        AlertListener onAlert;
    };
    struct Job {
        std::thread thread;
        bool done = false;
    };

    // State changes: mutate runs under the state lock, then publishes and starts a dream pass
    // when dream mode, the view state or the current show changed.
    void mutate(const std::function<void(State&)>& change);
    std::shared_ptr<const Snapshot> buildSnapshot() const;  // state lock held
    void publish(const std::shared_ptr<const Snapshot>& snapshot);
    void alert(const std::string& message);
    void spawn(std::function<void()> work);
    Json settingsNow() const;
    std::shared_ptr<const Json> currentNow() const;
    // sameContent: only media forms changed (data URLs became references), which is no new
    // version of the show for the dream cycle.
    static void setCurrent(State& state, Json show, bool sameContent = false);

    // Work bodies (worker threads).
    void runStartUp(Json settings);
    void forgetUnreadableKeys(const Json& settings);
    void runPhotos(std::vector<std::string> photos, Json settings);
    // False when the show was made but could not be stored.
    bool produceShow(const std::string& photo, bool open, const Json& settings);
    void runAddScene(std::string instruction, Json settings, Json base);
    void runReshoot(Json sceneId, Json settings, Json base);
    void runClip(Json sceneId, Json showId, Json settings, std::string prompt, std::string still);
    void runDreamPass(std::uint64_t epoch, Json settings, Json show);
    // A pass failed: counted for the back-off, or, for a key problem, dream mode ends with its message.
    static void noteDreamFailure(State& state, const std::string& message, bool keyProblem);
    // Applies change to the newest version of base's show, stores it, then makes it current.
    // appendsScene: the change appends one scene, which is all that is written when the stored
    // show is the one it follows.
    void applyToNewest(const Json& base, const std::function<void(Json& show)>& change, bool appendsScene = false);
    enum class Stored { Failed, Appended, Whole };
    Stored storeAppended(const Json& show);
    // saveShow then the listing patched; false (with the notice set) when it failed.
    bool storeShow(const Json& show);
    // An edit of the open show, stored unless the user deleted the show meanwhile (then the
    // notice says the work is not kept); edit lock held. appendsScene as for applyToNewest.
    Stored storeEdit(const Json& show, bool appendsScene = false);
    // Saves and patches the listing in one step, so listings follow saves in order; only a
    // summary that changed makes a new listing. holdBack (an import) gathers summaries and lists
    // them a batch at a time: one listing per show would cost the whole listing per show.
    void saveListed(const Json& show, bool holdBack = false);
    // libraryMutex_ held: a stored show's summary into the listing, unless it is listed as it is;
    // a first still without its rendition asks for one.
    void listStored(ShowSummary summary);
    void deleteListed(const Json& showId);
    // libraryMutex_ held; lists the held-back summaries first.
    void relist(const std::function<LibraryListing(const LibraryListing&)>& change);
    void listHeldBack();
    // Renditions of listed first stills that have none: one pass at a time, in the background,
    // at a lower priority and under no lock while a still is reduced.
    void requestRenditions();
    void makeMissingThumbnails();
    Json runOperation(const Json& settings, const std::string& task, const Json& input);
    // A new still stored before any snapshot shows it: its reference in place of inline media,
    // pinned into held.
    Json storedStill(const Json& still, MediaPins::Pin& held);
    // A stored still reference as the data URL a provider needs.
    std::string stillForProvider(const std::string& still);
    // saved with every inline media text replaced by the reference the store gave it.
    Json withStoredReferences(const Json& saved);
    void adoptReferences(const Json& saved);  // the same, applied to the open show
    static MediaExpander expander(StoreReader& reader);
    void runImport(const std::filesystem::path& file);
    // Takes back what a cancelled or failed import stored: the shows it added go.
    void undoImport(const std::vector<Json>& added);
    void reportWork(std::optional<WorkProgress> work);
    void runClone(Json showId);
    // A removed show or scene, its media pinned so nothing sweeps them while it can come back.
    struct Removal {
        std::string kind;  // "show" or "scene"
        Json record;       // the show, or the cut scenes with their places: [{"at", "scene"}]
        Json showId;       // the cut scenes' show
        MediaPins::Pin pin;
        std::int64_t expiresAtMs = 0;
    };
    void offerUndo(Removal removal);
    std::optional<Removal> takeRemoval(bool onlyExpired);
    // Lets go of a removal whose window has closed, so its media go with the next collection.
    void expireRemoval();
    // Writes an export through a counter: a large one shows its progress and may be cancelled
    // (write then stops with an exception, and the download is cut off, so no file is kept).
    void writeCounted(std::ostream& out, std::uint64_t estimate, const std::function<void(std::ostream&)>& write);
    // The open show when its id matches, else the stored one; held pins its media meanwhile.
    std::optional<Json> exportShow(const Json& showId, MediaPins::Pin& held);

    ControllerDeps deps_;
    mutable std::mutex mutex_;  // the state
    State state_;
    std::uint64_t version_ = 0;
    std::uint64_t dreamEpoch_ = 0;
    std::shared_ptr<const Snapshot> latest_;
    // The open show's media stay while it is open, stored or not (state lock).
    MediaPins::Pin currentPin_;
    std::shared_ptr<const Json> pinnedCurrent_;

    // Orders each apply-and-store of a show edit, so stored versions follow applied ones.
    std::mutex editMutex_;
    std::mutex undoMutex_;
    std::optional<Removal> removal_;  // undo lock
    std::uint64_t undoSerial_ = 0;    // undo lock
    // A save or delete and its listing patch go together, so an older patch never lands last.
    std::mutex libraryMutex_;
    // Keys of shows the user deleted (library lock): later work on them is not stored again.
    std::set<std::string> deletedKeys_;
    std::vector<ShowSummary> heldBack_;  // stored, not listed yet (libraryMutex_)
    std::chrono::steady_clock::time_point heldBackSince_;
    std::mutex renditionsMutex_;
    bool renditionsRunning_ = false;
    bool renditionsAgain_ = false;
    std::atomic<bool> cancelWork_{false};

    std::mutex listenersMutex_;  // also orders deliveries
    std::vector<Listener> listeners_;
    std::uint64_t nextListener_ = 0;
    std::uint64_t delivered_ = 0;

    std::mutex jobsMutex_;
    std::condition_variable jobsIdle_;
    std::list<Job> jobs_;
    std::size_t running_ = 0;
    // Freed memory goes back to the system when no job runs, and at least this often meanwhile.
    static constexpr std::chrono::seconds RELEASE_INTERVAL{5};
    std::chrono::steady_clock::time_point lastRelease_;
    bool startedUp_ = false;
    bool shuttingDown_ = false;
};

}  // namespace reelwright::studio
