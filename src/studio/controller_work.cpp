// The controller's long operations: production, scene edits that wait for a provider, clips and
// the dream cycle. Each runs on a worker thread with plain blocking calls.
#include <cmath>

#include "generation/user_error.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/random.h"
#include "studio/dream_backoff.h"
#include "studio/key_problem.h"
#include "studio/library_store.h"
#include "studio/show_bounds.h"
#include "studio/storage_notices.h"
#include "studio/studio_controller.h"

namespace reelwright::studio {
namespace {

// The scene of a show whose id, written as text, is the given text; nullptr when none.
Json* sceneById(Json& show, const std::string& id) {
    // Anything that is not an object with a scenes array yields nullptr. Otherwise the first scene
    // whose idText matches wins, and a scene without an id gives idText a null pointer rather than
    // a missing key.
    if (!show.is_object() || !show.contains("scenes") || !show["scenes"].is_array()) return nullptr;
    for (auto& scene : show["scenes"]) {
        if (scene.is_object() && idText(scene.contains("id") ? &scene["id"] : nullptr) == id) return &scene;
    }
    return nullptr;
}

// Gives a null Json both for a non-object show and for an object without an id, so callers
// comparing ids cannot tell these cases apart.
Json showIdOf(const Json& show) { return show.is_object() ? show.value("id", Json()) : Json(); }

}  // namespace

// ---- production ----------------------------------------------------------------------------

void StudioController::handlePhotos(const std::vector<std::string>& photos) {
    // An empty list returns before touching state, so dream mode and the current view stay exactly
    // as they were.
    if (photos.empty()) return;
    Json settings;
    // Dream mode is switched off and the batch counters are set in one change, before the worker
    // exists. The settings are copied under the state lock, so the worker uses this snapshot even
    // if the user changes settings while it runs.
    mutate([&](State& state) {
        state.dream = false;
        state.dreamPrompt.clear();
        state.batchItem = 0;
        state.batchSize = static_cast<int>(photos.size());
        settings = *state.settings;
    });
    // The photos and the settings snapshot are moved into the worker; this method returns at once
    // while runPhotos does the blocking work.
    spawn([this, photos, settings = std::move(settings)]() mutable { runPhotos(std::move(photos), std::move(settings)); });
}

void StudioController::runPhotos(std::vector<std::string> photos, Json settings) {
    try {
        // A single photo is opened when done and gets no batch alert; its stored result is not
        // reported here, and produceShow leaves the view on VIEWING.
        if (photos.size() == 1) {
            produceShow(photos.front(), true, settings);
            return;
        }
        const int size = static_cast<int>(photos.size());
        int unsaved = 0;
        // Batch shows are produced with open false, so none becomes current. batchItem is 1-based:
        // for three photos the progress reads 1, 2, 3 of 3.
        for (int i = 0; i < size; ++i) {
            mutate([&](State& state) {
                state.batchItem = i + 1;
                state.batchSize = size;
                state.sceneCounter = 0;
                // Entered here, not a step later, so the last photo's stills never read "scene 0".
                state.view = AppState::ANALYZING;
            });
            // Only a show that produced but failed to store counts as unsaved; an exception from
            // produceShow ends the whole batch in the catch below, and the remaining photos are
            // never produced.
            if (!produceShow(photos[static_cast<std::size_t>(i)], false, settings)) ++unsaved;
        }
        // The batch ends in the library, with both counters cleared so no progress line lingers.
        mutate([](State& state) {
            state.view = AppState::LIBRARY;
            state.batchItem = 0;
            state.batchSize = 0;
        });
        // Success is claimed only when every show was stored.
        alert(unsaved == 0 ? std::string(BATCH_COMPLETE_ALERT)
                           : BATCH_UNSAVED_PREFIX + std::to_string(unsaved) + " of " + std::to_string(size) +
                                 BATCH_UNSAVED_SUFFIX);
    } catch (const platform::ClockStopped&) {
        // Caught ahead of the general handler so a stopped clock propagates instead of becoming an
        // error screen.
        throw;
    } catch (const std::exception& error) {
        std::string message = error.what();
        mutate([&](State& state) {
            // An exception with an empty message still gives the user a readable error.
            state.errorMessage = message.empty() ? std::string(BATCH_INTERRUPTED) : message;
            state.view = AppState::ERROR;
        });
    }
}

bool StudioController::produceShow(const std::string& photo, bool open, const Json& settings) {
    try {
        mutate([](State& state) {
            state.view = AppState::ANALYZING;
            state.errorMessage.reset();
        });
        // The analysis must return an object with a scenes array; anything else is a user error,
        // and nothing has been stored yet.
        Json bible = runOperation(settings, "analyze", Json{{"base64Image", photo}});
        if (!bible.is_object() || !bible.contains("scenes") || !bible["scenes"].is_array()) {
            throw generation::UserError("The series bible has no scene list.");
        }
        // The show keeps every field of the bible, then gets a fresh id, a timestamp and the
        // photo. Its scenes start empty and are filled as stills arrive, and entities default to
        // an empty array.
        Json show = bible;
        show["id"] = newShowId(deps_.random);
        show["timestamp"] = deps_.clock.nowMs();
        show["originalImage"] = photo;
        show["scenes"] = Json::array();
        show["entities"] = bible.contains("entities") && bible["entities"].is_array() ? bible["entities"] : Json::array();
        // When opening, the user sees the show with no scenes yet while the stills are made.
        mutate([&](State& state) {
            if (open) setCurrent(state, show);
            // In the same change, so the progress line never shows scene 0.
            state.sceneCounter = 1;
            state.view = AppState::GENERATING_IMAGES;
        });

        Json scenes = Json::array();
        const Json& planned = bible["scenes"];
        std::size_t failedStills = 0;
        std::string firstFailure;
        // A planned entry that is not an object becomes an empty scene. Its id is the clock plus
        // its index: at 1000 ms the scenes get 1000, 1001, 1002 before normaliseSceneIds runs.
        for (std::size_t i = 0; i < planned.size(); ++i) {
            mutate([&](State& state) { state.sceneCounter = static_cast<int>(i) + 1; });
            Json scene = planned[i].is_object() ? planned[i] : Json::object();
            scene["id"] = deps_.clock.nowMs() + static_cast<std::int64_t>(i);
            try {
                Json still = runOperation(settings, "generateImage", Json{{"prompt", textField(scene, "visualPrompt")}});
                // A reply that is not text becomes the placeholder card. The post-increment test
                // records a reason only for the first failure, so the notice names the earliest
                // cause.
                scene["imageUrl"] = still.is_string() ? still : Json(PLACEHOLDER_STILL);
                if (scene["imageUrl"] == PLACEHOLDER_STILL && failedStills++ == 0) firstFailure = STILL_NOT_AN_IMAGE_REASON;
            } catch (const platform::ClockStopped&) {
                throw;
            } catch (const std::exception& error) {
                // A failed still is a card that asks for a reshoot, not a failed production; the
                // notice below says why.
                platform::logWarn(std::string("A still failed: ") + error.what());
                scene["imageUrl"] = PLACEHOLDER_STILL;
                if (failedStills++ == 0) firstFailure = error.what();
            } catch (...) {
                scene["imageUrl"] = PLACEHOLDER_STILL;
                ++failedStills;
            }
            scenes.push_back(std::move(scene));
        }
        show["scenes"] = std::move(scenes);
        show = normaliseSceneIds(show, deps_.clock, deps_.random);

        if (failedStills > 0) {
            // For example, two failed stills out of five planned scenes gives a notice counting 2
            // of 5 with the first reason.
            const std::string notice = failedStillsNotice(failedStills, planned.size(),
                                                          firstFailure.empty() ? std::string(STILL_FAILED_REASON) : firstFailure);
            mutate([&](State& state) { state.notice = notice; });
        }
        // The edit lock is held from storing through opening, so no other edit can store between
        // the two.
        std::lock_guard edit(editMutex_);
        bool stored = storeShow(show);
        // Unsaved, its media wait in memory by reference for the next save of the show.
        if (stored) {
            // A stored show swaps its inline media for stored references; an unsaved show being
            // opened is handed to keepUnsaved; an unsaved batch show is simply dropped.
            show = withStoredReferences(show);
        } else if (open) {
            show = deps_.store.keepUnsaved(show);
        }
        if (open) {
            // Still under the edit lock: no delete can come between reading the references and
            // the open show pinning them.
            mutate([&](State& state) {
                setCurrent(state, std::move(show));
                state.view = AppState::VIEWING;
            });
        }
        // False tells runPhotos to count this show as unsaved; errors are logged and rethrown so
        // the caller decides.
        return stored;
    } catch (const platform::ClockStopped&) {
        throw;
    } catch (const std::exception& error) {
        platform::logError(std::string("Single image failure in batch ") + error.what());
        throw;
    }
}

// ---- edits of the open show ---------------------------------------------------------------------

StudioController::Stored StudioController::storeAppended(const Json& show) {
    // Expects the scene just added to be the last of the scenes array, and appends only it, at
    // index size − 1, under the library lock.
    const Json& scenes = show["scenes"];
    try {
        std::lock_guard order(libraryMutex_);
        if (auto summary = deps_.store.appendScene(show["id"], scenes.back(), scenes.size() - 1)) {
            listStored(std::move(*summary));
            // If appendScene gives no summary or throws, control falls through to a whole save,
            // which reports Whole or Failed.
            return Stored::Appended;
        }
    } catch (const platform::ClockStopped&) {
        throw;
    } catch (const std::exception& error) {
        platform::logWarn(std::string("Could not append a scene; saving the show whole: ") + error.what());
    }
    return storeShow(show) ? Stored::Whole : Stored::Failed;
}

void StudioController::applyToNewest(const Json& base, const std::function<void(Json& show)>& change,
                                     bool appendsScene) {
    // The edit lock is held for the whole call, so edits of the open show are applied and stored
    // one at a time.
    std::lock_guard edit(editMutex_);
    const Json id = showIdOf(base);
    Json changed;
    {
        std::lock_guard lock(mutex_);
        // If the open show is still the one the worker began from, its newer version is changed;
        // if another show or none is open, the worker's copy is changed instead.
        changed = hasShowId(state_.current, id) ? *state_.current : base;
    }
    // change runs twice, here and on the newest version below, so it must give the right result on
    // either copy.
    change(changed);
    // Stored before any page sees it, so what the user has seen survives a crash. Only a clip's
    // in-memory mark can land meanwhile (every other edit waits for the edit lock), so the change
    // is made again on the newest version to keep it.
    const Stored stored = storeEdit(changed, appendsScene);
    mutate([&](State& state) {
        if (hasShowId(state.current, id)) {
            Json newest = *state.current;
            change(newest);
            setCurrent(state, std::move(newest));
        } else {
            // When another show or none is open, the edited show is made current again.
            setCurrent(state, changed);
        }
    });
    // An appended scene's still was stored before it; a whole save may have stored inline media.
    if (stored == Stored::Whole) adoptReferences(changed);
}

void StudioController::addScene(const std::string& instruction) {
    Json settings, base;
    // The pin sits in a shared_ptr captured by the worker lambda, so it lasts until that lambda is
    // destroyed after runAddScene returns, even though the body never uses it.
    auto held = std::make_shared<MediaPins::Pin>();
    bool started = false;
    mutate([&](State& state) {
        // Without an open show nothing starts and the view stays as it is.
        if (!state.current) return;
        started = true;
        settings = *state.settings;
        base = *state.current;
        // The copy's media stay until it is stored again, even when the show is replaced or
        // deleted meanwhile; pinned under the state lock, while the open show's pin still holds.
        *held = deps_.store.mediaPins().pin(base);
        state.view = AppState::ADDING_SCENE;
    });
    if (!started) return;
    spawn([this, instruction, settings = std::move(settings), base = std::move(base), held]() mutable {
        runAddScene(std::move(instruction), std::move(settings), std::move(base));
    });
}

void StudioController::runAddScene(std::string instruction, Json settings, Json base) {
    Json scene;
    // Declared outside the try, so the new still stays pinned through applyToNewest until the
    // stored show links it.
    MediaPins::Pin fresh;  // the new still, until the show links it
    try {
        // The whole base show is sent as the premise, so the provider plans the next scene from
        // the show as it was when the addition began.
        scene = runOperation(settings, "nextScene", Json{{"currentPremise", base}, {"userInstruction", instruction}});
        if (!scene.is_object()) throw generation::UserError(ADD_SCENE_FAILED_NOTICE);
        Json still = runOperation(settings, "generateImage", Json{{"prompt", textField(scene, "visualPrompt")}});
        scene["imageUrl"] = storedStill(still, fresh);
        scene["id"] = static_cast<double>(deps_.clock.nowMs()) + deps_.random.uniform();
    } catch (const platform::ClockStopped&) {
        throw;
    } catch (const std::exception& error) {
        std::string message = error.what();
        // A key problem is detected by its type, not its text, and is passed on so dream mode can
        // stop rather than retry.
        const bool keyProblem = dynamic_cast<const KeyProblem*>(&error) != nullptr;
        platform::logError("Failed to add a new scene: " + message);
        mutate([&](State& state) {
            state.notice = message.empty() ? std::string(ADD_SCENE_FAILED_NOTICE) : message;
            state.view = AppState::VIEWING;
            // In dream mode a failed addition counts toward the dream backoff, or ends dream mode
            // on a key problem.
            if (state.dream) noteDreamFailure(state, *state.notice, keyProblem);
        });
        return;
    }
    // true lets storeEdit append just the new scene rather than rewrite the show.
    applyToNewest(
        base,
        [&](Json& show) {
            if (!show.contains("scenes") || !show["scenes"].is_array()) show["scenes"] = Json::array();
            show["scenes"].push_back(scene);
        },
        true);
    // A stored scene resets the dream failure count, so the next dream pass starts without
    // waiting.
    mutate([](State& state) {
        state.view = AppState::VIEWING;
        state.dreamFailures = 0;
        state.dreamFailure.clear();
    });
}

void StudioController::reshootScene(const Json& sceneId) {
    Json settings, base;
    auto held = std::make_shared<MediaPins::Pin>();
    bool started = false;
    mutate([&](State& state) {
        if (!state.current) return;
        started = true;
        settings = *state.settings;
        base = *state.current;
        *held = deps_.store.mediaPins().pin(base);  // as for a scene addition
        // Only the reshooting mark changes; the view stays where it was.
        state.reshooting = sceneId;
    });
    if (!started) return;
    spawn([this, sceneId, settings = std::move(settings), base = std::move(base), held]() mutable {
        runReshoot(std::move(sceneId), std::move(settings), std::move(base));
    });
}

void StudioController::runReshoot(Json sceneId, Json settings, Json base) {
    const std::string id = idText(sceneId);
    try {
        // The scene is found in the snapshot taken at the start, so its prompt is the one the user
        // saw.
        Json* scene = sceneById(base, id);
        if (scene == nullptr) throw generation::UserError(SCENE_NOT_FOUND);
        MediaPins::Pin fresh;  // the new still, until the show links it
        Json still = storedStill(runOperation(settings, "generateImage", Json{{"prompt", textField(*scene, "visualPrompt")}}), fresh);
        // Only the still changes: a clip made or started meanwhile stays.
        applyToNewest(base, [&](Json& show) {
            // A scene cut while the still was being made is not brought back; the show is stored
            // unchanged.
            if (Json* target = sceneById(show, id)) (*target)["imageUrl"] = still;
        });
    } catch (const platform::ClockStopped&) {
        throw;
    } catch (const std::exception& error) {
        platform::logError(std::string("Regeneration failed: ") + error.what());
        alert(std::string(REGENERATION_FAILED_PREFIX) + error.what());
    }
    // A reshoot of another scene started meanwhile keeps its mark.
    mutate([&](State& state) {
        // The mark is cleared on success and on failure alike.
        if (state.reshooting && idText(*state.reshooting) == id) state.reshooting.reset();
    });
}

void StudioController::cutScene(const Json& sceneId) {
    // The edit lock is taken before reading the open show, so no reshoot or addition can store an
    // older copy over the cut.
    std::lock_guard edit(editMutex_);
    const std::string id = idText(sceneId);
    try {
        Json changed;
        bool removed = false;
        Removal removal{"scene", Json(), Json(), {}};
        mutate([&](State& state) {
            if (!state.current || !state.current->is_object()) return;
            Json show = *state.current;
            if (!show.contains("scenes") || !show["scenes"].is_array()) return;
            Json kept = Json::array();
            Json cut = Json::array();  // [{"at": place in the old order, "scene": ...}]
            std::size_t at = 0;
            // Every scene with the id is removed, duplicates included, each with its old index:
            // cutting b from [a, b, c] records at 1, so undo can put it back in place.
            for (auto& scene : show["scenes"]) {
                if (scene.is_object() && idText(scene.contains("id") ? &scene["id"] : nullptr) == id) {
                    removed = true;
                    cut.push_back(Json{{"at", at}, {"scene", std::move(scene)}});
                } else {
                    kept.push_back(std::move(scene));
                }
                ++at;
            }
            if (!removed) return;
            // Pinned before the open show's pin lets go of the scenes' media.
            Json scenes = Json::array();
            for (const auto& entry : cut) scenes.push_back(entry["scene"]);
            removal.pin = deps_.store.mediaPins().pin(Json{{"scenes", std::move(scenes)}});
            removal.record = std::move(cut);
            show["scenes"] = std::move(kept);
            removal.showId = showIdOf(show);
            changed = show;
            setCurrent(state, std::move(show));
        });
        if (!removed) {
            // The warning is logged only when a show is open; with none, the cut is silently
            // ignored.
            if (currentNow()) platform::logWarn("No scene found with ID: " + id);
            return;
        }
        // Undo is offered only when the cut was stored; after a failed store the scene stays
        // removed in memory and no undo appears.
        if (storeEdit(changed) != Stored::Failed) offerUndo(std::move(removal));
    } catch (const platform::ClockStopped&) {
        throw;
    } catch (const std::exception& error) {
        platform::logError(std::string("Delete failed: ") + error.what());
        alert(std::string(CUT_FAILED_PREFIX) + error.what());
    }
}

void StudioController::reorderScenes(const Json& sceneIds) {
    // A non-array list is ignored before any lock is taken.
    if (!sceneIds.is_array()) return;
    std::lock_guard edit(editMutex_);
    Json changed;
    mutate([&](State& state) {
        if (!state.current || !state.current->is_object()) return;
        Json show = *state.current;
        if (!show.contains("scenes") || !show["scenes"].is_array()) return;
        Json remaining = show["scenes"];
        Json ordered = Json::array();
        // Ids are placed in the given order; unknown ids are skipped, and a repeated id finds
        // nothing the second time because each scene is erased once placed.
        for (const auto& wanted : sceneIds) {
            const std::string id = idText(wanted);
            for (auto it = remaining.begin(); it != remaining.end(); ++it) {
                if (it->is_object() && idText(it->contains("id") ? &(*it)["id"] : nullptr) == id) {
                    ordered.push_back(std::move(*it));
                    remaining.erase(it);
                    break;
                }
            }
        }
        // Scenes not named keep their old relative order at the end: [a, b, c] with ids [c, a]
        // gives [c, a, b].
        for (auto& scene : remaining) ordered.push_back(std::move(scene));
        show["scenes"] = std::move(ordered);
        changed = show;
        setCurrent(state, std::move(show));
    });
    // A null result means no show or no scenes array, so there is nothing to store.
    if (!changed.is_null()) storeEdit(changed);
}

void StudioController::replaceEntities(const Json& given) {
    // A non-array list, or one that fitsInShow refuses, is dropped without a notice.
    if (!given.is_array() || !fitsInShow(given, 1)) return;
    Json entities = given;
    // Long texts are cut in place and the notice is set before the lock, even if no show turns out
    // to be open.
    if (cutLongTexts(entities)) mutate([](State& state) { state.notice = LONG_TEXTS_CUT_NOTICE; });
    std::lock_guard edit(editMutex_);
    Json changed;
    mutate([&](State& state) {
        if (!state.current || !state.current->is_object()) return;
        Json show = *state.current;
        show["entities"] = entities;
        changed = show;
        setCurrent(state, std::move(show));
    });
    if (!changed.is_null()) storeEdit(changed);
}

// ---- clips ---------------------------------------------------------------------------------------

void StudioController::makeVideo(const Json& sceneId) {
    Json settings, showId;
    std::string prompt, still;
    auto held = std::make_shared<MediaPins::Pin>();
    bool started = false;
    mutate([&](State& state) {
        if (!state.current || !state.current->is_object()) return;
        Json show = *state.current;
        if (!show.contains("scenes") || !show["scenes"].is_array()) return;
        for (auto& scene : show["scenes"]) {
            // The id is compared with ==, not through idText as elsewhere, so it must match in
            // type as well as in value.
            if (!scene.is_object() || !scene.contains("id") || scene["id"] != sceneId) continue;
            // The processing mark and cleared error live only in memory; the stored show does not
            // see them until the clip finishes.
            scene["videoStatus"] = "processing";
            scene.erase("videoError");
            prompt = std::string(VIDEO_PROMPT_PREFIX) + textField(scene, "visualPrompt");
            still = textField(scene, "imageUrl");
            started = true;
            break;
        }
        if (!started) return;
        showId = show.value("id", Json());
        settings = *state.settings;
        *held = deps_.store.mediaPins().pin(Json{{"scenes", Json::array({Json{{"imageUrl", still}}})}});
        setCurrent(state, std::move(show));
    });
    if (!started) return;
    spawn([this, sceneId, showId = std::move(showId), settings = std::move(settings), prompt = std::move(prompt),
           still = std::move(still), held]() mutable {
        runClip(std::move(sceneId), std::move(showId), std::move(settings), std::move(prompt), std::move(still));
    });
}

void StudioController::runClip(Json sceneId, Json showId, Json settings, std::string prompt, std::string still) {
    const Json& id = showId;
    const auto sameScene = [&](const Json& scene) {
        return scene.is_object() && scene.contains("id") && scene["id"] == sceneId;
    };
    const auto onScenes = [&](Json& show, const std::function<void(Json&)>& change) {
        if (!show.is_object() || !show.contains("scenes") || !show["scenes"].is_array()) return;
        for (auto& scene : show["scenes"]) {
            if (sameScene(scene)) change(scene);
        }
    };
    try {
        // The provider call runs before the edit lock is taken, so other edits are not blocked
        // during a long clip.
        Json clip = runOperation(settings, "generateVideo", Json{{"prompt", prompt}, {"imageUrl", stillForProvider(still)}});
        std::lock_guard edit(editMutex_);
        Json clipInMemory = clip;
        // The stored copy is read afresh, so edits stored meanwhile stay.
        MediaPins::Pin held;
        // The show is reloaded from the library, so edits stored during the clip are kept. If it
        // cannot be loaded, only memory gets the clip, in the provider's form.
        if (auto stored = deps_.store.loadShow(id, MediaForm::References, &held)) {
            onScenes(*stored, [&](Json& scene) {
                scene["videoUrl"] = clip;
                scene["videoStatus"] = "completed";
                scene.erase("videoError");
            });
            saveListed(*stored);
            Json referenced = withStoredReferences(*stored);
            // The open show then takes the clip in its stored-reference form, so memory and
            // library point at the same media.
            onScenes(referenced, [&](Json& scene) { clipInMemory = scene["videoUrl"]; });
        }
        mutate([&](State& state) {
            // If another show is open by now, memory is left alone; the clip was still stored.
            if (!hasShowId(state.current, id)) return;
            Json show = *state.current;
            onScenes(show, [&](Json& scene) {
                scene["videoUrl"] = clipInMemory;
                scene["videoStatus"] = "completed";
                scene.erase("videoError");
            });
            setCurrent(state, std::move(show));
        });
    } catch (const platform::ClockStopped&) {
        throw;
    } catch (const std::exception& error) {
        std::string raw = error.what();
        platform::logError("Video Gen Error " + raw);
        // A message mentioning "API Key" becomes the payment message, an empty one the generic
        // failure, and anything else is shown as raised.
        std::string message = raw.find("API Key") != std::string::npos ? std::string(VEO_PAYMENT_MESSAGE)
                              : raw.empty()                              ? std::string(CLIP_FAILED_MESSAGE)
                                                                         : raw;
        // A failure is marked only in memory, on the open show; the stored show is never marked
        // failed.
        mutate([&](State& state) {
            if (!hasShowId(state.current, id)) return;
            Json show = *state.current;
            onScenes(show, [&](Json& scene) {
                scene["videoStatus"] = "failed";
                scene["videoError"] = message;
            });
            setCurrent(state, std::move(show));
        });
    }
}

// ---- dream cycle -------------------------------------------------------------------------------

void StudioController::noteDreamFailure(State& state, const std::string& message, bool keyProblem) {
    // A key problem ends dream mode outright and clears its counters, and its message becomes the
    // notice the user sees.
    if (keyProblem) {
        state.dream = false;
        state.dreamPrompt.clear();
        state.dreamFailures = 0;
        state.dreamFailure.clear();
        state.notice = message;
        return;
    }
    // Any other failure raises the count that dreamBackoffMs turns into the next wait, and keeps
    // its message for the pause line.
    ++state.dreamFailures;
    state.dreamFailure = message;
}

void StudioController::runDreamPass(std::uint64_t epoch, Json settings, Json show) {
    // A pass is stale once dream mode is off or a newer pass has started and bumped the epoch.
    const auto stale = [&] {
        std::lock_guard lock(mutex_);
        return epoch != dreamEpoch_ || !state_.dream;
    };
    // A failed instruction changes nothing that starts a pass, so this pass tries again itself.
    for (;;) {
        // The count is read under the lock each round, so a failure noted by a scene addition also
        // lengthens this wait.
        int failures = 0;
        std::string reason;
        {
            std::lock_guard lock(mutex_);
            failures = state_.dreamFailures;
            reason = state_.dreamFailure;
        }
        // For example, three failures give 8000 ms, slept in 250 ms slices: at most 32 sleeps,
        // with a staleness check before each.
        if (const std::int64_t waitMs = dreamBackoffMs(failures); waitMs > 0) {
            mutate([&](State& state) {
                if (epoch == dreamEpoch_ && state.dream) state.dreamPrompt = dreamBackoffText(failures, waitMs, reason);
            });
            for (std::int64_t waited = 0; waited < waitMs; waited += DREAM_BACKOFF_SLICE_MS) {
                if (stale()) return;
                deps_.clock.sleep(std::min(DREAM_BACKOFF_SLICE_MS, waitMs - waited));
            }
            // Checked again after the last slice, so a pass turned off during it does not call the
            // service.
            if (stale()) return;
        }
        Json reply;
        try {
            reply = runOperation(settings, "dream", Json{{"currentPremise", show}});
        } catch (const platform::ClockStopped&) {
            throw;
        } catch (const std::exception& error) {
            // A pass that no longer counts leaves dream mode to the pass that does.
            if (stale()) return;
            std::string message = error.what();
            const bool keyProblem = dynamic_cast<const KeyProblem*>(&error) != nullptr;
            platform::logError("Dream cycle error: " + message);
            mutate([&](State& state) {
                if (epoch == dreamEpoch_ && state.dream) noteDreamFailure(state, message, keyProblem);
            });
            if (keyProblem) return;
            // Looping reads the raised count, so each further failure waits longer, up to the cap.
            continue;
        }
        // A reply without an instruction yields empty text, which is still passed to addScene.
        std::string instruction = reply.is_object() ? textField(reply, "instruction") : std::string();
        bool dropped = false;
        mutate([&](State& state) {
            if (epoch != dreamEpoch_ || !state.dream) {
                dropped = true;
                return;
            }
            state.dreamPrompt = instruction;
        });
        // The pass ends once the addition starts; a failure of that addition is counted by
        // runAddScene.
        if (!dropped) addScene(instruction);
        return;
    }
}

}  // namespace reelwright::studio
