/*
 * Drives the studio controller end to end against fake cloud services. The fixture routes the
 * writer, image and clip endpoints of a fake server to handlers that build replies from the
 * request text, count every call, and can be held at a gate or switched to fail. Each test calls
 * the controller's public methods, then checks three things: its immutable snapshots, the
 * snapshots and alerts a Watcher collected, and what the LibraryStore holds on disk. Gates let a
 * test freeze one job mid-flight, act meanwhile, then open the gate and wait for idle. Counters
 * the handler threads bump are atomics, and the recorded prompt lists are filled under the fixture
 * mutex.
 */
#include "studio/studio_controller.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <set>
#include <fstream>
#include <sstream>

#include "fakes/cloud_test_support.h"
#include "fakes/sim_process.h"
#include "fakes/temp_dir.h"
#include "platform/base64.h"
#include "platform/secret_box.h"
#include "routing/catalog.h"
#include "runtime/jobs_plane.h"
#include "studio/dream_backoff.h"
#include "studio/library_store.h"
#include "studio/media_check.h"
#include "studio/show_bounds.h"

namespace reelwright::studio {
namespace {

using fakes::FakeReply;
using fakes::RecordedRequest;
using namespace std::chrono_literals;

// Every writer request goes to this one path: photo analysis, theme hallucination, dream
// instructions and scene write-ups. writerReply tells them apart only by a fragment of the prompt
// text.
constexpr const char* GEMINI_TEXT = "/v1beta/models/gemini-3-flash-preview:generateContent";
constexpr const char* GEMINI_IMAGE = "/v1beta/models/gemini-2.5-flash-image:generateContent";
// Clip jobs start here. The fake then answers task polls and serves the clip bytes on its own
// origin, so a full clip round trip stays on one server.
constexpr const char* RUNWAY_START = "/v1/image_to_video";

// Holds a fake's answer until the test opens it; an unarmed gate lets everything through.
class Gate {
public:
    // Once armed, every pass() blocks until open() is called or its 60 s wait runs out. Call
    // awaitWaiter only after arming: an unarmed pass returns at once and drops its waiter count
    // back to zero.
    void arm() {
        std::lock_guard lock(mutex_);
        armed_ = true;
    }
    // Clears the flag and wakes every held pass at once. The fixture destructor opens all gates,
    // so no handler thread is left blocked while the controller is torn down.
    void open() {
        std::lock_guard lock(mutex_);
        armed_ = false;
        wake_.notify_all();
    }
    // Raises the waiter count and notifies before waiting, so a test blocked in awaitWaiter wakes
    // as soon as a handler arrives. On an unarmed gate the predicate is already true and the call
    // returns at once.
    void pass() {
        std::unique_lock lock(mutex_);
        ++waiting_;
        wake_.notify_all();
        // On timeout the handler carries on as if opened, so a gate a test forgot to open costs 60
        // s instead of hanging the run.
        wake_.wait_for(lock, 60s, [this] { return !armed_; });
        --waiting_;
    }
    // Blocks until someone waits at the gate.
    bool awaitWaiter() {
        std::unique_lock lock(mutex_);
        return wake_.wait_for(lock, 60s, [this] { return waiting_ > 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool armed_ = false;
    int waiting_ = 0;
};

// Keeps the newest snapshot and every alert, and waits for a condition on them.
class Watcher {
public:
    // Subscribes with two callbacks, one for each published snapshot and one for each alert text.
    // Both lock the same mutex and notify the same condition variable, so waitFor and
    // waitForAlerts wake on either kind of event.
    explicit Watcher(StudioController& controller) {
        subscription_ = controller.subscribe(
            [this](const std::shared_ptr<const Snapshot>& snapshot) {
                std::lock_guard lock(mutex_);
                // latest_ only moves forward by version, so a snapshot delivered late cannot
                // replace a newer one. Older snapshots are still recorded in the history vectors
                // below.
                if (!latest_ || snapshot->version > latest_->version) latest_ = snapshot;
                states_.push_back(snapshot->viewState);
                dreamLines_.push_back(snapshot->dreamPrompt);
                maxSceneCounter_ = std::max(maxSceneCounter_, snapshot->sceneCounter);
                // Records whether any published snapshot ever showed stills being rendered with a
                // counter below 1. The batch test asserts this never happens even though each
                // photo resets the counter.
                if (snapshot->viewState == AppState::GENERATING_IMAGES && snapshot->sceneCounter < 1) {
                    renderingSceneZero_ = true;
                }
                changed_.notify_all();
            },
            [this](const std::string& message) {
                std::lock_guard lock(mutex_);
                alerts_.push_back(message);
                changed_.notify_all();
            });
        // The lock is taken after subscribing, then latest_ is seeded from the controller's
        // current snapshot. This keeps it non-null for waitFor even if nothing is published. The
        // version check keeps a newer snapshot that a callback already stored.
        std::lock_guard lock(mutex_);
        auto now = controller.snapshot();
        if (!latest_ || now->version > latest_->version) latest_ = now;
    }

    // Waits up to 60 s for the predicate on the newest snapshot, re-checking after every snapshot
    // or alert. On timeout it records a non-fatal failure naming what was awaited and still
    // returns the latest snapshot, so the caller can go on.
    std::shared_ptr<const Snapshot> waitFor(const std::function<bool(const Snapshot&)>& done, const std::string& what) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, 60s, [&] { return done(*latest_); })) ADD_FAILURE() << "never happened: " << what;
        return latest_;
    }
    std::vector<std::string> alerts() {
        std::lock_guard lock(mutex_);
        return alerts_;
    }
    // The count is a total, not an increment. importText passes the alert count it saw before the
    // import plus one.
    void waitForAlerts(std::size_t count) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, 60s, [&] { return alerts_.size() >= count; })) ADD_FAILURE() << "no alert " << count;
    }
    // The view states published, each run of repeats written once.
    std::vector<AppState> states() {
        std::lock_guard lock(mutex_);
        std::vector<AppState> distinct;
        for (AppState state : states_) {
            if (distinct.empty() || distinct.back() != state) distinct.push_back(state);
        }
        return distinct;
    }
    // The progress line would read "scene 0".
    bool renderingSceneZero() {
        std::lock_guard lock(mutex_);
        return renderingSceneZero_;
    }
    std::vector<std::string> dreamLines() {
        std::lock_guard lock(mutex_);
        return dreamLines_;
    }
    int maxSceneCounter() {
        std::lock_guard lock(mutex_);
        return maxSceneCounter_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::shared_ptr<const Snapshot> latest_;
    std::vector<std::string> alerts_;
    std::vector<AppState> states_;
    std::vector<std::string> dreamLines_;
    int maxSceneCounter_ = 0;
    bool renderingSceneZero_ = false;
    // Declared last, so it is destroyed first. That releases the subscription before the mutex,
    // condition variable and vectors its callbacks use are destroyed.
    StudioController::Subscription subscription_;
};

// Joins the text of every part of the first content entry. The fake's handlers match prompts by
// substring in this joined text, and the scene handler records it whole.
std::string geminiText(const RecordedRequest& request) {
    std::string text;
    const Json body = request.json();
    for (const auto& part : body["contents"][0]["parts"]) {
        if (part.contains("text")) text += part["text"].get<std::string>();
    }
    return text;
}

