// "Export Episode" through the studio API: a pilot made with the offline runtime, one scene
// filmed, the episode rendered in both formats, progress on the event stream, cancel, and the
// finished files checked with Debian's ffprobe and ffmpeg.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include "episode/cairo_caches.h"
#include "episode/media_probe.h"
#include "episode/render_episode.h"
#include "fakes/sim_process.h"
#include "platform/base64.h"
#include "shell/live_studio.h"
#include "shell/png.h"
#include "shell/url_signature.h"
#include "studio/episode_renders.h"

namespace reelwright::shell {
namespace {

using namespace std::chrono_literals;
namespace probe = reelwright::testing;

// Drives the studio's episode export end to end through its HTTP API, on top of the LiveStudioTest
// server. The helpers wrap authorised posts, signed downloads and a bounded poll, which the tests
// use to wait on snapshots or on one render's entry in the render list. The main test films one
// scene of a pilot made through the simulated runtime, then renders the episode as mp4 and then as
// webm while a second thread collects the event stream. It checks each file's codecs, duration,
// captions and byte ranges. The other tests cancel a long render and check that malformed start
// calls are refused.
class EpisodeExportTest : public LiveStudioTest {
protected:
    httplib::Result post(const std::string& path, const Json& body) {
        // Sends the body as JSON text with the bearer header, so the route sees an authorised
        // call.
        return client().Post(path, bearer(), body.dump(), "application/json");
    }
    Json snapshot() { return Json::parse(client().Get("/api/snapshot", bearer())->body); }
    // No bearer header is sent, so the request succeeds only if the server accepts the signature
    // made from the token and the bare path.
    httplib::Result download(const std::string& path) {
        // As the page hands it to the browser: signed, no header.
        return client().Get(path + "?sig=" + pathSignature("t0k3n", path));
    }
    // Polls (bounded) until test holds for the answer of get().
    Json waitFor(const std::function<Json()>& get, const std::function<bool(const Json&)>& test) {
        Json last;
        // 3000 tries spaced 100 ms apart bound the wait to about five minutes, plus the time the
        // calls themselves take.
        for (int i = 0; i < 3000; ++i) {
            last = get();
            if (test(last)) return last;
            std::this_thread::sleep_for(100ms);
        }
        // A timeout records a non-fatal failure and still returns the last answer, so the caller's
        // own checks report the state that was reached. The dump is cut to 500 characters.
        ADD_FAILURE() << "gave up waiting; last " << last.dump().substr(0, 500);
        return last;
    }
    Json waitForSnapshot(const std::function<bool(const Json&)>& test) {
        return waitFor([this] { return snapshot(); }, test);
    }
    Json render(const std::string& id) {
        // Looks the render up by id in the list query and returns a null Json when it is absent.
        // waitForRenderEnd treats a null answer as not yet finished.
        const Json list = Json::parse(post("/api/episode/list", Json::object())->body);
        for (const auto& r : list["renders"]) {
            if (r["renderId"] == id) return r;
        }
        return Json();
    }
    Json waitForRenderEnd(const std::string& id) {
        // Ends on any state other than rendering, so callers must check whether the render is
        // done, cancelled or something else.
        return waitFor([&] { return render(id); }, [](const Json& r) { return r.is_object() && r["state"] != "rendering"; });
    }

