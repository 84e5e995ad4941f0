// Taking back a deleted show or a cut scene. The removal itself stays at once; what was removed is
// kept in memory, its media pinned, until the window closes or another removal takes its place.
#include <algorithm>
#include <utility>

#include "platform/log.h"
#include "studio/studio_controller.h"

#include "studio/library_store.h"

namespace reelwright::studio {

void StudioController::offerUndo(Removal removal) {
    removal.expiresAtMs = deps_.clock.nowMs() + UNDO_WINDOW_MS;
    Json offer = {{"kind", removal.kind},
                  {"message", removal.kind == "show" ? SHOW_DELETED_NOTICE : SCENE_CUT_NOTICE},
                  {"windowMs", UNDO_WINDOW_MS}};
    std::optional<Removal> before;  // lets go of its media outside the lock
    {
        std::lock_guard lock(undoMutex_);
        offer["serial"] = ++undoSerial_;
        before = std::exchange(removal_, std::move(removal));
    }
    mutate([&](State& state) { state.undo = offer; });
}

std::optional<StudioController::Removal> StudioController::takeRemoval(bool onlyExpired) {
    std::lock_guard lock(undoMutex_);
    if (!removal_ || (onlyExpired && deps_.clock.nowMs() <= removal_->expiresAtMs)) return std::nullopt;
    return std::exchange(removal_, std::nullopt);
}

void StudioController::expireRemoval() {
    if (!takeRemoval(true)) return;
    mutate([](State& state) { state.undo = Json(); });
}

void StudioController::undoRemoval() {
    std::lock_guard edit(editMutex_);
    std::optional<Removal> taken = takeRemoval(false);
    if (!taken) return;
    Removal removal = std::move(*taken);
    mutate([](State& state) { state.undo = Json(); });
    if (deps_.clock.nowMs() > removal.expiresAtMs) {
        alert(UNDO_TOO_LATE_ALERT);
        return;
    }
    try {
        if (removal.kind == "show") {
            {
                std::lock_guard order(libraryMutex_);
                deletedKeys_.erase(showKey(removal.showId));  // the user brought it back
            }
            saveListed(removal.record);
            return;
        }
        // Cut scenes go back where they were, into the show as it is now.
        Json changed;
        mutate([&](State& state) {
            if (!state.current || !state.current->is_object() || state.current->value("id", Json()) != removal.showId) {
                return;
            }
            Json show = *state.current;
            if (!show.contains("scenes") || !show["scenes"].is_array()) show["scenes"] = Json::array();
            Json& scenes = show["scenes"];
            for (const auto& entry : removal.record) {
                const std::size_t at = std::min<std::size_t>(entry["at"].get<std::size_t>(), scenes.size());
                scenes.insert(scenes.begin() + static_cast<std::ptrdiff_t>(at), entry["scene"]);
            }
            changed = show;
            setCurrent(state, std::move(show));
        });
        if (changed.is_null()) {
            alert(UNDO_TOO_LATE_ALERT);  // the show was closed or is another one now
            return;
        }
        storeShow(changed);
    } catch (const platform::ClockStopped&) {
        throw;
    } catch (const std::exception& error) {
        platform::logError(std::string("Undo failed: ") + error.what());
        mutate([](State& state) { state.notice = SAVE_FAILED_NOTICE; });
    }
}

}  // namespace reelwright::studio