// Returns the base64 data of the first inline part, or an empty string when the request carries
// none. writerReply uses it as a key into photoLabels to learn which photo was sent.
std::string geminiPhoto(const RecordedRequest& request) {
    const Json body = request.json();
    for (const auto& part : body["contents"][0]["parts"]) {
        if (part.contains("inlineData")) return part["inlineData"]["data"].get<std::string>();
    }
    return "";
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Stills and clips are kept only when their bytes are an image or a video.
const std::string PNG_MAGIC = "\x89PNG\r\n\x1a\n";
// Built with an explicit length so the leading zero bytes stay in the string. The request path is
// appended, so every clip's bytes differ, and a test can rebuild the exact bytes expected for a
// given task.
std::string clipBytes(const std::string& path) { return std::string("\0\0\0\x18" "ftypmp42", 12) + "clip " + path; }

// Not image bytes: the base64 text of a label-specific phrase. The fake only uses it as a lookup
// key, and the tests compare it after expansion.
std::string photoOf(const std::string& label) { return platform::base64Encode("photo bytes of " + label); }

class ControllerTest : public testing::CloudFixture {
protected:
    // Wires the fake server's routes to fixture handlers before any controller exists. The
    // controller is then built and given the shared settings.
    ControllerTest() {
        server.handle("POST", GEMINI_TEXT, [this](const RecordedRequest& request) { return writerReply(request); });
        server.handle("POST", GEMINI_IMAGE, [this](const RecordedRequest& request) { return imageReply(request); });
        server.handle("POST", RUNWAY_START, [this](const RecordedRequest& request) {
            Json body = request.json();
            // A non-empty clipRejection turns every start into a 400 with that text as the error.
            // The clip-failure test checks how the controller words it on the scene.
            if (!clipRejection.empty()) return FakeReply::json(Json{{"error", clipRejection}}, 400);
            // rfind with position 0 is a starts-with test. Every start must send the still as a
            // PNG data URL and a prompt that begins with the fixed style prefix.
            EXPECT_EQ(body["promptImage"].get<std::string>().rfind("data:image/png;base64,", 0), 0u);
            EXPECT_EQ(body["promptText"].get<std::string>().rfind("Cinematic 90s sitcom shot. ", 0), 0u);
            // Accepted starts are numbered from 1 as task-1, task-2 and so on. The polled task
            // then points at /clips/<id>, which is why the first clip's bytes equal
            // clipBytes("/clips/task-1").
            return FakeReply::json(Json{{"id", "task-" + std::to_string(++clipCount)}});
        });
        server.handle("GET", "/v1/tasks/*", [this](const RecordedRequest& request) {
            // The poll is where clipGate holds a running clip. The task id is the path segment
            // after the last slash.
            clipGate.pass();
            std::string id = request.path.substr(request.path.rfind('/') + 1);
            return FakeReply::json(fakes::runway::succeeded(id, server.origin() + "/clips/" + id));
        });
        server.handle("GET", "/clips/*", [this](const RecordedRequest& request) {
            // Sends non-video bytes while still labelled video/mp4. The hostile-reply test uses
            // this to show the controller judges clips by their bytes, not by the content type.
            if (!hostileClip.empty()) return FakeReply::raw(200, hostileClip, "video/mp4");
            return FakeReply::raw(200, clipBytes(request.path), "video/mp4");
        });
        makeController();
        controller->applySettings(settings);
        // applySettings leaves a report as the notice. Dismissing it here lets tests compare the
        // notice to null or to a specific text from a clean start.
        controller->dismissNotice();  // its "Config applied" report
    }

    ~ControllerTest() override {
        // Opens every gate first so handler threads held at a gate return. The watcher is then
        // reset before the controller, so its subscription is released while the controller still
        // exists.
        for (Gate* gate : {&analyzeGate, &sceneGate, &dreamGate, &clipGate, &imageGate}) gate->open();
        watcher.reset();
        controller.reset();
    }

    // Also used mid-test to build a fresh studio over the same store, clock, jobs and HTTP client.
    // The start-up tests rely on this to see what an earlier controller stored. The watcher goes
    // before the controller for the same teardown reason as in the destructor.
    void makeController() {
        watcher.reset();
        controller.reset();
        controller = std::make_unique<StudioController>(
            ControllerDeps{*http, clock, random, jobs, library, testing::APP_ORIGIN});
        watcher = std::make_unique<Watcher>(*controller);
    }

    FakeReply writerReply(const RecordedRequest& request) {
        std::string text = geminiText(request);
        // The analysis branch is checked first. It records which photo arrived before the gate, so
        // a test that holds the gate can still see the photo in analyzed.
        if (contains(text, "Analyze this image")) {
            std::string photo = geminiPhoto(request);
            // A photo that photos() did not register maps to "unknown".
            std::string label = photoLabels.count(photo) ? photoLabels[photo] : "unknown";
            {
                std::lock_guard lock(mutex);
                analyzed.push_back(label);
            }
            analyzeGate.pass();
            // analyzeReply, when set, replaces both the failure path and the generated bible. The
            // deep-reply test feeds malformed answers through it.
            if (analyzeReply) return *analyzeReply;
            if (failingPhotos.count(label)) {
                return FakeReply::json(fakes::gemini::errorReply(400, "Photo " + label + " is unreadable.", "INVALID_ARGUMENT"), 400);
            }
            // Scene ids come back as text such as "model-0". The production test expects numeric,
            // distinct ids in the open show, so these do not survive as given.
            Json scenes = Json::array();
            for (int i = 0; i < 4; ++i) {
                scenes.push_back(Json{{"id", "model-" + std::to_string(i)},
                                      {"title", "Scene " + std::to_string(i + 1) + " of " + label},
                                      {"description", "What happens " + std::to_string(i)},
                                      {"visualPrompt", "frame " + label + " " + std::to_string(i)}});
            }
            // One character entity plus an extra laughTrack key. The production test expects two
            // entities after production (this one plus the THEME from the hallucination reply) and
            // expects laughTrack to be kept.
            Json bible{{"showTitle", "Show " + label},
                       {"tagline", "Tagline " + label},
                       {"setting", "A loft"},
                       {"entities", Json::array({Json{{"id", "c1"}, {"name", "Carla"}, {"type", "CHARACTER"}, {"description", "Lead"}}})},
                       {"scenes", scenes},
                       {"laughTrack", true}};
            return FakeReply::json(fakes::gemini::textReply(bible.dump()));
        }
        if (contains(text, "Hallucinate 8-10 NEW abstract")) {
            Json reply{{"newEntities", Json::array({Json{{"id", "t1"}, {"name", "Rent Day"}, {"type", "THEME"}, {"description", "Due"}}})}};
            return FakeReply::json(fakes::gemini::textReply(reply.dump()));
        }
        if (contains(text, "Dream up a plot twist")) {
            // Dream calls are numbered from 1, and only the first one passes dreamGate. A test
            // that holds the first pass can still let later passes run.
            int call = ++dreamCount;
            if (call == 1) dreamGate.pass();
            // A failing writer takes precedence over dreamReply, and both are checked before the
            // default instruction.
            if (dreamFails) return FakeReply::json(fakes::gemini::errorReply(500, "Writers on strike.", "INTERNAL"), 500);
            {
                std::lock_guard lock(mutex);
                // Read under the fixture mutex because the key-refusal test assigns dreamReply
                // under the same lock.
                if (dreamReply) return *dreamReply;
            }
            // The instruction text is "twist-" plus the call number. Tests find which instruction
            // reached the scene writer by looking for it in sceneInstructions.
            Json reply{{"instruction", "twist-" + std::to_string(call)}};
            return FakeReply::json(fakes::gemini::textReply(reply.dump()));
        }
        if (contains(text, "TASK: Generate the NEXT scene")) {
            // The counter and the recorded prompt are updated before the gate and before the
            // failure check. Failed write-ups are counted and recorded too, which is why the
            // failover test sees "Added 2" after one failure.
            int call = ++sceneCount;
            {
                std::lock_guard lock(mutex);
                sceneInstructions.push_back(text);
            }
            sceneGate.pass();
            if (sceneFails) return FakeReply::json(fakes::gemini::errorReply(500, "Script room flooded.", "INTERNAL"), 500);
            Json reply{{"title", "Added " + std::to_string(call)},
                       {"description", "An added scene"},
                       {"visualPrompt", "added frame " + std::to_string(call)}};
            return FakeReply::json(fakes::gemini::textReply(reply.dump()));
        }
        return FakeReply::json(fakes::gemini::errorReply(400, "unexpected prompt", "INVALID_ARGUMENT"), 400);
    }

    FakeReply imageReply(const RecordedRequest& request) {
        // Counted before the gate and the failure check, so imageCount includes failed attempts.
        // With every still failing, one show still makes four requests.
        int call = ++imageCount;
        imageGate.pass();
        if (imagesFail) return FakeReply::json(fakes::gemini::errorReply(500, "Frame renderer down.", "INTERNAL"), 500);
        if (!hostileStill.empty()) return FakeReply::json(fakes::gemini::imageReply(platform::base64Encode(hostileStill), "image/png"));
        return FakeReply::json(
            fakes::gemini::imageReply(platform::base64Encode(PNG_MAGIC + geminiText(request) + " #" + std::to_string(call)), "image/png"));
    }

    // Registers each photo's base64 under its label. Photos with the same label give the same text
    // and so the same key.
    std::vector<std::string> photos(std::initializer_list<std::string> labels) {
        std::vector<std::string> out;
        for (const auto& label : labels) {
            out.push_back(photoOf(label));
            photoLabels[out.back()] = label;
        }
        return out;
    }

    // One photo produced and opened; gives the open show.
    Json produceOpen(const std::string& label) {
        controller->handlePhotos(photos({label}));
        controller->waitIdle();
        auto snapshot = controller->snapshot();
        EXPECT_EQ(snapshot->viewState, AppState::VIEWING);
        if (!snapshot->currentShow) {
            ADD_FAILURE() << "no open show";
            return Json();
        }
        return *snapshot->currentShow;
    }

    // The same while other work is held at a gate, so waiting for idle is no option.
    Json produceOpenWhileBusy(const std::string& label) {
        controller->handlePhotos(photos({label}));
        auto snapshot = watcher->waitFor([&](const Snapshot& s) {
            return s.viewState == AppState::VIEWING && s.currentShow && (*s.currentShow)["showTitle"] == "Show " + label;
        }, "show " + label + " open");
        return snapshot->currentShow ? *snapshot->currentShow : Json();
    }

    // Loads with media left as references, so results compare directly with the open show. A show
    // that is not stored comes back as null.
    Json stored(const Json& id) {
        auto show = library.loadShow(id, MediaForm::References);
        return show ? *show : Json();
    }

    // An archive file with this text imported as the Archives screen sends it; waits for the end,
    // or only for its alert while other work is held.
    void importText(const std::string& text, bool whileBusy = false) {
        // A static counter gives every upload a new file name across all tests in the process. The
        // bytes are written as given, so malformed text reaches the controller unchanged.
        static int files = 0;
        auto file = dir.path() / ("upload-" + std::to_string(++files) + ".json");
        std::ofstream(file, std::ios::binary) << text;
        // The alert count is taken before the import so the busy path waits for exactly one new
        // alert.
        const std::size_t alerts = watcher->alerts().size();
        controller->importArchiveFile(file);
        if (whileBusy) {
            watcher->waitForAlerts(alerts + 1);
            return;
        }
        controller->waitIdle();
        // Only checked on the idle path: the controller is expected to delete the received file
        // once the import ends.
        EXPECT_FALSE(std::filesystem::exists(file)) << "the received archive is removed after the import";
    }

    Json current() {
        auto snapshot = controller->snapshot();
        return snapshot->currentShow ? *snapshot->currentShow : Json();
    }

    // Polls every 10 ms, up to 6000 times (about 60 s). It serves conditions on the atomic request
    // counters, which no snapshot reports.
    void waitForRequests(const std::function<bool()>& done, const std::string& what) {
        for (int i = 0; i < 6000 && !done(); ++i) std::this_thread::sleep_for(10ms);
        if (!done()) ADD_FAILURE() << "never happened: " << what;
    }

    // Shared settings: keys for the writer and clip services, every task pinned to a model, and
    // the quorvel runtime disabled. Tests copy and alter this and re-apply it.
    Json settings = {{"provider", "gemini"},
                     {"geminiKey", "gk-0123456789"},
                     {"runwayKey", "rk-0123456789"},
                     {"modelPrefs",
                      {{"ANALYZE", "gemini-3-flash-preview"},
                       {"WRITE", "gemini-3-flash-preview"},
                       {"IMAGE", "gemini-2.5-flash-image"},
                       {"VIDEO", "runway/gen4_turbo"}}},
                     {"quorvel", {{"enabled", false}}}};

    ::reelwright::testing::TempDir dir;
    std::shared_ptr<platform::MemoryKeyValueStore> keyValues = std::make_shared<platform::MemoryKeyValueStore>();
    // A SecretBox over 32 bytes of 'k' guards the stored secrets. The start-up test saves settings
    // under 32 bytes of 'x' over the same folder and key-value store to make them unreadable here.
    LibraryStore library{dir.path(), std::make_shared<platform::SecretBox>(std::string(32, 'k')), keyValues};
    runtime::JobsPlane jobs;
    // A fixed seed, so values the controller draws from random repeat from run to run.
    platform::Random random{11};

    std::mutex mutex;
    std::map<std::string, std::string> photoLabels;
    std::vector<std::string> analyzed;
    std::vector<std::string> sceneInstructions;
    std::set<std::string> failingPhotos;
    // Atomics, because handler threads on the fake server read and bump them while the test thread
    // sets and reads them.
    std::atomic<bool> imagesFail{false}, dreamFails{false}, sceneFails{false};
    std::atomic<int> imageCount{0}, dreamCount{0}, sceneCount{0}, clipCount{0};
    // A plain string, set only between clip runs while no start request can be reading it.
    std::string clipRejection;
    std::string hostileStill, hostileClip;  // bytes a hostile service sends instead of media
    std::optional<FakeReply> analyzeReply;  // replaces the bible
    std::optional<FakeReply> dreamReply;    // replaces the instruction (mutex)
    Gate analyzeGate, sceneGate, dreamGate, clipGate, imageGate;

    std::unique_ptr<StudioController> controller;
    std::unique_ptr<Watcher> watcher;
};

// ---- production ------------------------------------------------------------------------------

TEST_F(ControllerTest, OnePhotoIsProducedStoredAndOpenedWithMediaByReference) {
    // Taken before anything runs, to show a published snapshot never changes afterwards.
    auto before = controller->snapshot();
    Json show = produceOpen("A");
    ASSERT_TRUE(show.is_object());

    // The view passes through analysis and still rendering to viewing, with nothing in between.
    EXPECT_EQ(watcher->states(), (std::vector<AppState>{AppState::IDLE, AppState::ANALYZING,
                                                        AppState::GENERATING_IMAGES, AppState::VIEWING}));
    // The counter reaches 4, one step per scene in the four-scene bible.
    EXPECT_EQ(watcher->maxSceneCounter(), 4);
    EXPECT_FALSE(watcher->renderingSceneZero());
    // Snapshots are immutable: the one taken first still says nothing happened.
    EXPECT_EQ(before->viewState, AppState::IDLE);
    EXPECT_FALSE(before->currentShow);
    EXPECT_GT(controller->snapshot()->version, before->version);

    EXPECT_EQ(show["showTitle"], "Show A");
    EXPECT_EQ(show["laughTrack"], true);  // a key the reply carried stays
    // The show's timestamp comes from the fake clock, which has not advanced during production.
    EXPECT_EQ(show["timestamp"], clock.nowMs());
    ASSERT_EQ(show["entities"].size(), 2u);
    EXPECT_EQ(show["entities"][1]["type"], "THEME");
    ASSERT_EQ(show["scenes"].size(), 4u);
    std::set<std::string> ids;
    for (const auto& scene : show["scenes"]) {
        // Every id is a number even though the bible sent text ids, and the set below proves the
        // four are distinct.
        EXPECT_TRUE(scene["id"].is_number());
        ids.insert(idText(scene["id"]));
        EXPECT_TRUE(referencedHash(scene["imageUrl"].get<std::string>())) << scene["imageUrl"];
    }
    EXPECT_EQ(ids.size(), 4u);
    EXPECT_TRUE(referencedHash(show["originalImage"].get<std::string>()));
    // The stored show in reference form equals the open show exactly. Both hold media as
    // references, not inline data.
    EXPECT_EQ(stored(show["id"]), show);
    auto expanded = library.loadShow(show["id"], MediaForm::Expanded);
    // Expanding turns the stored photo reference back into the very base64 text that was handed
    // in.
    EXPECT_EQ((*expanded)["originalImage"], photoOf("A"));

    auto snapshot = controller->snapshot();
    EXPECT_EQ(snapshot->batchItem, 0);
    EXPECT_EQ(snapshot->batchSize, 1);
    // snapshotJson is the serialized form. It omits the original photo and points stills at
    // /media/ paths instead of carrying their bytes.
    Json json = snapshotJson(*snapshot);
    EXPECT_EQ(json["viewState"], "VIEWING");
    EXPECT_FALSE(json["currentShow"].contains("originalImage"));
    EXPECT_EQ(json["currentShow"]["scenes"][0]["imageUrl"].get<std::string>().rfind("/media/", 0), 0u);
    ASSERT_EQ(json["library"].size(), 1u);
    // The library listing is a summary: a scene count and a tagline per show, not the scenes
    // themselves.
    EXPECT_EQ(json["library"][0]["sceneCount"], 4);
    EXPECT_EQ(json["library"][0]["tagline"], "Tagline A");
    // Its still has a PNG signature but decodes to nothing: the placeholder rendition, never the still itself.
    EXPECT_EQ(json["library"][0]["thumbnailUrl"], nullptr);
    EXPECT_EQ(json["library"][0]["placeholderRendition"], true);
    EXPECT_EQ(json["errorMessage"], nullptr);
    EXPECT_EQ(json["notice"], nullptr);
}

TEST_F(ControllerTest, FailedAnalysisEndsInErrorAndStoresNothing) {
    // Only photo "bad" fails analysis. Its error text must reach the error view, and no still may
    // be requested for it.
    failingPhotos.insert("bad");
    controller->handlePhotos(photos({"bad"}));
    controller->waitIdle();
    auto snapshot = controller->snapshot();
    EXPECT_EQ(snapshot->viewState, AppState::ERROR);
    ASSERT_TRUE(snapshot->errorMessage);
    EXPECT_TRUE(contains(*snapshot->errorMessage, "Photo bad is unreadable.")) << *snapshot->errorMessage;
    EXPECT_TRUE(library.loadLibrary().empty());
    EXPECT_EQ(imageCount, 0);
}

// Photos run in order and the batch stops at B, so C is never analyzed. A is stored. batchItem 2
// of batchSize 3 reports B, the second photo, as the one reached.
TEST_F(ControllerTest, BatchStopsAtTheFailingPhoto) {
    failingPhotos.insert("B");
    controller->handlePhotos(photos({"A", "B", "C"}));
    controller->waitIdle();
    auto snapshot = controller->snapshot();
    EXPECT_EQ(snapshot->viewState, AppState::ERROR);
    EXPECT_TRUE(contains(snapshot->errorMessage.value_or(""), "Photo B is unreadable."));
    EXPECT_EQ(analyzed, (std::vector<std::string>{"A", "B"}));
    auto shows = library.loadLibrary();
    ASSERT_EQ(shows.size(), 1u);
    EXPECT_EQ(shows[0]["showTitle"], "Show A");
    EXPECT_EQ(snapshot->batchItem, 2);
    EXPECT_EQ(snapshot->batchSize, 3);
    EXPECT_TRUE(watcher->alerts().empty());
    EXPECT_FALSE(snapshot->currentShow);  // a batch opens nothing
}

// A batch that ends well lands in the library view with both batch counters back at 0 and exactly
// one alert.
TEST_F(ControllerTest, BatchArchivesEveryShowAndAnnouncesIt) {
    controller->handlePhotos(photos({"A", "B"}));
    controller->waitIdle();
    auto snapshot = controller->snapshot();
    EXPECT_EQ(snapshot->viewState, AppState::LIBRARY);
    EXPECT_EQ(snapshot->batchItem, 0);
    EXPECT_EQ(snapshot->batchSize, 0);
    EXPECT_EQ(watcher->alerts(), (std::vector<std::string>{"Batch processing complete! All sitcoms have been archived."}));
    ASSERT_EQ(snapshot->library->size(), 2u);
    EXPECT_EQ(analyzed, (std::vector<std::string>{"A", "B"}));
    // Each photo resets the counter to 0, yet no snapshot shows stills being rendered at scene 0.
    EXPECT_FALSE(watcher->renderingSceneZero());
}

// Every image request fails, yet the show is produced with the placeholder still in each scene.
// Four requests, one per scene, show that no still is retried.
TEST_F(ControllerTest, EveryStillFailingGivesPlaceholderStills) {
    imagesFail = true;
    Json show = produceOpen("A");
    ASSERT_EQ(show["scenes"].size(), 4u);
    for (const auto& scene : show["scenes"]) EXPECT_EQ(scene["imageUrl"], PLACEHOLDER_STILL);
    EXPECT_EQ(stored(show["id"])["scenes"], show["scenes"]);
    EXPECT_EQ(imageCount, 4);
}

// New settings are visible in the snapshot at once while the first photo is held. Yet no still of
// either show is a placeholder, and 8 image requests (2 shows times 4 scenes) reach the image
// endpoint the batch started with.
TEST_F(ControllerTest, BatchKeepsTheSettingsItStartedWith) {
    analyzeGate.arm();
    controller->handlePhotos(photos({"A", "B"}));
    ASSERT_TRUE(analyzeGate.awaitWaiter());
    // Pinning an image model without a key would make every still a placeholder.
    Json other = settings;
    other["modelPrefs"]["IMAGE"] = "gpt-image-1";
    controller->applySettings(other);
    EXPECT_EQ((*controller->snapshot()->settings)["modelPrefs"]["IMAGE"], "gpt-image-1");
    analyzeGate.open();
    controller->waitIdle();
    auto shows = library.loadLibrary();
    ASSERT_EQ(shows.size(), 2u);
    for (const auto& show : shows) {
        for (const auto& scene : show["scenes"]) EXPECT_NE(scene["imageUrl"], PLACEHOLDER_STILL);
    }
    EXPECT_EQ(imageCount, 8);
}

// ---- clips -----------------------------------------------------------------------------------------

TEST_F(ControllerTest, ClipFinishingAfterAnotherShowOpenedUpdatesTheStoredShowOnly) {
    Json first = produceOpen("A");
    Json sceneId = first["scenes"][0]["id"];
    clipGate.arm();
    controller->makeVideo(sceneId);
    // The scene is marked processing as soon as makeVideo returns, before the held poll has
    // answered.
    EXPECT_EQ(current()["scenes"][0]["videoStatus"], "processing");
    ASSERT_TRUE(clipGate.awaitWaiter());
    // A second show is produced and opened while the first show's clip is held at the poll.
    Json second = produceOpenWhileBusy("B");
    clipGate.open();
    controller->waitIdle();

    Json stillStored = stored(first["id"]);
    EXPECT_EQ(stillStored["scenes"][0]["videoStatus"], "completed");
    EXPECT_TRUE(referencedHash(stillStored["scenes"][0]["videoUrl"].get<std::string>()));
    auto clip = library.expandReference(stillStored["scenes"][0]["videoUrl"].get<std::string>());
    // The first clip started here is task-1, so its stored bytes must equal
    // clipBytes("/clips/task-1").
    EXPECT_EQ(clip, "data:video/mp4;base64," + platform::base64Encode(clipBytes("/clips/task-1")));
    // The clip lands only in the stored first show. The open second show is untouched and matches
    // its own stored copy.
    EXPECT_EQ(current(), second);
    EXPECT_EQ(stored(second["id"]), second);
}

TEST_F(ControllerTest, ClipFinishingAfterItsShowWasDeletedReachesOnlyTheOpenShow) {
    Json show = produceOpen("A");
    Json sceneId = show["scenes"][1]["id"];
    clipGate.arm();
    controller->makeVideo(sceneId);
    ASSERT_TRUE(clipGate.awaitWaiter());
    // The show is removed while its clip is held. The listing empties at once, before the clip
    // finishes.
    controller->removeShow(show["id"]);
    EXPECT_TRUE(controller->snapshot()->library->empty());
    clipGate.open();
    controller->waitIdle();

    // The finished clip does not bring the deleted show back. It reaches only the open copy,
    // inline as a data URL.
    EXPECT_TRUE(library.loadLibrary().empty());
    Json open = current();
    EXPECT_EQ(open["id"], show["id"]);
    EXPECT_EQ(open["scenes"][1]["videoStatus"], "completed");
    EXPECT_EQ(open["scenes"][1]["videoUrl"].get<std::string>().rfind("data:video/mp4;base64,", 0), 0u);
    // The open show keeps its stills by reference: their media outlive the stored show.
    for (const auto& scene : open["scenes"]) {
        const std::string& still = scene["imageUrl"].get_ref<const std::string&>();
        EXPECT_TRUE(referencedHash(still)) << still.substr(0, 40);
        EXPECT_TRUE(library.expandReference(still)) << still;
    }
}

TEST_F(ControllerTest, SceneAddedWhileAClipRendersKeepsBoth) {
    struct Order {
        const char* name;
        bool clipFirst;
    };
    // Runs twice on one fixture, so counters carry over between orders, and the two shows use
    // different labels. In each order the gate of the work meant to finish second is armed.
    for (Order order : {Order{"scene first", false}, Order{"clip first", true}}) {
        SCOPED_TRACE(order.name);
        Json show = produceOpen(order.clipFirst ? "C" : "S");
        Json sceneId = show["scenes"][2]["id"];
        (order.clipFirst ? sceneGate : clipGate).arm();
        controller->addScene("Carla quits");
        controller->makeVideo(sceneId);
        if (order.clipFirst) {
            watcher->waitFor([&](const Snapshot& s) {
                return s.currentShow && (*s.currentShow)["scenes"][2].value("videoStatus", "") == "completed";
            }, "clip completed");
            // In clip-first order the clip has completed while the addition is still held, so the
            // view still reads ADDING_SCENE.
            EXPECT_EQ(controller->snapshot()->viewState, AppState::ADDING_SCENE);
            sceneGate.open();
        } else {
            watcher->waitFor([&](const Snapshot& s) {
                return s.viewState == AppState::VIEWING && s.currentShow && (*s.currentShow)["scenes"].size() == 5;
            }, "scene added");
            clipGate.open();
        }
        controller->waitIdle();
        // Both the stored and the open copy must hold both results: the fifth scene and the
        // completed clip.
        for (Json version : {stored(show["id"]), current()}) {
            ASSERT_EQ(version["scenes"].size(), 5u);
            // sceneCount carries over from the first order, so the newest title is read from the
            // counter instead of being fixed.
            EXPECT_EQ(version["scenes"][4]["title"], "Added " + std::to_string(sceneCount.load()));
            // The added scene's id is a floating-point number, unlike the integer ids from
            // production.
            EXPECT_TRUE(version["scenes"][4]["id"].is_number_float());
            EXPECT_TRUE(referencedHash(version["scenes"][4]["imageUrl"].get<std::string>()));
            EXPECT_EQ(version["scenes"][2]["videoStatus"], "completed");
            EXPECT_TRUE(referencedHash(version["scenes"][2]["videoUrl"].get<std::string>()));
        }
        EXPECT_EQ(controller->snapshot()->viewState, AppState::VIEWING);
    }
}

TEST_F(ControllerTest, ClipFailuresShowTheirMessageOnTheSceneOnly) {
    struct Case {
        std::string rejection;
        std::string shown;
    };
    // Each rejection text maps to the message shown on the scene. The first maps to a fixed
    // payment notice, the second is quoted after a fixed prefix.
    const Case cases[] = {
        {"Invalid API Key supplied", "Payment Required: Please link a paid Google Cloud Project in Settings to use Veo."},
        {"Out of credits", "Runway rejected the job: Out of credits"},
    };
    Json show = produceOpen("A");
    for (const auto& c : cases) {
        clipRejection = c.rejection;
        controller->makeVideo(show["scenes"][0]["id"]);
        controller->waitIdle();
        Json scene = current()["scenes"][0];
        EXPECT_EQ(scene["videoStatus"], "failed");
        EXPECT_EQ(scene["videoError"], c.shown);
        // A failed clip changes only the open show. The stored scene never gains a videoStatus.
        EXPECT_FALSE(stored(show["id"])["scenes"][0].contains("videoStatus"));
    }
    // A scene id that is not in the open show starts nothing.
    clipRejection.clear();
    controller->makeVideo(Json(12345));
    controller->waitIdle();
    // An id missing from the open show starts no job, so only the two runs above reached the start
    // endpoint.
    EXPECT_EQ(server.count("POST", RUNWAY_START), 2u);
}

// ---- edits -------------------------------------------------------------------------------------------

TEST_F(ControllerTest, ReshootReplacesTheStillAndKeepsTheClip) {
    Json show = produceOpen("A");
    Json sceneId = show["scenes"][1]["id"];
    controller->makeVideo(sceneId);
    controller->waitIdle();
    // Scene 1 already has a completed clip here, so the reshoot can be checked to leave it in
    // place.
    Json before = current()["scenes"][1];
    ASSERT_EQ(before["videoStatus"], "completed");

    // Holding the image request lets the test see reshootingSceneId set while the reshoot runs. It
    // is cleared again once the reshoot ends.
    imageGate.arm();
    controller->reshootScene(sceneId);
    ASSERT_TRUE(imageGate.awaitWaiter());
    EXPECT_EQ(controller->snapshot()->reshootingSceneId, sceneId);
    imageGate.open();
    controller->waitIdle();
    for (Json version : {current(), stored(show["id"])}) {
        Json scene = version["scenes"][1];
        EXPECT_NE(scene["imageUrl"], before["imageUrl"]);
        EXPECT_TRUE(referencedHash(scene["imageUrl"].get<std::string>()));
        EXPECT_EQ(scene["videoUrl"], before["videoUrl"]);
        EXPECT_EQ(scene["videoStatus"], "completed");
        // A reshoot touches only its own scene. Scene 0 is identical to the produced show.
        EXPECT_EQ(version["scenes"][0], show["scenes"][0]);
    }
    EXPECT_FALSE(controller->snapshot()->reshootingSceneId);

    imagesFail = true;
    Json still = current()["scenes"][1]["imageUrl"];
    // A failing reshoot and one for an unknown id run side by side, so their alerts may come in
    // either order. The swap below puts the renderer failure first before checking.
    controller->reshootScene(sceneId);
    controller->reshootScene(Json(42));
    controller->waitIdle();
    auto alerts = watcher->alerts();
    ASSERT_EQ(alerts.size(), 2u);
    if (alerts[0] == "Regeneration failed: Scene not found") std::swap(alerts[0], alerts[1]);
    EXPECT_EQ(alerts[0].rfind("Regeneration failed: ", 0), 0u);
    EXPECT_TRUE(contains(alerts[0], "Frame renderer down.")) << alerts[0];
    EXPECT_EQ(alerts[1], "Regeneration failed: Scene not found");
    // After a failed reshoot the scene keeps the still it had.
    EXPECT_EQ(current()["scenes"][1]["imageUrl"], still);
    EXPECT_FALSE(controller->snapshot()->reshootingSceneId);
}

// A service that answers with an address: the studio fetches it itself, with no key and no
// cookie, and keeps only an image; the page never loads anything from elsewhere.
TEST_F(ControllerTest, AStillGivenAsAnAddressIsFetchedWithoutAnyKeyAndKeptOnlyWhenItIsAnImage) {
    Json show = produceOpen("A");
    Json sceneId = show["scenes"][1]["id"];
    fakes::FakeServer elsewhere;
    // Real PNG-signed bytes served as text/html, while the HTML page below is served as image/png.
    // The outcome follows the bytes, not the content type.
    const std::string png = PNG_MAGIC + std::string("\0\0\0\rIHDR", 8) + "a still from elsewhere";
    elsewhere.script("GET", "/still.png", {FakeReply::raw(200, png, "text/html")});
    // A redirect to the still, to check the controller follows it when fetching from the given
    // address.
    FakeReply moved = FakeReply::raw(302, "", "text/plain");
    moved.headers.push_back({"Location", elsewhere.origin() + "/still.png"});
    elsewhere.script("GET", "/moved", {moved});
    elsewhere.script("GET", "/page.html", {FakeReply::raw(200, "<html><script>alert(1)</script></html>", "image/png")});
    Json openAi = settings;
    openAi["openAiKey"] = "ok-0123456789";
    // An OpenAI key and an image model that routes still requests to /v1/images/generations. That
    // path is scripted per case with a reply carrying an address on the other server.
    openAi["modelPrefs"]["IMAGE"] = "dall-e-3";
    controller->applySettings(openAi);

    struct Case {
        std::string path;
        bool kept;
    };
    // /missing is not scripted on the other server, so that fetch cannot yield a still.
    for (const Case& c : {Case{"/still.png", true}, Case{"/moved", true}, Case{"/page.html", false},
                          Case{"/missing", false}}) {
        server.script("POST", "/v1/images/generations", {FakeReply::json(fakes::images::urlReply(elsewhere.origin() + c.path))});
        const Json before = current()["scenes"][1]["imageUrl"];
        const std::size_t alertsBefore = watcher->alerts().size();
        controller->reshootScene(sceneId);
        controller->waitIdle();
        const Json still = current()["scenes"][1]["imageUrl"];
        if (c.kept) {
            // The redirect leads to the same bytes, so to the same stored reference.
            if (c.path == "/still.png") EXPECT_NE(still, before) << c.path;
            ASSERT_TRUE(still.is_string() && referencedHash(still.get<std::string>())) << c.path;
            EXPECT_EQ(library.expandReference(still.get<std::string>()), "data:image/png;base64," + platform::base64Encode(png));
            EXPECT_EQ(stored(show["id"])["scenes"][1]["imageUrl"], still) << c.path;
        } else {
            EXPECT_EQ(still, before) << c.path;
            auto alerts = watcher->alerts();
            ASSERT_EQ(alerts.size(), alertsBefore + 1) << c.path;
            EXPECT_EQ(alerts.back(), "Regeneration failed: The still at the address the service gave could not be fetched.");
        }
    }
    // Two fetches of /still.png: one direct and one through the redirect.
    EXPECT_EQ(elsewhere.count("GET", "/still.png"), 2u);
    for (const auto& request : elsewhere.requests()) {
        // None of the requests to the other server may carry a credential header or the image key
        // in its target.
        for (const char* header : {"Authorization", "Cookie", "x-api-key", "x-goog-api-key"}) {
            EXPECT_FALSE(request.hasHeader(header)) << request.path << " carried " << header;
        }
        EXPECT_EQ(request.target.find("ok-0123456789"), std::string::npos) << request.target;
    }
}

TEST_F(ControllerTest, CutReorderAndEntityEditsAreStored) {
    Json show = produceOpen("A");
    std::vector<Json> ids;
    for (const auto& scene : show["scenes"]) ids.push_back(scene["id"]);

    // The given order first; a scene the list leaves out keeps its place after them.
    controller->reorderScenes(Json::array({ids[3], ids[1], Json("no-such-id"), ids[0]}));
    std::vector<Json> order;
    Json reordered = stored(show["id"]);
    for (const auto& scene : reordered["scenes"]) order.push_back(scene["id"]);
    EXPECT_EQ(order, (std::vector<Json>{ids[3], ids[1], ids[0], ids[2]}));
    EXPECT_EQ(current(), stored(show["id"]));

    Json entities = Json::array({Json{{"id", "n1"}, {"name", "Moe"}, {"type", "OBJECT"}, {"description", "A mug"}}});
    // Entity edits are stored before the call returns: the store is read without waiting for idle.
    controller->replaceEntities(entities);
    EXPECT_EQ(stored(show["id"])["entities"], entities);

    controller->cutScene(Json("no-such-id"));
    EXPECT_EQ(stored(show["id"])["scenes"].size(), 4u);
    EXPECT_EQ(current()["scenes"].size(), 4u);
    // Ids compare as text: "17" and 17 are one id.
    for (const auto& id : ids) controller->cutScene(Json(idText(id)));
    EXPECT_EQ(stored(show["id"])["scenes"], Json::array());
    EXPECT_EQ(current()["scenes"], Json::array());
    EXPECT_EQ((*controller->snapshot()->library)[0]["sceneCount"], 0);
    EXPECT_TRUE(watcher->alerts().empty());
}

// Every media reference of every stored show names stored media.
void expectEveryReferenceResolves(const LibraryStore& library) {
    for (const auto& show : library.loadLibrary()) {
        for (const auto& hash : referencedHashes(show)) {
            EXPECT_TRUE(library.readMedia(hash)) << "show " << show["id"] << " refers to missing media " << hash;
        }
        Json expanded = library.expandMedia(show);
        EXPECT_EQ(expanded.dump().find("\"media:"), std::string::npos) << "show " << show["id"];
    }
}

// A scene addition held at a slow provider while an older copy of its show is imported lands on
// the stored show with every still still stored (the import is kept apart as a copy); one whose
// show is deleted meanwhile does not bring it back.
TEST_F(ControllerTest, MediaHeldByARunningAdditionOutliveAReimportOrADelete) {
    enum class Meanwhile { Reimport, DeleteWhileAnotherIsOpen };
    for (Meanwhile meanwhile : {Meanwhile::Reimport, Meanwhile::DeleteWhileAnotherIsOpen}) {
        SCOPED_TRACE(meanwhile == Meanwhile::Reimport ? "re-import" : "delete while another is open");
        Json show = produceOpen(meanwhile == Meanwhile::Reimport ? "R" : "D");
        // The addition is held at the scene writer while the show is re-imported or deleted.
        sceneGate.arm();
        controller->addScene("Carla quits");
        ASSERT_TRUE(sceneGate.awaitWaiter());
        if (meanwhile == Meanwhile::Reimport) {
            // An older archive of the same show, with other stills and photo.
            Json older = library.expandMedia(show);
            older["originalImage"] = photoOf("older R");
            for (auto& scene : older["scenes"]) {
                scene["imageUrl"] = "data:image/png;base64," + platform::base64Encode(PNG_MAGIC + "older still " + idText(scene["id"]));
            }
            // Busy mode waits only for the import's alert, since the held addition keeps the
            // controller from going idle. The alert reports the archive kept as a copy.
            importText(Json::array({older}).dump(), true);
            EXPECT_EQ(watcher->alerts().back(),
                      "Imported 1 archives: 0 added, 1 kept as copies under new ids, since their ids belong to other shows.");
        } else {
            // Another show is opened first, so the show deleted next is no longer the open one.
            produceOpenWhileBusy("Other");
            controller->removeShow(show["id"]);
        }
        sceneGate.open();
        controller->waitIdle();
        expectEveryReferenceResolves(library);
        if (meanwhile == Meanwhile::DeleteWhileAnotherIsOpen) {
            EXPECT_TRUE(stored(show["id"]).is_null()) << "the deleted show came back";
            // The addition whose show was deleted does not store it again. The snapshot carries
            // the deleted-show notice.
            EXPECT_EQ(controller->snapshot()->notice, DELETED_SHOW_NOTICE);
            continue;
        }
        Json landed = stored(show["id"]);
        ASSERT_EQ(landed["scenes"].size(), 5u);
        // The addition lands on the show with its four original stills, not the imported copy's
        // stills.
        for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(landed["scenes"][i]["imageUrl"], show["scenes"][i]["imageUrl"]);
        expectEveryReferenceResolves(library);
        std::ostringstream archive;
        controller->writeLibraryArchive(archive);
        // The library archive holds every still inline, with no reference left.
        EXPECT_EQ(archive.str().find("\"media:"), std::string::npos) << "the archive carries every still";
    }
}

TEST_F(ControllerTest, RemovingTheOpenShowKeepsItsMediaByReferenceUntilItCloses) {
    Json show = produceOpen("A");
    // The serialized snapshot size before removal. It must stay within 1000 bytes of this
    // afterwards, which shows media are still not inlined.
    const std::size_t before = snapshotJson(*controller->snapshot()).dump().size();
    controller->removeShow(show["id"]);
    EXPECT_TRUE(controller->snapshot()->library->empty());
    EXPECT_EQ(current(), show) << "the open show stays as it was, by reference";
    for (const auto& hash : referencedHashes(show)) EXPECT_TRUE(library.readMedia(hash)) << hash;
    EXPECT_LT(snapshotJson(*controller->snapshot()).dump().size(), before + 1000) << "no media inline";

    // Edits of the open show stay with it and do not store it again; the notice says so.
    controller->replaceEntities(Json::array());
    EXPECT_TRUE(stored(show["id"]).is_null());
    EXPECT_EQ(current()["entities"], Json::array());
    EXPECT_EQ(controller->snapshot()->notice, DELETED_SHOW_NOTICE);
    expectEveryReferenceResolves(library);

    // Once another show is open and the removal can no longer be undone, nothing holds them and they go.
    clock.advance(UNDO_WINDOW_MS + 1);
    produceOpen("B");
    for (const auto& hash : referencedHashes(show)) EXPECT_FALSE(library.readMedia(hash)) << hash;
    expectEveryReferenceResolves(library);
}

TEST_F(ControllerTest, AnUndoAfterItsWindowChangesNothingAndSaysSo) {
    // A minimal show with the id "x" and no scenes, removed at once so an undo record exists.
    importText(R"([{"id": "x", "showTitle": "X", "scenes": []}])");
    controller->removeShow(Json("x"));
    ASSERT_TRUE(controller->snapshot()->undo.is_object());
    clock.advance(UNDO_WINDOW_MS + 1);
    // Too late: the alert says so, nothing comes back, and the undo record is cleared.
    controller->undoRemoval();
    EXPECT_EQ(watcher->alerts().back(), UNDO_TOO_LATE_ALERT);
    EXPECT_TRUE(controller->snapshot()->library->empty());
    EXPECT_FALSE(library.loadShow(Json("x")));
    EXPECT_TRUE(controller->snapshot()->undo.is_null());
}

TEST_F(ControllerTest, IdsOfDifferentTypesAreDifferentShows) {
    // The number 5 and the text "5" are imported as two separate shows.
    importText(R"([{"id": 5, "showTitle": "Number", "scenes": []}, {"id": "5", "showTitle": "Text", "scenes": []}])");
    EXPECT_EQ(watcher->alerts().back(), "Successfully imported 2 archives.");
    EXPECT_EQ(controller->snapshot()->library->size(), 2u);
    controller->openShow(Json(5));
    EXPECT_EQ(current()["showTitle"], "Number");
    controller->openShow(Json("5"));
    EXPECT_EQ(current()["showTitle"], "Text");
    // The float 5.0 finds the numeric show, not the text one.
    EXPECT_EQ(controller->showForDisplay(Json(5.0))["showTitle"], "Number");
    std::ostringstream archive;
    ASSERT_TRUE(controller->writeShowArchive(Json(5), archive));
    // The archive of show 5 is written while show "5" is open, and must still be the numeric show.
    EXPECT_EQ(Json::parse(archive.str())["showTitle"], "Number") << "the open show \"5\" is not the show 5";
    controller->removeShow(Json(5));
    auto library = controller->snapshot()->library;
    ASSERT_EQ(library->size(), 1u);
    EXPECT_EQ((*library)[0]["id"], "5");
    EXPECT_EQ(current()["showTitle"], "Text");
}

TEST_F(ControllerTest, ABatchWithShowsThatCouldNotBeStoredSaysSo) {
    // Deletes the database file and its -wal and -shm companions, then puts a directory at the
    // same path. Every later write to the store fails.
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(library.databaseFile().string() + suffix);
    std::filesystem::create_directory(library.databaseFile());
    controller->handlePhotos(photos({"A", "B"}));
    controller->waitIdle();
    // Neither show can be stored, so the alert counts 2 of 2. The view still ends in the library.
    EXPECT_EQ(watcher->alerts(),
              (std::vector<std::string>{"Batch processing complete, but 2 of 2 sitcoms could not be saved."}));
    EXPECT_EQ(controller->snapshot()->notice, "Storage error: Could not save sitcom.");
    EXPECT_EQ(controller->snapshot()->viewState, AppState::LIBRARY);
}

TEST_F(ControllerTest, AFailedDeleteIsNoticed) {
    Json show = produceOpen("A");
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(library.databaseFile().string() + suffix);
    std::filesystem::create_directory(library.databaseFile());
    controller->removeShow(show["id"]);
    EXPECT_EQ(controller->snapshot()->notice, "Storage error: Could not delete sitcom.");
    // The delete fails, so the listing keeps the show.
    EXPECT_EQ(controller->snapshot()->library->size(), 1u) << "the grid stays as it was";
}

TEST_F(ControllerTest, SnapshotsCarryNoInlineStillAndTheListingChangesOnlyWithTheLibrary) {
    Json show = produceOpen("A");
    std::mutex seen;
    std::vector<std::shared_ptr<const Snapshot>> snapshots;
    // A second subscription that keeps every snapshot, including those published while the
    // addition and reshoot run.
    auto subscription = controller->subscribe([&](const std::shared_ptr<const Snapshot>& snapshot) {
        std::lock_guard lock(seen);
        snapshots.push_back(snapshot);
    });
    controller->addScene("Carla adopts a parrot");
    controller->waitIdle();
    controller->reshootScene(show["scenes"][0]["id"]);
    controller->waitIdle();
    controller->changeView(ViewAction::Archives);
    subscription.reset();

    ASSERT_GE(snapshots.size(), 4u);
    const Json listed = snapshots.back()->library->toJson();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["sceneCount"], 5);
    for (std::size_t i = 0; i < snapshots.size(); ++i) {
        std::string text = snapshotJson(*snapshots[i]).dump();
        EXPECT_FALSE(contains(text, "data:image/png")) << "snapshot " << i << " carries a still inline";
        if (i == 0) continue;
        // A new listing comes with a new version, and only then.
        bool sameListing = snapshots[i]->library == snapshots[i - 1]->library;
        EXPECT_EQ(sameListing, snapshots[i]->libraryVersion == snapshots[i - 1]->libraryVersion) << i;
    }
    // The stream form leaves the listing out.
    Json streamed = snapshotJson(*snapshots.back(), false);
    EXPECT_FALSE(streamed.contains("library"));
    EXPECT_EQ(streamed["libraryVersion"], snapshots.back()->libraryVersion);
    EXPECT_EQ(snapshotJson(*snapshots.back())["library"], listed);
}