    // A pilot from a photo through the offline runtime, its first scene filmed.
    Json makePilotWithAClip(const fakes::SimProcess& sim) {
        // Points the runtime settings at the simulator and marks it online, so the pilot is made
        // through it.
        Json settings = snapshot()["settings"];
        settings["quorvel"]["baseUrl"] = sim.baseUrl();
        settings["quorvel"]["health"] = "online";
        EXPECT_EQ(post("/api/runtime/check", {{"baseUrl", sim.baseUrl()}, {"apiKey", "dv-basic"}})->status, 200);
        EXPECT_EQ(post("/api/settings/apply", {{"settings", settings}})->status, 200);
        // Waiting until the snapshot shows the new baseUrl ensures the photo post that follows
        // runs with the settings applied.
        waitForSnapshot([&](const Json& s) { return s["settings"]["quorvel"]["baseUrl"] == sim.baseUrl(); });
        std::vector<unsigned char> rgb;
        // Builds a 48 by 36 image, three bytes per pixel (1728 pixels), whose green channel cycles
        // from 0 to 255 so the picture is not flat.
        for (int i = 0; i < 48 * 36; ++i) rgb.insert(rgb.end(), {60, static_cast<unsigned char>(i % 256), 200});
        EXPECT_EQ(post("/api/photos", {{"photos", {platform::base64Encode(testing::encodePng(48, 36, rgb))}}})->status, 200);
        // Waits for either outcome, so a failed pilot ends the wait at once and the next check
        // prints its errorMessage.
        Json made = waitForSnapshot([](const Json& s) { return s["viewState"] == "VIEWING" || s["viewState"] == "ERROR"; });
        EXPECT_EQ(made["viewState"], "VIEWING") << made["errorMessage"];
        EXPECT_EQ(post("/api/scenes/video", {{"sceneId", made["currentShow"]["scenes"][0]["id"]}})->status, 200);
        // Returns the show whether filming completed or failed; the caller asserts which.
        return waitForSnapshot([](const Json& s) {
            return s["currentShow"]["scenes"][0].value("videoStatus", "") == "completed" ||
                   s["currentShow"]["scenes"][0].value("videoStatus", "") == "failed";
        })["currentShow"];
    }
};

TEST_F(EpisodeExportTest, AFilmedPilotBecomesOneEpisodeInBothFormats) {
    fakes::SimProcess sim;
    sim.start();
    Json show = makePilotWithAClip(sim);
    ASSERT_EQ(show["scenes"][0]["videoStatus"], "completed") << show["scenes"][0].dump();
    ASSERT_EQ(show["scenes"].size(), 4u);
    // The filmed scene runs as long as its clip.
    const auto clipFile = dir / "clip.webm";
    {
        auto clip = download(show["scenes"][0]["videoUrl"].get<std::string>());
        ASSERT_EQ(clip->status, 200);
        std::ofstream(clipFile, std::ios::binary) << clip->body;
    }
    // Rounds the probed clip length to whole frames, because the episode's reported seconds must
    // match within 0.001. For example, with a rate of 30, a 2.03 s clip becomes 61/30 ≈ 2.033 s.
    const double clipSeconds = std::round(probe::probedDuration(clipFile) * episode::FRAME_RATE) / episode::FRAME_RATE;
    ASSERT_GT(clipSeconds, 0.0);

    // Progress on the event stream.
    std::mutex mutex;
    // Shared by the reader thread and the final checks, always under mutex.
    std::string events;
    // The receiver returns false to make httplib stop reading, but it only runs when a chunk
    // arrives.
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        httplib::Client c("127.0.0.1", server.port());
        // A 120 s read timeout keeps the stream open across quiet stretches between events.
        c.set_read_timeout(120, 0);
        c.Get("/api/events", {{"Authorization", "Bearer t0k3n"}}, [&](const char* data, std::size_t length) {
            std::lock_guard lock(mutex);
            events.append(data, length);
            return !stop.load();
        });
    });

