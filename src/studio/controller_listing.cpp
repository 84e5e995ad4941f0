// The controller's listing: saves and removals patched into it, an import's summaries listed a
// batch at a time, and the renditions its first stills lack made in the background.
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

#include "platform/disk_space.h"
#include "platform/log.h"
#include "studio/library_store.h"
#include "studio/studio_controller.h"
#include "studio/thumbnails.h"

namespace reelwright::studio {
namespace {

// An import lists what it stored at least this often.
constexpr std::size_t HELD_BACK_SHOWS = 100;
constexpr std::chrono::milliseconds HELD_BACK_TIME{500};
// A rendition pass this long (an older library) shows its progress.
constexpr std::size_t RENDITIONS_PROGRESS_SHOWS = 20;

bool lacksRendition(const ShowSummary& summary) {
    return summary.firstStillHash && !summary.thumbnailHash && !summary.renditionRefused;
}

// Renditions yield the processor to the user's own work (a pilot, an import).
void lowerThisThreadsPriority() { setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10); }

}  // namespace

void StudioController::relist(const std::function<LibraryListing(const LibraryListing&)>& change) {
    const bool wanted = std::any_of(heldBack_.begin(), heldBack_.end(), lacksRendition);
    mutate([&](State& state) {
        std::shared_ptr<const LibraryListing> base = state.library;
        if (!heldBack_.empty()) {
            base = std::make_shared<const LibraryListing>(base->with(std::move(heldBack_)));
            heldBack_.clear();
        }
        state.library = std::make_shared<const LibraryListing>(change(*base));
        ++state.libraryVersion;
    });
    // The pass reads the listing, so it starts once they are listed.
    if (wanted) requestRenditions();
}

void StudioController::listHeldBack() {
    std::lock_guard order(libraryMutex_);
    if (!heldBack_.empty()) relist([](const LibraryListing& listing) { return listing; });
}

void StudioController::saveListed(const Json& show, bool holdBack) {
    expireRemoval();
    std::lock_guard order(libraryMutex_);
    ShowSummary summary = deps_.store.saveShow(show);
    if (holdBack) {
        if (heldBack_.empty()) heldBackSince_ = std::chrono::steady_clock::now();
        heldBack_.push_back(std::move(summary));
        if (heldBack_.size() >= HELD_BACK_SHOWS || std::chrono::steady_clock::now() - heldBackSince_ >= HELD_BACK_TIME) {
            relist([](const LibraryListing& listing) { return listing; });
        }
        return;
    }
    listStored(std::move(summary));
}

void StudioController::listStored(ShowSummary summary) {
    if (heldBack_.empty()) {
        std::lock_guard lock(mutex_);
        const ShowSummary* listed = state_.library->find(summary.key);
        if (listed != nullptr && *listed == summary) return;  // same listing, same libraryVersion
    }
    const bool wanted = lacksRendition(summary);
    relist([&](const LibraryListing& listing) { return listing.with(std::move(summary)); });
    if (wanted) requestRenditions();
}

void StudioController::deleteListed(const Json& showId) {
    expireRemoval();
    std::lock_guard order(libraryMutex_);
    deps_.store.deleteShow(showId);
    const std::string key = showKey(showId);
    deletedKeys_.insert(key);
    relist([&](const LibraryListing& listing) { return listing.without(key); });
}

void StudioController::requestRenditions() {
    {
        std::lock_guard lock(renditionsMutex_);
        if (renditionsRunning_) {
            renditionsAgain_ = true;
            return;
        }
        renditionsRunning_ = true;
        renditionsAgain_ = false;
    }
    spawn([this] { makeMissingThumbnails(); });
}

// Newest first. The still is reduced under no lock; only storing the result takes the library's.
void StudioController::makeMissingThumbnails() {
    lowerThisThreadsPriority();
    // On the way out by shutdown or failure; the normal end clears the flag in its own check.
    struct Done {
        StudioController& controller;
        bool cleared = false;
        ~Done() {
            if (cleared) return;
            std::lock_guard lock(controller.renditionsMutex_);
            controller.renditionsRunning_ = false;
        }
    } done{*this};
    for (;;) {
        std::vector<ShowSummary> missing;
        {
            std::lock_guard lock(mutex_);
            for (std::size_t i = 0; i < state_.library->size(); ++i) {
                if (lacksRendition(state_.library->summary(i))) missing.push_back(state_.library->summary(i));
            }
        }
        WorkProgress progress{"renditions", "shows", 0, missing.size(), false};
        const bool shown = missing.size() >= RENDITIONS_PROGRESS_SHOWS;
        ProgressPacer pacer;
        // The pass shows in the work slot only while no import or export does.
        const std::function<void(bool)> show = [&](bool ending) {
            mutate([&](State& state) {
                if (state.work && state.work->kind != progress.kind) return;
                state.work = ending ? std::nullopt : std::optional<WorkProgress>(progress);
            });
        };
        struct EndProgress {
            const std::function<void(bool)>& show;
            bool shown;
            ~EndProgress() {
                if (shown) show(true);
            }
        } endProgress{show, shown};
        for (const auto& summary : missing) {
            {
                std::lock_guard lock(jobsMutex_);
                if (shuttingDown_) return;
            }
            if (shown && pacer.due()) show(false);
            ++progress.done;
            try {
                auto still = deps_.store.readMedia(*summary.firstStillHash);
                if (!still) continue;
                auto rendition = makeThumbnail(still->bytes);
                std::lock_guard order(libraryMutex_);
                if (auto updated = deps_.store.addThumbnail(summary, rendition)) {
                    relist([&](const LibraryListing& listing) { return listing.with(std::move(*updated)); });
                }
            } catch (const std::exception& error) {
                platform::logWarn(std::string("Could not make a rendition of a still: ") + error.what());
                // The rest would fail alike; the next start tries again.
                if (platform::failedForSpace(error, deps_.store.databaseFile().parent_path())) return;
            }
        }
        std::lock_guard lock(renditionsMutex_);
        if (!renditionsAgain_) {
            renditionsRunning_ = false;
            done.cleared = true;
            return;
        }
        renditionsAgain_ = false;
    }
}

}  // namespace reelwright::studio