TEST_F(ControllerTest, AnEditThatLeavesEverySummaryAsItWasKeepsTheListingAndItsVersion) {
    Json show = produceOpen("A");
    Json ids = Json::array();
    for (const auto& scene : show["scenes"]) ids.push_back(scene["id"]);
    const auto before = controller->snapshot();
    // Each edit states whether the listing should change. Entities and a swap of two later scenes
    // leave every summary alone, but moving another scene first changes the show's first still.
    const struct {
        const char* what;
        std::function<void()> edit;
        bool listingChanges;
    } edits[] = {
        {"the world's entities", [&] { controller->replaceEntities(Json::array({{{"name", "Carla"}, {"type", "CHARACTER"}}})); }, false},
        {"two later scenes swapped", [&] { controller->reorderScenes(Json::array({ids[0], ids[2], ids[1], ids[3]})); }, false},
        {"another scene first, so another first still", [&] { controller->reorderScenes(Json::array({ids[3], ids[0], ids[1], ids[2]})); }, true},
    };
    auto last = before;
    for (const auto& edit : edits) {
        edit.edit();
        controller->waitIdle();
        auto now = controller->snapshot();
        // Every edit publishes a new snapshot version, whether or not the listing changes with it.
        EXPECT_GT(now->version, last->version) << edit.what << ": the edit itself is published";
        EXPECT_EQ(now->libraryVersion != last->libraryVersion, edit.listingChanges) << edit.what;
        EXPECT_EQ(now->library != last->library, edit.listingChanges) << edit.what;
        last = now;
    }
}