    // Expected codec names per container as ffprobe reports them, plus the download's
    // Content-Type.
    struct Format {
        const char* name;
        const char* video;
        const char* audio;
        const char* subtitle;
        const char* mediaType;
    };
    const Format formats[] = {{"mp4", "h264", "aac", "mov_text", "video/mp4"},
                              {"webm", "vp8", "opus", "webvtt", "video/webm"}};
    // The number of scenes the current render should carry: 4 on the mp4 pass, then 3 on the webm
    // pass after the cut made during the first pass.
    std::size_t scenes = 4;
    for (const auto& format : formats) {
        SCOPED_TRACE(format.name);
        // sceneSeconds 1 gives each unfilmed scene one second on screen.
        auto started = post("/api/episode/start", {{"id", show["id"]}, {"format", format.name}, {"sceneSeconds", 1}});
        ASSERT_EQ(started->status, 200) << started->body;
        const std::string id = Json::parse(started->body)["renderId"];
        if (scenes == 4) {
            // An edit made while it renders does not reach the render under way.
            ASSERT_EQ(post("/api/scenes/cut", {{"sceneId", show["scenes"][3]["id"]}})->status, 200);
        }
        Json done = waitForRenderEnd(id);
        ASSERT_EQ(done["state"], "done") << done.dump();
        EXPECT_EQ(done["showTitle"], show["showTitle"]);
        // Segments are the scenes plus the title and end cards: 6 for mp4 and 5 for webm.
        EXPECT_EQ(done["segments"], scenes + 2);

        auto file = download(done["download"].get<std::string>());
        ASSERT_EQ(file->status, 200);
        EXPECT_EQ(file->get_header_value("Content-Type"), format.mediaType);
        EXPECT_NE(file->get_header_value("Content-Disposition").find(" - Episode."), std::string::npos);
        // A player's Range gets that part, so the video seeks.
        auto part = client().Get(done["download"].get<std::string>(),
                                 {{"Authorization", "Bearer t0k3n"}, {"Range", "bytes=100-199"}});
        // Expects 206 Partial Content with the 100 bytes from offset 100 to 199 inclusive, and a
        // Content-Range that names the full size.
        ASSERT_EQ(part->status, 206);
        EXPECT_EQ(part->get_header_value("Content-Range"), "bytes 100-199/" + std::to_string(file->body.size()));
        EXPECT_EQ(part->body, file->body.substr(100, 100));
        const auto saved = dir / (std::string("episode.") + format.name);
        std::ofstream(saved, std::ios::binary) << file->body;

        Json probed = probe::probe(saved);
        ASSERT_TRUE(probed.is_object());
        EXPECT_EQ(probe::codecsOf(probed, "video"), std::vector<std::string>{format.video});
        EXPECT_EQ(probe::codecsOf(probed, "audio"), std::vector<std::string>{format.audio});
        EXPECT_EQ(probe::codecsOf(probed, "subtitle"), std::vector<std::string>{format.subtitle});
        // Title card, the filmed clip, one second for each other scene, then the end card. For mp4
        // that is title + clip + 3 + end; for webm it is title + clip + 2 + end.
        const double expected = episode::TITLE_CARD_SECONDS + clipSeconds + static_cast<double>(scenes - 1) * 1.0 +
                                episode::END_CARD_SECONDS;
        EXPECT_NEAR(done["seconds"].get<double>(), expected, 0.001);
        // The container's duration may differ from the reported seconds by up to two frames.
        EXPECT_NEAR(probe::probedDuration(saved), expected, 2.0 / episode::FRAME_RATE);
        // One cue per scene in the subtitle track.
        EXPECT_EQ(probe::cueCount(probe::subtitleTrackAsWebvtt(saved)), scenes);
        EXPECT_EQ(probe::decodeErrors(saved), "");

        auto captions = download(done["captions"].get<std::string>());
        ASSERT_EQ(captions->status, 200);
        // rfind at position 0 tests that the file starts with WEBVTT.
        EXPECT_EQ(captions->body.rfind("WEBVTT", 0), 0u);
        EXPECT_EQ(probe::cueCount(captions->body), scenes);
        // download signs the extended path too, so this checks an unknown path with a valid
        // signature rather than a bad signature.
        EXPECT_EQ(download(done["download"].get<std::string>() + "x")->status, 404);
        scenes = 3;
    }
    stop = true;
    // The reader only sees stop when another chunk arrives, so this post provokes an event that
    // lets it return.
    post("/api/view", {{"action", "archives"}});  // one more event ends the reader
    reader.join();
    std::lock_guard lock(mutex);
    EXPECT_NE(events.find("event: episode\ndata: {"), std::string::npos);
    EXPECT_NE(events.find("\"state\":\"rendering\""), std::string::npos);
    // The second scene's title in an event shows that progress is published per scene.
    EXPECT_NE(events.find("\"scene\":\"" + show["scenes"][1]["title"].get<std::string>() + "\""), std::string::npos);
    EXPECT_NE(events.find("\"state\":\"done\""), std::string::npos);
}