TEST_F(ControllerTest, FailedSaveAndFailedAdditionBecomeNotices) {
    Json show = produceOpen("A");
    sceneFails = true;
    // The scene writer fails. The view stays on the show with its four scenes, and the failure
    // text becomes a notice.
    controller->addScene("Carla quits");
    controller->waitIdle();
    auto snapshot = controller->snapshot();
    EXPECT_EQ(snapshot->viewState, AppState::VIEWING);
    EXPECT_TRUE(contains(snapshot->notice.value_or(""), "Script room flooded.")) << snapshot->notice.value_or("");
    EXPECT_EQ((*snapshot->currentShow)["scenes"].size(), 4u);
    controller->dismissNotice();
    EXPECT_FALSE(controller->snapshot()->notice);

    // The database file becomes unusable: the edit stays in memory and the user is told.
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(library.databaseFile().string() + suffix);
    std::filesystem::create_directory(library.databaseFile());
    Json entities = Json::array({Json{{"id", "n1"}, {"name", "Moe"}, {"type", "OBJECT"}, {"description", "A mug"}}});
    controller->replaceEntities(entities);
    snapshot = controller->snapshot();
    EXPECT_EQ(snapshot->notice, "Storage error: Could not save sitcom.");
    EXPECT_EQ((*snapshot->currentShow)["entities"], entities);
    EXPECT_EQ(snapshot->library->size(), 1u);  // the last loaded library stays
}

TEST_F(ControllerTest, FailoverServesTheSceneAndSaysSoUntilTheChosenModelServesAgain) {
    Json show = produceOpen("A");
    // One scripted answer from the Messages endpoint, which the failover path uses when the chosen
    // writer fails.
    server.script("POST", "/v1/messages",
                  {FakeReply::json(fakes::anthropic::textReply(
                      Json{{"title", "Claude's scene"}, {"description", "d"}, {"visualPrompt", "v"}}.dump()))});
    Json withFailover = settings;
    withFailover["anthropicKey"] = "ak-0123456789";
    withFailover["failover"] = true;
    controller->applySettings(withFailover);

    sceneFails = true;
    controller->addScene("Carla quits");
    controller->waitIdle();
    auto snapshot = controller->snapshot();
    // The notice and the fallbacks mark name both models and the reason. The mark is keyed by the
    // task, WRITE.
    EXPECT_EQ(snapshot->notice, "Served by Claude Fable 5 after Gemini 3 Flash failed: server error (HTTP 500)");
    EXPECT_EQ(snapshot->fallbacks, (Json{{"WRITE",
                                          {{"failedModelId", "gemini-3-flash-preview"},
                                           {"failed", "Gemini 3 Flash"},
                                           {"servedModelId", "claude-fable-5"},
                                           {"served", "Claude Fable 5"},
                                           {"reason", "server error (HTTP 500)"}}}}));
    EXPECT_EQ(snapshotJson(*snapshot)["fallbacks"], snapshot->fallbacks);
    ASSERT_EQ((*snapshot->currentShow)["scenes"].size(), 5u);
    EXPECT_EQ((*snapshot->currentShow)["scenes"][4]["title"], "Claude's scene");

    // The chosen model serves again: the mark goes, the notice stays until dismissed.
    sceneFails = false;
    controller->addScene("Carla returns");
    controller->waitIdle();
    snapshot = controller->snapshot();
    EXPECT_EQ(snapshot->fallbacks, Json::object());
    // "Added 2" because the failed first request was also counted by sceneCount. The mark clears
    // once the chosen model serves again, and the Messages endpoint was called only once.
    EXPECT_EQ((*snapshot->currentShow)["scenes"][5]["title"], "Added 2");
    EXPECT_EQ(server.count("POST", "/v1/messages"), 1u);
}