TEST_F(EpisodeExportTest, ARenderCanBeCancelledAndLeavesNoFile) {
    // One unfilmed scene at 30 s makes the render long enough to cancel partway through.
    Json show = {{"id", 7},
                 {"showTitle", "Night Desk"},
                 {"scenes", Json::array({{{"id", 1}, {"title", "One"}, {"description", "A long night."}}})}};
    ASSERT_EQ(post("/api/import", show)->status, 200);
    waitForSnapshot([](const Json& s) { return s["library"].size() == 1; });

    auto started = post("/api/episode/start", {{"id", 7}, {"sceneSeconds", 30}});
    ASSERT_EQ(started->status, 200) << started->body;
    const std::string id = Json::parse(started->body)["renderId"];
    // One render at a time.
    auto second = post("/api/episode/start", {{"id", 7}});
    // While one render runs, another start is refused with EPISODE_BUSY, even for the same show.
    EXPECT_EQ(second->status, 400);
    EXPECT_EQ(Json::parse(second->body)["error"], studio::EPISODE_BUSY);
    // Cancels only after progress has been reported, so the cancel reaches a running render.
    waitFor([&] { return render(id); }, [](const Json& r) { return r["progress"].get<double>() > 0; });
    auto cancelled = post("/api/episode/cancel", {{"renderId", id}});
    ASSERT_EQ(cancelled->status, 200);
    EXPECT_EQ(Json::parse(cancelled->body)["cancelled"], true);
    EXPECT_EQ(waitForRenderEnd(id)["state"], "cancelled");
    EXPECT_TRUE(std::filesystem::is_empty(dir / "data" / "episodes"));
    EXPECT_EQ(download("/download/episode/" + id)->status, 404);
    // A second cancel finds nothing running and reports cancelled false.
    EXPECT_EQ(Json::parse(post("/api/episode/cancel", {{"renderId", id}})->body)["cancelled"], false);
}

TEST_F(EpisodeExportTest, StartCallsAreChecked) {
    // A show with no scenes is enough, because every case below must be refused before any render
    // starts.
    ASSERT_EQ(post("/api/import", Json{{"id", "s"}, {"showTitle", "S"}, {"scenes", Json::array()}})->status, 200);
    waitForSnapshot([](const Json& s) { return s["library"].size() == 1; });
    struct Case {
        Json body;
        int status;
    };
    // 400 cases: an unknown or wrong-case format, the size 800x600, sceneSeconds of 0, 31 or a
    // string, and an array or missing id. Well-formed ids that match no show, including the quoted
    // one, get 404.
    const Case cases[] = {
        {{{"id", "s"}, {"format", "avi"}}, 400},
        {{{"id", "s"}, {"format", "MP4"}}, 400},
        {{{"id", "s"}, {"size", "800x600"}}, 400},
        {{{"id", "s"}, {"sceneSeconds", 0}}, 400},
        {{{"id", "s"}, {"sceneSeconds", 31}}, 400},
        {{{"id", "s"}, {"sceneSeconds", "5"}}, 400},
        {{{"id", Json::array()}}, 400},
        {Json::object(), 400},
        {{{"id", "\"s\""}}, 404},
        {{{"id", "nope"}}, 404},
    };
    for (const auto& c : cases) EXPECT_EQ(post("/api/episode/start", c.body)->status, c.status) << c.body.dump();
    EXPECT_EQ(post("/api/episode/cancel", {{"renderId", 5}})->status, 400);
    EXPECT_EQ(post("/api/episode/list", Json::object())->status, 200);
    // Without the bearer header the API answers 401, and so does an unsigned download.
    EXPECT_EQ(client().Post("/api/episode/list", "{}", "application/json")->status, 401);
    EXPECT_EQ(client().Get("/download/episode/1")->status, 401);
}

}  // namespace
}  // namespace reelwright::shell