TEST_F(ControllerTest, WithoutFailoverAFailedSceneIsNotRetriedElsewhere) {
    Json show = produceOpen("A");
    Json withKey = settings;
    withKey["anthropicKey"] = "ak-0123456789";
    controller->applySettings(withKey);
    sceneFails = true;
    controller->addScene("Carla quits");
    controller->waitIdle();
    auto snapshot = controller->snapshot();
    EXPECT_TRUE(contains(snapshot->notice.value_or(""), "Script room flooded.")) << snapshot->notice.value_or("");
    EXPECT_EQ(snapshot->fallbacks, Json::object());
    // Without failover the one failed request is all: no retry on the writer and no call to the
    // other service.
    EXPECT_EQ(sceneCount, 1);
    EXPECT_EQ(server.count("POST", "/v1/messages"), 0u);
}

TEST_F(ControllerTest, EveryStillAndClipASnapshotShowsIsStoredAlready) {
    Json show = produceOpen("A");
    std::mutex seenMutex;
    std::set<std::string> everStored;  // scene id, field and value of every stored still and clip
    std::vector<std::string> unstored;
    int checked = 0;
    // A key built from the scene id, the field and the field's dumped value. A missing field dumps
    // as null.
    const auto mediaOf = [](const Json& scene, const char* field) {
        return scene["id"].dump() + " " + field + " " + scene.value(field, Json()).dump();
    };
    // Runs as each snapshot is published, before any page could see it. A value shown may be an
    // older one (the store is a step ahead), never one not stored yet.
    auto subscription = controller->subscribe([&](const std::shared_ptr<const Snapshot>& snapshot) {
        if (!snapshot->currentShow) return;
        // The store is read inside the callback as each snapshot is published. everStored keeps
        // every value ever seen stored, so an older stored value still counts.
        const Json kept = stored(show["id"]).value("scenes", Json::array());
        std::lock_guard lock(seenMutex);
        for (const auto& scene : kept) {
            for (const char* field : {"imageUrl", "videoUrl"}) everStored.insert(mediaOf(scene, field));
        }
        for (const auto& scene : (*snapshot->currentShow)["scenes"]) {
            ++checked;
            for (const char* field : {"imageUrl", "videoUrl"}) {
                // Only fields the shown scene has are checked, so scenes without a clip are not
                // flagged.
                if (scene.contains(field) && !everStored.count(mediaOf(scene, field))) unstored.push_back(mediaOf(scene, field));
            }
        }
    });
    // Two additions make six scenes. Then scene 4 is reshot and scene 5 gets a clip, so new stills
    // and a new clip all pass through the check.
    controller->addScene("Carla buys a boat");
    controller->waitIdle();
    controller->addScene("The boat sinks");
    controller->waitIdle();
    Json scenes = current()["scenes"];
    ASSERT_EQ(scenes.size(), 6u);
    controller->reshootScene(scenes[4]["id"]);
    controller->waitIdle();
    controller->makeVideo(scenes[5]["id"]);
    controller->waitIdle();
    EXPECT_TRUE(current()["scenes"][5].contains("videoUrl"));
    EXPECT_NE(current()["scenes"][4]["imageUrl"], scenes[4]["imageUrl"]);
    subscription.reset();
    std::lock_guard lock(seenMutex);
    EXPECT_GT(checked, 0);
    EXPECT_TRUE(unstored.empty()) << "shown before stored: " << ::testing::PrintToString(unstored);
}

// ---- dream cycle -----------------------------------------------------------------------------------

TEST_F(ControllerTest, DreamCycleKeepsAskingWhileEveryImageFails) {
    Json show = produceOpen("A");
    imagesFail = true;
    controller->toggleDream();
    // With every still failing, the cycle keeps asking: at least three instructions and three
    // scene write-ups.
    waitForRequests([&] { return dreamCount >= 3 && sceneCount >= 3; }, "three dream passes");
    auto snapshot = controller->snapshot();
    EXPECT_TRUE(snapshot->dreamMode);
    // The dream line holds the last instruction, or the wait after failed scenes.
    EXPECT_TRUE(snapshot->dreamPrompt.rfind("twist-", 0) == 0 ||
                snapshot->dreamPrompt.rfind("Dream paused after ", 0) == 0)
        << snapshot->dreamPrompt;
    controller->toggleDream();
    controller->waitIdle();
    snapshot = controller->snapshot();
    EXPECT_FALSE(snapshot->dreamMode);
    // Turning dream mode off clears the dream line and leaves the view on the show.
    EXPECT_EQ(snapshot->dreamPrompt, "");
    EXPECT_EQ(snapshot->viewState, AppState::VIEWING);
    // No scene is kept while its stills fail. The show stays at four scenes in memory and in the
    // store, and the failure text becomes the notice.
    EXPECT_EQ((*snapshot->currentShow)["scenes"].size(), 4u);
    EXPECT_EQ(stored(show["id"])["scenes"].size(), 4u);
    EXPECT_TRUE(contains(snapshot->notice.value_or(""), "Frame renderer down."));
    // Each instruction that came back was written up as a scene.
    std::lock_guard lock(mutex);
    EXPECT_TRUE(contains(sceneInstructions.front(), "twist-1"));
}

TEST_F(ControllerTest, ClosingTheStudioEndsARunningDreamCycle) {
    produceOpen("A");
    imagesFail = true;
    controller->toggleDream();
    waitForRequests([&] { return dreamCount >= 2; }, "the cycle running");
    watcher.reset();
    controller.reset();  // joins every job; the cycle may not start another
    int requests = static_cast<int>(server.requests().size());
    // A short pause and a request count that must not grow show the cycle stopped with the
    // controller.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(static_cast<int>(server.requests().size()), requests);
}

TEST_F(ControllerTest, DreamReplyOfAStalePassIsDropped) {
    Json show = produceOpen("A");
    dreamGate.arm();
    controller->toggleDream();
    // The first dream call is held at the gate.
    ASSERT_TRUE(dreamGate.awaitWaiter());
    // Committing entities changes the open show: the pending pass no longer counts.
    controller->replaceEntities(Json::array());
    // A second pass starts while the first is still held. Only call 1 waits at the gate, so this
    // one runs freely.
    waitForRequests([&] { return dreamCount >= 2; }, "a second dream pass");
    dreamGate.open();
    waitForRequests([&] { return sceneCount >= 2; }, "scenes from the fresh passes");
    controller->toggleDream();
    controller->waitIdle();
    std::lock_guard lock(mutex);
    // The quotes keep "twist-1" from matching inside longer instructions such as "twist-10". No
    // scene prompt may carry the stale first instruction, and the first one written up is twist-2.
    for (const auto& prompt : sceneInstructions) EXPECT_FALSE(contains(prompt, "\"twist-1\"")) << prompt;
    EXPECT_TRUE(contains(sceneInstructions.front(), "\"twist-2\""));
}

TEST_F(ControllerTest, FailingDreamCallsBackOffAndDreamGoesOnByItself) {
    produceOpen("A");
    dreamFails = true;
    const std::int64_t start = clock.nowMs();
    controller->toggleDream();
    // Six failed instruction calls.
    waitForRequests([&] { return dreamCount >= 6; }, "six failed instructions");
    // Five waits came before the sixth call: 2 + 4 + 8 + 16 + 30 s of (virtual) time.
    EXPECT_GE(clock.nowMs() - start, 60'000);
    // The waits, each with the reason, on the dream line (virtual time runs on meanwhile).
    const auto lines = watcher->dreamLines();
    const auto fifth = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.rfind("Dream paused after 5 failed passes — trying again in 30 s: ", 0) == 0;
    });
    ASSERT_NE(fifth, lines.end());
    EXPECT_TRUE(contains(*fifth, "Writers on strike.")) << *fifth;
    auto snapshot = controller->snapshot();
    EXPECT_TRUE(snapshot->dreamMode) << "a hiccup never turns dream mode off";
    // No instruction ever came back, so no scene was written.
    EXPECT_EQ(sceneCount, 0);

    dreamFails = false;  // the writer answers again
    waitForRequests([&] { return sceneCount >= 2; }, "scenes after the writer came back");
    snapshot = controller->snapshot();
    EXPECT_TRUE(snapshot->dreamMode);
    controller->toggleDream();
    controller->waitIdle();
    // At least 6 scenes: the original 4 plus at least the 2 write-ups awaited above.
    EXPECT_GE((*controller->snapshot()->currentShow)["scenes"].size(), 6u);
    std::lock_guard lock(mutex);
    EXPECT_TRUE(contains(sceneInstructions.front(), "twist-")) << "the first good instruction was written up";
}

TEST_F(ControllerTest, AKeyThatIsMissingOrRefusedStopsDreamWithItsMessage) {
    struct Case {
        std::string name;
        std::optional<FakeReply> reply;  // none: the key is taken out of the settings
        std::string message;
    };
    // The missing case takes the key out of the settings. The refused cases answer the first dream
    // call with a 401 or a 400 naming the key.
    const std::vector<Case> cases = {
        {"missing", std::nullopt, "needs a google API key"},
        {"refused 401", FakeReply::json(fakes::gemini::errorReply(401, "Request had invalid credentials.", "UNAUTHENTICATED"), 401),
         "invalid credentials"},
        {"refused 400", FakeReply::json(fakes::gemini::errorReply(400, "API key not valid. Please pass a valid API key.", "INVALID_ARGUMENT"), 400),
         "API key not valid"},
    };
    Json show = produceOpen("A");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json applied = settings;
        if (!c.reply) applied.erase("geminiKey");
        controller->applySettings(applied);
        {
            std::lock_guard lock(mutex);
            dreamReply = c.reply;
        }
        // Calls are counted per case. A key problem allows at most one dream call: none when the
        // key is missing, one when it is refused.
        const int calls = dreamCount;
        controller->toggleDream();
        auto snapshot = watcher->waitFor([](const Snapshot& s) { return !s.dreamMode; }, "dream mode off");
        controller->waitIdle();
        EXPECT_TRUE(contains(snapshot->notice.value_or(""), c.message)) << snapshot->notice.value_or("");
        EXPECT_EQ(controller->snapshot()->dreamPrompt, "");
        EXPECT_LE(dreamCount - calls, 1) << "a key problem is not tried again";
        EXPECT_EQ(sceneCount, 0);
        controller->dismissNotice();
    }
}

TEST_F(ControllerTest, DreamModeLeftOnThroughTheCommandCenterResumesOnTheNextOpenShow) {
    Json show = produceOpen("A");
    // Scenes fail, so passes keep running without growing the show.
    sceneFails = true;  // passes keep running without growing the show
    dreamGate.arm();
    controller->toggleDream();
    ASSERT_TRUE(dreamGate.awaitWaiter());
    controller->changeView(ViewAction::Cmd);
    dreamGate.open();
    // Passes start only in VIEWING, and the pending pass is dropped. The dream flag itself stays
    // on.
    controller->waitIdle();  // the pending pass is dropped and none starts outside VIEWING
    EXPECT_EQ(sceneCount, 0);
    EXPECT_TRUE(controller->snapshot()->dreamMode);
    controller->changeView(ViewAction::Idle);
    // Leaving through Archives turns dream mode off.
    controller->changeView(ViewAction::Archives);  // leaving through Archives turns it off
    EXPECT_FALSE(controller->snapshot()->dreamMode);
    // Dream is turned on again and the view moved to settings. The next pass only starts after the
    // show is opened.
    controller->toggleDream();
    controller->changeView(ViewAction::Cmd);
    controller->waitIdle();
    int passes = dreamCount;
    controller->openShow(show["id"]);
    waitForRequests([&] { return dreamCount > passes && sceneCount >= 1; }, "a pass after opening");
    controller->toggleDream();
    controller->waitIdle();
}

// ---- library operations ------------------------------------------------------------------------------

TEST_F(ControllerTest, OpenCloneAndRemove) {
    Json show = produceOpen("A");
    controller->changeView(ViewAction::Archives);
    controller->cloneShow(show["id"]);
    controller->waitIdle();
    auto shows = library.loadLibrary();
    ASSERT_EQ(shows.size(), 2u);
    // The clone is whichever stored show does not carry the original's id.
    Json clone = shows[0]["id"] == show["id"] ? shows[1] : shows[0];
    EXPECT_EQ(clone["showTitle"], "Show A (Copy)");
    EXPECT_NE(clone["id"], show["id"]);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(clone["scenes"][i]["imageUrl"], show["scenes"][i]["imageUrl"]);  // media shared, not copied
        EXPECT_EQ(clone["scenes"][i]["title"], show["scenes"][i]["title"]);
    }
    EXPECT_EQ(controller->snapshot()->viewState, AppState::LIBRARY);
    EXPECT_EQ(current(), show);

    controller->cloneShow(clone["id"]);
    // Cloning the clone gives a second copy suffix. The missing id gives the only alert.
    controller->cloneShow(Json("missing"));
    controller->waitIdle();
    std::set<std::string> titles;
    for (const auto& stored : library.loadLibrary()) titles.insert(stored["showTitle"]);
    EXPECT_EQ(titles, (std::set<std::string>{"Show A", "Show A (Copy)", "Show A (Copy) (Copy)"}));
    EXPECT_EQ(watcher->alerts(), (std::vector<std::string>{"Failed to clone sitcom: Show not found"}));

    controller->openShow(clone["id"]);
    EXPECT_EQ(controller->snapshot()->viewState, AppState::VIEWING);
    EXPECT_EQ(current()["id"], clone["id"]);
    controller->removeShow(show["id"]);
    EXPECT_EQ(controller->snapshot()->library->size(), 2u);
    // The clone's stills outlive the original that shared them.
    EXPECT_TRUE(library.expandReference(clone["scenes"][0]["imageUrl"].get<std::string>()));
}

TEST_F(ControllerTest, ArchiveRoundTripOfThreeShows) {
    controller->handlePhotos(photos({"A", "B", "C"}));
    controller->waitIdle();
    std::ostringstream archive;
    std::string fileName;
    // The file name is returned through the pointer argument.
    controller->writeLibraryArchive(archive, &fileName);
    EXPECT_EQ(fileName, "Reelwright_Archives_2023-11-14.json");
    std::string text = archive.str();
    EXPECT_NE(text.back(), '\n');
    EXPECT_EQ(text.find("media:"), std::string::npos);
    Json exported = Json::parse(text);
    // The archive is exactly the two-space indented dump of its own parse, with no trailing
    // newline and no media reference.
    EXPECT_EQ(text, exported.dump(2));
    ASSERT_EQ(exported.size(), 3u);
    auto expanded = library.loadLibrary(MediaForm::Expanded);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(exported[i], expanded[i]);
    // Titles are "Show " plus the label, so substr(5) recovers the label. For example, "Show A"
    // gives A, and its photo must match photoOf("A").
    EXPECT_EQ(exported[0]["originalImage"], photoOf(exported[0]["showTitle"].get<std::string>().substr(5)));

    // Every show is removed, then the same archive is imported back and must restore all three
    // exactly as exported.
    for (const auto& show : exported) controller->removeShow(show["id"]);
    EXPECT_TRUE(library.loadLibrary().empty());
    importText(text);
    EXPECT_EQ(watcher->alerts().back(), "Successfully imported 3 archives.");
    auto restored = library.loadLibrary(MediaForm::Expanded);
    ASSERT_EQ(restored.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(restored[i], exported[i]);
    EXPECT_EQ(controller->snapshot()->library->size(), 3u);

    // A single-show archive of a show still in the library, as it is: nothing changes.
    std::ostringstream single;
    ASSERT_TRUE(controller->writeShowArchive(exported[1]["id"], single, &fileName));
    std::string title = exported[1]["showTitle"];
    // For title "Show B" this is "Show_B_data.json".
    EXPECT_EQ(fileName, "Show_" + title.substr(5) + "_data.json");
    // Re-importing a show the library still holds, unchanged, adds nothing: the library stays at
    // three.
    importText(single.str());
    EXPECT_EQ(watcher->alerts().back(), "Successfully imported 1 archives.");
    EXPECT_EQ(library.loadLibrary().size(), 3u);
}

TEST_F(ControllerTest, ALibraryExportImportedIntoAnEmptyFolderExportsByteForByteTheSame) {
    controller->handlePhotos(photos({"A", "B"}));
    controller->waitIdle();
    // Shows from elsewhere: typed ids, keys in an unusual order, fractions, text beyond ASCII,
    // a clip, keys the studio does not know, no timestamp.
    importText(R"([
      {"scenes": [{"title": "Ünïcödé ☕", "id": 2.5, "imageUrl": "data:image/png;base64,iVBORw0KGgo=",
                   "videoUrl": "data:video/mp4;base64,AAAAIGZ0eXA=", "videoStatus": "completed", "extra": [1, {"a": null}]}],
       "showTitle": "Keys  Last\tFirst", "id": 42, "timestamp": 1700000000001, "rating": 0.1},
      {"id": "42", "showTitle": "Text forty-two", "scenes": [], "originalImage": "/9j/4AAQ", "custom": {"z": 1, "a": 2}}
    ])");
    // The clip of 8 bytes is no video: it is dropped, and said so.
    ASSERT_EQ(watcher->alerts().back(), "2 shows imported; 1 clip dropped.");
    std::ostringstream first;
    controller->writeLibraryArchive(first);
    // Two produced shows plus the two imported ones.
    ASSERT_EQ(Json::parse(first.str()).size(), 4u);

    ::reelwright::testing::TempDir emptyDir;
    // A second store in an empty folder, with the same master key but its own key-value store.
    LibraryStore emptyLibrary{emptyDir.path(), std::make_shared<platform::SecretBox>(std::string(32, 'k')),
                              std::make_shared<platform::MemoryKeyValueStore>()};
    StudioController fresh(ControllerDeps{*http, clock, random, jobs, emptyLibrary, testing::APP_ORIGIN});
    Watcher freshWatcher(fresh);
    auto file = emptyDir.path() / "Reelwright_Archives.json";
    std::ofstream(file, std::ios::binary) << first.str();
    fresh.importArchiveFile(file);
    fresh.waitIdle();
    EXPECT_EQ(freshWatcher.alerts().back(), "Successfully imported 4 archives.");
    std::ostringstream second;
    fresh.writeLibraryArchive(second);
    // The re-export from the fresh studio must equal the first export byte for byte.
    EXPECT_TRUE(second.str() == first.str()) << "the re-export differs";
    auto shows = emptyLibrary.loadLibrary();
    ASSERT_EQ(shows.size(), 4u);
    for (const auto& show : shows) {
        // After the import into the fresh store, stills are held as references again, not inline.
        EXPECT_TRUE(show["scenes"].empty() || referencedHash(show["scenes"][0]["imageUrl"].get<std::string>()))
            << "media are stored apart again";
    }
}

TEST_F(ControllerTest, ImportOfMalformedArchives) {
    Json deep = Json::array();
    // Arrays nested a thousand levels deep.
    for (int i = 0; i < 1000; ++i) deep = Json::array({std::move(deep)});
    std::string huge(3'000'000, 'x');
    Json archive = Json::array({
        5,
        Json{{"id", "markup"}, {"showTitle", "<script>alert(1)</script> & Co"}, {"scenes", Json::array({"bad", 7, Json{{"id", 3}, {"title", "kept"}}})}},
        Json{{"id", "dup"}, {"showTitle", "First"}, {"scenes", Json::array()}},
        Json{{"id", "dup"}, {"showTitle", "Second"}, {"scenes", Json::array({Json{{"id", 1}}, Json{{"id", "1"}}})}},
        Json{{"id", "nested"}, {"showTitle", "Deep"}, {"scenes", Json::array()}, {"extra", std::move(deep)}},
        Json{{"id", "huge"}, {"showTitle", "Huge"}, {"scenes", Json::array({Json{{"description", huge}}})}},
        Json{{"showTitle", "No id"}, {"scenes", Json::array()}},
        Json{{"id", "noscenes"}, {"showTitle", "No scenes"}},
    });
    importText(archive.dump());
    // Four shows are kept: markup, the first dup, huge and the second dup as a copy. Four entries
    // are skipped (5, nested, the one without an id and the one without scenes). Two scenes are
    // dropped: "bad" and 7.
    EXPECT_EQ(watcher->alerts().back(),
              "4 archives imported: 3 added, 1 kept as copies under new ids, since their ids belong to other shows; "
              "4 entries skipped (not shows), 2 scenes dropped.");
    auto markup = stored(Json("markup"));
    EXPECT_EQ(markup["showTitle"], "<script>alert(1)</script> & Co");
    ASSERT_EQ(markup["scenes"].size(), 1u);
    EXPECT_EQ(markup["scenes"][0]["title"], "kept");
    // The same id twice: the first as it came, the second kept apart under a new id.
    EXPECT_EQ(stored(Json("dup"))["showTitle"], "First");
    std::optional<Json> second;
    for (const auto& show : library.loadLibrary()) {
        if (show["showTitle"] == "Second") second = show;
    }
    ASSERT_TRUE(second);
    EXPECT_NE((*second)["id"], Json("dup"));
    // The scene ids 1 and "1" compare as one id, so the copy's scenes must end with distinct ids.
    EXPECT_NE(idText((*second)["scenes"][0]["id"]), idText((*second)["scenes"][1]["id"]));
    EXPECT_TRUE(stored(Json("nested")).is_null());
    // The 3,000,000-byte description is stored cut to MAX_TEXT_BYTES, and the cut is reported as a
    // notice.
    EXPECT_EQ(stored(Json("huge"))["scenes"][0]["description"].get<std::string>().size(), MAX_TEXT_BYTES);
    EXPECT_EQ(controller->snapshot()->notice, LONG_TEXTS_CUT_NOTICE);
    EXPECT_EQ(library.loadLibrary().size(), 4u);

    std::ostringstream page;
    std::string fileName;
    ASSERT_TRUE(controller->writeBroadcastPage(Json("markup"), page, &fileName));
    // Markup characters in the title become underscores in the file name. The page escapes the
    // title and holds no raw script tag.
    EXPECT_EQ(fileName, "_script_alert(1)__script__&_Co_Broadcast.html");
    EXPECT_EQ(page.str().find("<script>alert(1)"), std::string::npos);
    EXPECT_NE(page.str().find("<title>&lt;script&gt;alert(1)&lt;/script&gt; &amp; Co - Broadcast Archive</title>"),
              std::string::npos);

    // A number, text, a lone object or null at the top level is refused as a whole, with one alert
    // each.
    for (const Json& refused : {Json(5), Json("text"), Json{{"id", "x"}}, Json(nullptr)}) {
        importText(refused.dump());
        EXPECT_EQ(watcher->alerts().back(), "Import failed: Invalid format: File must be a Reelwright Archive.") << refused;
    }
    EXPECT_FALSE(controller->writeBroadcastPage(Json("nobody"), page));
}

TEST_F(ControllerTest, SettingsAndNavigation) {
    // A settings record that cannot be stored leaves the one in memory.
    Json before = *controller->snapshot()->settings;
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(library.databaseFile().string() + suffix);
    std::filesystem::create_directory(library.databaseFile());
    Json other = settings;
    other["autoRoute"] = false;
    controller->applySettings(other);
    // The store cannot be written, so the settings in memory stay as they were and a notice says
    // why.
    EXPECT_EQ(*controller->snapshot()->settings, before);
    EXPECT_EQ(controller->snapshot()->notice, "Storage error: Could not save settings.");
    controller->dismissNotice();

    struct Step {
        ViewAction action;
        AppState view;
        bool lab;
    };
    // Each navigation action with the view and lab flag it must leave. The lab flag survives
    // Studio and only CloseLab clears it.
    const Step steps[] = {
        {ViewAction::Cmd, AppState::SETTINGS, false},     {ViewAction::Idle, AppState::IDLE, false},
        {ViewAction::Archives, AppState::LIBRARY, false}, {ViewAction::RetroTv, AppState::RETRO_TV, false},
        {ViewAction::ExitRetroTv, AppState::LIBRARY, false}, {ViewAction::OpenLab, AppState::LIBRARY, true},
        {ViewAction::Studio, AppState::IDLE, true},       {ViewAction::CloseLab, AppState::IDLE, false},
    };
    for (const auto& step : steps) {
        controller->changeView(step.action);
        EXPECT_EQ(controller->snapshot()->viewState, step.view);
        EXPECT_EQ(controller->snapshot()->entityLabOpen, step.lab);
    }
    EXPECT_EQ(viewActionFromName("exitRetroTv"), ViewAction::ExitRetroTv);
    // An unknown name gives no action.
    EXPECT_FALSE(viewActionFromName("reboot"));
}

// ---- start-up against the offline runtime --------------------------------------------------------------

TEST_F(ControllerTest, StartUpLoadsTheLibraryAndProbesTheRuntime) {
    produceOpen("A");
    fakes::SimProcess sim;
    sim.start();
    Json withRuntime = settings;
    withRuntime["quorvel"] = Json{{"enabled", true}, {"baseUrl", sim.baseUrl()}};
    controller->applySettings(withRuntime);
    // Clears the shared routing state so the assertion below sees what this start-up discovered.
    routing::setDiscoveredRuntimeModes({});

    makeController();  // a fresh studio over the same store
    // Advancing the clock makes the probe's lastCheckedAt differ from any earlier time.
    clock.advance(5000);
    controller->startUp();
    // Loaded before startUp returns: the first snapshot anyone sees holds the library.
    EXPECT_EQ(controller->snapshot()->library->size(), 1u);
    controller->startUp();  // once only
    controller->waitIdle();
    auto snapshot = controller->snapshot();
    EXPECT_EQ(snapshot->library->size(), 1u);
    const Json& quorvel = (*snapshot->settings)["quorvel"];
    EXPECT_EQ(quorvel["health"], "online");
    EXPECT_EQ(quorvel["lastCheckedAt"], clock.nowMs());
    EXPECT_FALSE(routing::discoveredRuntimeModes().empty());
    // Nothing of the probe is stored.
    EXPECT_EQ(library.loadSettings()["quorvel"]["health"], "unknown");
    routing::setDiscoveredRuntimeModes({});
}

TEST_F(ControllerTest, StartUpNamesAKeyThatCanNoLongerBeOpened) {
    // Saved under another master key, as after the key file was lost.
    LibraryStore elsewhere{dir.path(), std::make_shared<platform::SecretBox>(std::string(32, 'x')), keyValues};
    elsewhere.saveSettings(settings);

    makeController();
    controller->startUp();
    controller->waitIdle();
    auto snapshot = controller->snapshot();
    ASSERT_TRUE(snapshot->notice.has_value());
    EXPECT_NE(snapshot->notice->find("could not be decrypted"), std::string::npos) << *snapshot->notice;
    // The unreadable key comes back empty, while the model choices are kept as saved.
    EXPECT_EQ((*snapshot->settings)["geminiKey"], "");
    EXPECT_EQ((*snapshot->settings)["modelPrefs"], settings["modelPrefs"]);
}

TEST_F(ControllerTest, PilotThroughTheOfflineRuntime) {
    fakes::SimProcess sim;
    sim.start();
    Json local = {{"provider", "gemini"},
                  {"videoProvider", "veo"},
                  {"autoRoute", true},
                  {"modelPrefs", Json::object()},
                  {"customProviders", Json::array()},
                  {"quorvel", {{"enabled", true}, {"baseUrl", sim.baseUrl()}, {"apiKey", "dv-basic"}}}};
    // Routes the work to the local simulated runtime, with auto-routing on and no pinned models.
    controller->applySettings(local);
    const std::string pixel =
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";
    // The base64 string named pixel is passed directly as the only photo.
    controller->handlePhotos({pixel});
    controller->waitIdle();
    auto snapshot = controller->snapshot();
    ASSERT_EQ(snapshot->viewState, AppState::VIEWING) << snapshot->errorMessage.value_or("");
    Json show = *snapshot->currentShow;
    ASSERT_FALSE(show["scenes"].empty());
    for (const auto& scene : show["scenes"]) {
        EXPECT_TRUE(referencedHash(scene["imageUrl"].get<std::string>())) << scene["imageUrl"];
    }
    std::ostringstream page;
    ASSERT_TRUE(controller->writeBroadcastPage(show["id"], page));
    // The broadcast page carries stills inline as data URLs, while the show itself holds them by
    // reference.
    EXPECT_NE(page.str().find("\"imageUrl\":\"data:image/"), std::string::npos);
}

// ---- hostile replies ----------------------------------------------------------------------

TEST_F(ControllerTest, AStillThatIsNotAnImageBecomesThePlaceholderAndAClipThatIsNotAVideoFails) {
    // Every image reply carries HTML bytes, so each still becomes the placeholder in memory and in
    // the store.
    hostileStill = "<html><script>fetch('/api/events')</script></html>";
    Json show = produceOpen("A");
    ASSERT_EQ(show["scenes"].size(), 4u);
    for (const auto& scene : show["scenes"]) EXPECT_EQ(scene["imageUrl"], PLACEHOLDER_STILL);
    const Json kept = stored(show["id"]);
    for (const auto& scene : kept["scenes"]) EXPECT_EQ(scene["imageUrl"], PLACEHOLDER_STILL);

    hostileStill.clear();
    hostileClip = "<svg xmlns=\"http://www.w3.org/2000/svg\" onload=\"alert(1)\"/>";
    Json other = produceOpen("B");
    controller->makeVideo(other["scenes"][0]["id"]);
    controller->waitIdle();
    const Json scene = current()["scenes"][0];
    EXPECT_EQ(scene["videoStatus"], "failed");
    // The clip's bytes are not a video, so the scene fails with the fixed message and no clip
    // address is kept anywhere.
    EXPECT_EQ(scene["videoError"], CLIP_NOT_A_VIDEO_MESSAGE);
    EXPECT_FALSE(scene.contains("videoUrl"));
    EXPECT_FALSE(stored(other["id"])["scenes"][0].contains("videoUrl"));
}

TEST_F(ControllerTest, AHundredThousandLevelsDeepReplyEndsInTheErrorViewWithTheStudioAlive) {
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    std::string deepInProse = "Sure! \"";
    for (int i = 0; i < 100000; ++i) deepInProse += "{\"a\":";
    deepInProse += "1" + std::string(100000, '}');
    // Read, but one level too deep to keep once it is in a show.
    Json tooDeepForAShow = "x";
    // Wraps "x" in MAX_SHOW_DEPTH - 2 arrays. Placed under a key of the reply object, it adds the
    // level that puts the show past its depth limit.
    for (int i = 0; i < MAX_SHOW_DEPTH - 2; ++i) tooDeepForAShow = Json::array({std::move(tooDeepForAShow)});
    struct Case {
        FakeReply reply;
        std::string message;
    };
    // Five replies: a deep raw response, a deep answer, deep braces after prose, an answer too
    // deep to keep as a show, and an HTML gateway page. Each must end in the error view with the
    // matching message.
    const Case cases[] = {
        {FakeReply::raw(200, "{\"candidates\":" + deep + "}", "application/json"),
         "Gemini's reply is nested more than 128 levels deep."},
        {FakeReply::json(fakes::gemini::textReply(deep)), "The model's answer is nested more than 128 levels deep."},
        // The open quote once hid the brackets from the check, and the braces cut out of the prose
        // were read without one.
        {FakeReply::json(fakes::gemini::textReply(deepInProse)), "The model's answer is nested more than 128 levels deep."},
        {FakeReply::json(fakes::gemini::textReply(Json{{"scenes", Json::array()}, {"x", tooDeepForAShow}}.dump())),
         ANSWER_TOO_DEEP_MESSAGE},
        {FakeReply::raw(502, "<html><head><title>502 Bad Gateway</title></head><body><h1>Bad Gateway</h1></body></html>",
                        "text/html"),
         "Gemini answered HTTP 502: 502 Bad Gateway Bad Gateway"},
    };
    for (const auto& c : cases) {
        analyzeReply = c.reply;
        controller->handlePhotos(photos({"deep"}));
        controller->waitIdle();
        auto snapshot = controller->snapshot();
        EXPECT_EQ(snapshot->viewState, AppState::ERROR);
        EXPECT_TRUE(contains(snapshot->errorMessage.value_or(""), c.message)) << snapshot->errorMessage.value_or("");
        // Going back to the idle view resets the error state before the next case runs.
        controller->changeView(ViewAction::Idle);
    }
    // Still alive and working.
    analyzeReply.reset();
    // A normal production still works after every case, so none of them broke the controller.
    EXPECT_EQ(produceOpen("after")["scenes"].size(), 4u);
}

TEST_F(ControllerTest, DreamBacksOffAfterFailedScenesAndGoesOnAtOnceAfterASuccess) {
    produceOpen("A");
    sceneFails = true;
    const std::int64_t start = clock.nowMs();
    controller->toggleDream();
    // Seven failed scene write-ups while dream runs.
    waitForRequests([&] { return sceneCount >= 7; }, "seven failed dream scenes");
    // Six waits came before the seventh scene: 2 + 4 + 8 + 16 + 30 + 30 s of (virtual) time.
    EXPECT_GE(clock.nowMs() - start, 90'000);
    sceneFails = false;
    const int failedScenes = sceneCount;
    waitForRequests([&] { return sceneCount >= failedScenes + 4; }, "good dream scenes");
    controller->toggleDream();
    controller->waitIdle();

    // The dream line, each change written once.
    std::vector<std::string> lines;
    // Collapses repeats, so each change of the dream line appears once.
    for (const auto& line : watcher->dreamLines()) {
        if (lines.empty() || lines.back() != line) lines.push_back(line);
    }
    // Each wait names the reason: the last failure's message.
    const std::string waits[] = {"Dream paused after 1 failed pass — trying again in 2 s: ",
                                 "Dream paused after 2 failed passes — trying again in 4 s: ",
                                 "Dream paused after 3 failed passes — trying again in 8 s: ",
                                 "Dream paused after 4 failed passes — trying again in 16 s: ",
                                 "Dream paused after 5 failed passes — trying again in 30 s: ",
                                 "Dream paused after 6 failed passes — trying again in 30 s: "};
    auto at = lines.begin();
    for (const auto& wait : waits) {
        // Each wait is searched for after the previous one, so the six must appear in this order.
        // Each must quote the writer's failure text.
        at = std::find_if(at, lines.end(), [&](const std::string& line) { return line.rfind(wait, 0) == 0; });
        ASSERT_NE(at, lines.end()) << wait;
        EXPECT_TRUE(contains(*at, "Script room flooded.")) << *at;
    }
    // After a success the next pass goes on at once: the last waits are followed by several
    // instructions with no wait between them.
    const auto lastWait = std::find_if(lines.rbegin(), lines.rend(), [](const std::string& line) {
        return line.rfind("Dream paused after ", 0) == 0;
    });
    // Counts instruction lines after the last wait, walking back from the end. At least three with
    // no wait between them shows that a success resets the backoff.
    const auto unpaused = std::count_if(lines.rbegin(), lastWait, [](const std::string& line) {
        return line.rfind("twist-", 0) == 0;
    });
    EXPECT_GE(unpaused, 3) << "instructions after the last wait";
}

}  // namespace
}  // namespace reelwright::studio
