/*
 * Tests generateVideoClip for Runway, Luma, Sora, Veo and the quorvel runtime, plus the
 * downloadClip and veoDownloadUrl helpers, against the fixture's fake server and virtual clock.
 * Each provider flow starts a job by POST and sleeps VIDEO_POLL_INTERVAL_MS (5000 ms) before each
 * status read until the job is done, failed or out of reads. It then downloads the clip and
 * returns it as a data URL of its bytes and media type. Tests fix request bodies and headers,
 * per-provider prompt limits, the user-facing messages and the read limit derived from
 * cloudCallLimitMinutes. They also check that API keys never reach another host, whether through
 * odd URIs or redirects.
 */
#include "generation/video.h"

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>

#include "fakes/cloud_test_support.h"
#include "generation/user_error.h"
#include "platform/base64.h"

namespace reelwright::generation {
namespace {

using fakes::FakeReply;
using testing::CloudFixture;

// Still given as a data URL: Runway passes it as is, Veo splits it into bytes and type, Luma sends
// no keyframe for it and Sora sends no image at all.
constexpr const char* STILL = "data:image/jpeg;base64,U1RJTEw=";
// The literal starts with zero bytes, so the length 22 must be passed; the pointer-only
// constructor would stop at the first zero and yield an empty string.
const std::string CLIP_BYTES = std::string("\x00\x00\x00\x18" "ftypmp42clip-bytes", 22);

class Video : public CloudFixture {
protected:
    // Clip served by the same fake server, on a path that needs no key.
    std::string clipUrl() const { return server.origin() + "/files/clip.mp4"; }
    // Expected result of a successful flow: CLIP_BYTES as a data URL with the media type the
    // download reported.
    std::string expectedClip(const std::string& type = "video/mp4") const {
        return platform::makeDataUrl(type, CLIP_BYTES);
    }

    // Catches only UserError, so any other exception escapes and fails the test instead of
    // becoming a message.
    std::string failure(const std::function<void()>& call) {
        try {
            call();
        } catch (const UserError& error) {
            return error.what();
        }
        return "<no failure>";
    }

    // Empty settings, so the default read limit of 180 (15 minutes at 5000 ms per read) applies.
    std::string clip(const Route& r, const std::string& prompt, std::optional<std::string> image) {
        return generateVideoClip(services, Json::object(), r, VideoInput{prompt, std::move(image)});
    }
};

// ---- Runway -------------------------------------------------------------------------------

TEST_F(Video, RunwayStartsPollsEveryFiveSecondsAndDownloads) {
    // The id holds a slash and a space so the poll path shows it is percent-encoded as a single
    // segment.
    server.script("POST", "/v1/image_to_video", {FakeReply::json({{"id", "task/1 2"}})});
    // Replies on the wildcard path are served in order: pending, running, then succeeded with the
    // clip URL.
    server.script("GET", "/v1/tasks/*",
                  {FakeReply::json(fakes::runway::task("task/1 2", "PENDING")),
                   FakeReply::json(fakes::runway::task("task/1 2", "RUNNING")),
                   FakeReply::json(fakes::runway::succeeded("task/1 2", clipUrl()))});
    server.script("GET", "/files/clip.mp4", {fakes::clip(CLIP_BYTES, "video/mp4")});
    // 1200 characters, of which Runway sends only the first 1000 (see promptText below).
    const std::string prompt = std::string(1200, 'a');

    EXPECT_EQ(clip(route("runway", "native", "gen4_turbo", "rw-1"), prompt, STILL), expectedClip());

    const auto started = server.requestsTo("POST", "/v1/image_to_video");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].header("Content-Type"), "application/json");
    EXPECT_EQ(started[0].header("Authorization"), "Bearer rw-1");
    EXPECT_EQ(started[0].header("X-Runway-Version"), "2024-11-06");
    // gen4_turbo gets ratio 1280:720 and a fixed 5-second duration; the still data URL goes in
    // promptImage unchanged.
    const Json body = {{"model", "gen4_turbo"},
                       {"promptImage", STILL},
                       {"promptText", std::string(1000, 'a')},
                       {"ratio", "1280:720"},
                       {"duration", 5}};
    EXPECT_EQ(started[0].body, body.dump());

    const auto polls = server.requestsTo("GET", "/v1/tasks/*");
    ASSERT_EQ(polls.size(), 3u);
    // The id task/1 2 appears as task%2F1%202 in the target.
    EXPECT_EQ(polls[0].target, "/v1/tasks/task%2F1%202");
    EXPECT_EQ(polls[0].header("Authorization"), "Bearer rw-1");
    EXPECT_EQ(polls[0].header("X-Runway-Version"), "2024-11-06");
    // The clip URL is fetched without the Runway key.
    EXPECT_FALSE(server.requestsTo("GET", "/files/clip.mp4").at(0).hasHeader("Authorization"));
    // One sleep precedes every read, the first included, so three reads mean three 5000 ms sleeps.
    EXPECT_EQ(clock.sleeps(), (std::vector<std::int64_t>{5000, 5000, 5000}));
}

TEST_F(Video, RunwayGen3UsesTheOlderRatioAndNeedsAStill) {
    server.script("POST", "/v1/image_to_video", {FakeReply::json({{"id", 7}})});
    server.script("GET", "/v1/tasks/7", {FakeReply::json(fakes::runway::succeeded("7", clipUrl()))});
    server.script("GET", "/files/clip.mp4", {fakes::clip(CLIP_BYTES, "video/mp4")});
    clip(route("runway", "native", "gen3a_turbo", "rw"), "p", "https://cdn.example/still.png");
    const Json sent = server.requestsTo("POST", "/v1/image_to_video").at(0).json();
    // gen3a_turbo takes ratio 1280:768 instead, and a web image URL passes through as promptImage.
    EXPECT_EQ(sent["ratio"], "1280:768");
    EXPECT_EQ(sent["promptImage"], "https://cdn.example/still.png");

    // Requests so far, to show the refusals below add none.
    const std::size_t before = server.requests().size();
    // Both an absent still and an empty string are refused, since Runway only animates an existing
    // frame.
    for (std::optional<std::string> none : {std::optional<std::string>(), std::optional<std::string>("")}) {
        EXPECT_EQ(failure([&] { clip(route("runway", "native", "gen4_turbo", "rw"), "p", none); }),
                  "Runway animates an existing frame. Render the scene image first, then hit Action!");
    }
    EXPECT_EQ(server.requests().size(), before);
}

TEST_F(Video, RunwayFailures) {
    struct Case {
        const char* name;
        FakeReply start;
        FakeReply poll;
        std::string message;
    };
    const FakeReply accepted = FakeReply::json({{"id", "t1"}});
    // Rejections quote the error field, else the message field, else the HTTP status; a 200
    // without an id is rejected the same way, as "200". Failed tasks quote failure, else
    // failureCode, else "unknown error", and a success whose output is absent or empty has no clip
    // URL.
    const std::vector<Case> cases = {
        {"rejected with error", FakeReply::json({{"error", "Invalid asset"}}, 400), accepted,
         "Runway rejected the job: Invalid asset"},
        {"rejected with message", FakeReply::json({{"message", "Not enough credits"}}, 402), accepted,
         "Runway rejected the job: Not enough credits"},
        {"rejected bare", FakeReply::json(Json::object(), 500), accepted, "Runway rejected the job: 500"},
        {"accepted without id", FakeReply::json(Json::object(), 200), accepted, "Runway rejected the job: 200"},
        {"failed with failure", accepted, FakeReply::json({{"status", "FAILED"}, {"failure", "Moderation"}}),
         "Runway could not finish the clip: Moderation"},
        {"failed with code", accepted, FakeReply::json({{"status", "FAILED"}, {"failureCode", "INTERNAL.BAD_OUTPUT"}}),
         "Runway could not finish the clip: INTERNAL.BAD_OUTPUT"},
        {"failed bare", accepted, FakeReply::json({{"status", "FAILED"}}), "Runway could not finish the clip: unknown error"},
        {"succeeded without output", accepted, FakeReply::json({{"status", "SUCCEEDED"}}),
         "Runway finished but returned no clip URL."},
        {"succeeded with empty output", accepted, FakeReply::json({{"status", "SUCCEEDED"}, {"output", Json::array()}}),
         "Runway finished but returned no clip URL."},
        {"download refused", accepted, FakeReply::json(fakes::runway::succeeded("t1", "/gone.mp4")),
         "Failed to download generated video. Status: 403"},
    };
    // The download path refuses with 403, so the last case fails at download.
    server.script("GET", "/gone.mp4", {FakeReply::raw(403, "denied", "text/plain")});
    for (const auto& c : cases) {
        server.script("POST", "/v1/image_to_video", {c.start});
        // Copied so the regex can rewrite the body for this case only.
        FakeReply poll = c.poll;
        // Clip links point at this server.
        poll.body = std::regex_replace(poll.body, std::regex("\"/gone.mp4\""), "\"" + server.origin() + "/gone.mp4\"");
        server.script("GET", "/v1/tasks/t1", {poll});
        EXPECT_EQ(failure([&] { clip(route("runway", "native", "gen4_turbo", "rw"), "p", STILL); }), c.message) << c.name;
    }
}

// Stays RUNNING forever: with the default 15 minutes and 5000 ms per read, 900000 / 5000 = 180
// reads and 180 sleeps, all on the virtual clock, so the test does not really wait.
TEST_F(Video, RunwayGivesUpAfter180ReadsInVirtualTime) {
    server.script("POST", "/v1/image_to_video", {FakeReply::json({{"id", "t9"}})});
    server.script("GET", "/v1/tasks/t9", {FakeReply::json(fakes::runway::task("t9", "RUNNING"))});

    EXPECT_EQ(failure([&] { clip(route("runway", "native", "gen4_turbo", "rw"), "p", STILL); }),
              "Runway clip timed out. Check your dashboard — it may still finish there.");
    EXPECT_EQ(server.count("GET", "/v1/tasks/t9"), 180u);
    const auto sleeps = clock.sleeps();
    ASSERT_EQ(sleeps.size(), 180u);
    for (auto ms : sleeps) EXPECT_EQ(ms, 5000);
}

TEST_F(Video, PollAnswersThatAreErrorPagesNameTheServiceAndStatus) {
    server.script("POST", "/v1/image_to_video", {FakeReply::json({{"id", "t2"}})});
    // An HTML reply to a poll, not only to the start, still yields a message naming the service,
    // status and page text.
    server.script("GET", "/v1/tasks/t2", {FakeReply::raw(502, "<html>gateway</html>", "text/html")});
    EXPECT_EQ(failure([&] { clip(route("runway", "native", "gen4_turbo", "rw"), "p", STILL); }),
              "Runway answered HTTP 502: gateway");
}

// ---- Luma ---------------------------------------------------------------------------------

TEST_F(Video, LumaSendsKeyframesOnlyForWebHostedStills) {
    // The generation id "g 1" holds a space, checked below as %20 in the poll path.
    server.script("POST", "/dream-machine/v1/generations", {FakeReply::json(fakes::luma::generation("g 1", "queued"))});
    server.script("GET", "/dream-machine/v1/generations/*",
                  {FakeReply::json(fakes::luma::generation("g 1", "dreaming")),
                   FakeReply::json(fakes::luma::completed("g 1", clipUrl()))});
    // The download reports an odd-case type with a parameter; the result still carries video/mp4,
    // so the type is lower-cased and its parameters dropped.
    server.script("GET", "/files/clip.mp4", {fakes::clip(CLIP_BYTES, "Video/MP4; charset=binary")});
    const std::string prompt = std::string(1999, 'b') + "\xC3\xA9" + "tail";  // the é is the 2000th character

    EXPECT_EQ(clip(route("luma", "native", "ray-2", "lu-1"), prompt, STILL), expectedClip());

    const auto started = server.requestsTo("POST", "/dream-machine/v1/generations");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].header("Authorization"), "Bearer lu-1");
    EXPECT_EQ(started[0].header("Content-Type"), "application/json");
    // Luma keeps 2000 characters, not bytes: 1999 'b' plus the two-byte é make exactly 2000, so
    // "tail" is cut and the é stays whole. No keyframes are sent because the still is a data URL.
    const Json body = {{"prompt", std::string(1999, 'b') + "\xC3\xA9"},
                       {"model", "ray-2"},
                       {"resolution", "720p"},
                       {"duration", "5s"}};
    EXPECT_EQ(started[0].body, body.dump());
    const auto polls = server.requestsTo("GET", "/dream-machine/v1/generations/*");
    ASSERT_EQ(polls.size(), 2u);
    EXPECT_EQ(polls[0].target, "/dream-machine/v1/generations/g%201");
    EXPECT_EQ(polls[0].header("Authorization"), "Bearer lu-1");

    // An https URL, matched without regard to case, is sent as keyframes.frame0.
    clip(route("luma", "native", "ray-2", "lu-1"), "p", "HTTPS://cdn.example/still.png");
    const Json withFrame = server.requestsTo("POST", "/dream-machine/v1/generations").back().json();
    EXPECT_EQ(withFrame["keyframes"], (Json{{"frame0", {{"type", "image"}, {"url", "HTTPS://cdn.example/still.png"}}}}));
}

TEST_F(Video, LumaFailures) {
    struct Case {
        const char* name;
        FakeReply start;
        FakeReply poll;
        std::string message;
    };
    const FakeReply accepted = FakeReply::json(fakes::luma::generation("g2", "queued"));
    // A detail field is quoted as its JSON dump (an array, or a string with its quotes), while
    // error is quoted as plain text; without an id the status stands in. Failures quote
    // failure_reason or "unknown error", a completion with no video asset has no clip URL, and a
    // generation stuck dreaming times out.
    const std::vector<Case> cases = {
        {"detail object", FakeReply::json({{"detail", Json::array({{{"msg", "prompt too long"}}})}}, 422), accepted,
         R"(Luma rejected the job: [{"msg":"prompt too long"}])"},
        {"detail text", FakeReply::json({{"detail", "Insufficient credits"}}, 400), accepted,
         R"(Luma rejected the job: "Insufficient credits")"},
        {"error text", FakeReply::json({{"error", "bad key"}}, 401), accepted, "Luma rejected the job: bad key"},
        {"no id", FakeReply::json({{"state", "queued"}}), accepted, "Luma rejected the job: 200"},
        {"failed with reason", accepted, FakeReply::json({{"id", "g2"}, {"state", "failed"}, {"failure_reason", "NSFW"}}),
         "Luma could not finish the clip: NSFW"},
        {"failed bare", accepted, FakeReply::json(fakes::luma::generation("g2", "failed")),
         "Luma could not finish the clip: unknown error"},
        {"completed without video", accepted, FakeReply::json({{"id", "g2"}, {"state", "completed"}, {"assets", Json::object()}}),
         "Luma finished but returned no clip URL."},
        {"never done", accepted, FakeReply::json(fakes::luma::generation("g2", "dreaming")),
         "Luma clip timed out. Check your dashboard — it may still finish there."},
    };
    for (const auto& c : cases) {
        server.script("POST", "/dream-machine/v1/generations", {c.start});
        server.script("GET", "/dream-machine/v1/generations/g2", {c.poll});
        EXPECT_EQ(failure([&] { clip(route("luma", "native", "ray-2", "lu"), "p", STILL); }), c.message) << c.name;
    }
    // Start rejections never poll; the three cases that end at their first read add 3, and the
    // timeout case adds the full 180.
    EXPECT_EQ(server.count("GET", "/dream-machine/v1/generations/g2"), 3u + 180u);
}

// ---- OpenAI (Sora) ------------------------------------------------------------------------

TEST_F(Video, SoraSendsTextOnlyPollsAndDownloadsWithItsKey) {
    server.script("POST", "/v1/videos", {FakeReply::json(fakes::sora::video("video_1", "queued"))});
    server.script("GET", "/v1/videos/video_1",
                  {FakeReply::json(fakes::sora::video("video_1", "in_progress")),
                   FakeReply::json(fakes::sora::video("video_1", "completed"))});
    server.script("GET", "/v1/videos/video_1/content", {fakes::clip(CLIP_BYTES, "video/mp4")});
    // 4100 characters, of which Sora sends 4000.
    const std::string prompt = std::string(4100, 'c');

    // The still is given but not sent: the Sora body below is text only.
    EXPECT_EQ(clip(route("openai", "openai", "sora-2", "sk-v"), prompt, STILL), expectedClip());

    const auto started = server.requestsTo("POST", "/v1/videos").at(0);
    EXPECT_EQ(started.header("Authorization"), "Bearer sk-v");
    EXPECT_EQ(started.header("Content-Type"), "application/json");
    // Size and seconds are fixed, and seconds goes out as a string.
    const Json body = {{"model", "sora-2"}, {"prompt", std::string(4000, 'c')}, {"size", "1280x720"}, {"seconds", "8"}};
    EXPECT_EQ(started.body, body.dump());
    // One in_progress read and one completed read, each after a 5000 ms sleep.
    EXPECT_EQ(server.count("GET", "/v1/videos/video_1"), 2u);
    EXPECT_EQ(server.requestsTo("GET", "/v1/videos/video_1").at(0).header("Authorization"), "Bearer sk-v");
    // Unlike Runway and Luma, the content download carries the same bearer key.
    EXPECT_EQ(server.requestsTo("GET", "/v1/videos/video_1/content").at(0).header("Authorization"), "Bearer sk-v");
    EXPECT_EQ(clock.sleeps(), (std::vector<std::int64_t>{5000, 5000}));
}

TEST_F(Video, SoraUsesTheRoutesBaseUrl) {
    // The route's base URL /gw/v1 prefixes the start, poll and content paths.
    server.script("POST", "/gw/v1/videos", {FakeReply::json(fakes::sora::video("v2", "completed"))});
    server.script("GET", "/gw/v1/videos/v2", {FakeReply::json(fakes::sora::video("v2", "completed"))});
    // The webm type reported by the download is kept in the result.
    server.script("GET", "/gw/v1/videos/v2/content", {fakes::clip(CLIP_BYTES, "video/webm")});
    EXPECT_EQ(clip(route("openai", "openai", "sora-2-pro", "sk", server.origin() + "/gw/v1"), "p", std::nullopt),
              expectedClip("video/webm"));
}

TEST_F(Video, SoraFailures) {
    struct Case {
        const char* name;
        FakeReply start;
        FakeReply poll;
        std::string message;
    };
    const FakeReply accepted = FakeReply::json(fakes::sora::video("v3", "queued"));
    const std::string notEnabled =
        "Sora is not enabled on this OpenAI key yet. Use Veo, Runway, Luma or Quorvel Video instead.";
    // 403 and 404 on start mean Sora is not enabled for this key; other statuses quote
    // error.message or the status, and a 200 carrying an error object is still a rejection. Failed
    // jobs quote error.message or "unknown error", and the in_progress case times out.
    const std::vector<Case> cases = {
        {"403", FakeReply::json(fakes::chat::errorReply("You do not have access"), 403), accepted, notEnabled},
        {"404", FakeReply::json(fakes::chat::errorReply("Not found"), 404), accepted, notEnabled},
        {"400 with message", FakeReply::json(fakes::chat::errorReply("Invalid size"), 400), accepted,
         "OpenAI rejected the video job: Invalid size"},
        {"500 bare", FakeReply::json(Json::object(), 500), accepted, "OpenAI rejected the video job: 500"},
        {"200 with error", FakeReply::json(fakes::chat::errorReply("Billing hard limit")), accepted,
         "OpenAI rejected the video job: Billing hard limit"},
        {"failed with message", accepted,
         FakeReply::json({{"id", "v3"}, {"status", "failed"}, {"error", {{"message", "Content policy"}}}}),
         "Sora could not finish the clip: Content policy"},
        {"failed bare", accepted, FakeReply::json(fakes::sora::video("v3", "failed")),
         "Sora could not finish the clip: unknown error"},
        {"never done", accepted, FakeReply::json(fakes::sora::video("v3", "in_progress")),
         "Sora clip timed out. Check your OpenAI dashboard — it may still finish there."},
    };
    for (const auto& c : cases) {
        server.script("POST", "/v1/videos", {c.start});
        server.script("GET", "/v1/videos/v3", {c.poll});
        EXPECT_EQ(failure([&] { clip(route("openai", "openai", "sora-2", "sk"), "p", std::nullopt); }), c.message)
            << c.name;
    }
}

// ---- Veo ----------------------------------------------------------------------------------

constexpr const char* VEO_START = "/v1beta/models/veo-3.1-fast-generate-preview:predictLongRunning";
// The poll path is /v1beta/ followed by the operation name the start returned.
constexpr const char* VEO_OPERATION = "/v1beta/models/veo-3.1-fast-generate-preview/operations/op1";

TEST_F(Video, VeoSendsTheStillInlinePollsUntilDoneAndDownloadsWithTheKey) {
    // The download URI is on the Gemini origin, so the key may be appended to it.
    const std::string uri = server.origin() + "/v1beta/files/abc:download?alt=media";
    const std::string name = "models/veo-3.1-fast-generate-preview/operations/op1";
    server.script("POST", VEO_START, {FakeReply::json(fakes::gemini::operation(name, false))});
    server.script("GET", VEO_OPERATION,
                  {FakeReply::json(fakes::gemini::operation(name, false)),
                   FakeReply::json(fakes::gemini::operation(name, false)),
                   FakeReply::json(fakes::gemini::doneOperation(name, uri))});
    server.script("GET", "/v1beta/files/abc:download", {fakes::clip(CLIP_BYTES, "video/mp4")});
    const std::string prompt = std::string(5000, 'd');  // Veo takes the whole prompt

    EXPECT_EQ(clip(route("google", "google", "veo-3.1-fast-generate-preview", "gk-v"), prompt, STILL), expectedClip());

    const auto started = server.requestsTo("POST", VEO_START).at(0);
    EXPECT_EQ(started.header("x-goog-api-key"), "gk-v");
    // The whole 5000-character prompt is sent, and the still data URL is split into base64 data
    // and mime type; the parameters are fixed at one sample, 720p and 16:9.
    const Json body = {
        {"instances", Json::array({{{"prompt", prompt}, {"image", {{"bytesBase64Encoded", "U1RJTEw="}, {"mimeType", "image/jpeg"}}}}})},
        {"parameters", {{"sampleCount", 1}, {"resolution", "720p"}, {"aspectRatio", "16:9"}}}};
    EXPECT_EQ(started.body, body.dump());
    const auto polls = server.requestsTo("GET", VEO_OPERATION);
    ASSERT_EQ(polls.size(), 3u);
    EXPECT_EQ(polls[0].header("x-goog-api-key"), "gk-v");
    // Being on the same origin, the download gets key=gk-v joined to its existing query.
    EXPECT_EQ(server.requestsTo("GET", "/v1beta/files/abc:download").at(0).target,
              "/v1beta/files/abc:download?alt=media&key=gk-v");
    // Three sleeps for three reads, as the first two reads are not yet done.
    EXPECT_EQ(clock.sleeps(), (std::vector<std::int64_t>{5000, 5000, 5000}));
}

TEST_F(Video, VeoStillFormsAndADoneStartIsNotPolled) {
    const std::string name = "operations/x";
    // The start reply is already done, so the flow goes straight to the download.
    server.script("POST", VEO_START, {FakeReply::json(fakes::gemini::doneOperation(name, server.origin() + "/dl?alt=media"))});
    server.script("GET", "/dl", {fakes::clip(CLIP_BYTES, "video/mp4")});
    const auto veo = route("google", "google", "veo-3.1-fast-generate-preview", "gk");
    struct Case {
        std::optional<std::string> image;
        Json expectedImage;  // null: none sent
    };
    // A data URL with an empty type is sent as image/png and webp keeps its type; a web URL or no
    // still sends no image field at all.
    const std::vector<Case> cases = {
        {"data:;base64,QUJD", {{"bytesBase64Encoded", "QUJD"}, {"mimeType", "image/png"}}},
        {"data:image/webp;base64,V0VC", {{"bytesBase64Encoded", "V0VC"}, {"mimeType", "image/webp"}}},
        {"https://cdn.example/still.png", nullptr},
        {std::nullopt, nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(clip(veo, "p", c.image), expectedClip());
        const Json instance = server.requestsTo("POST", VEO_START).back().json()["instances"][0];
        if (c.expectedImage.is_null())
            EXPECT_FALSE(instance.contains("image"));
        else
            EXPECT_EQ(instance["image"], c.expectedImage);
    }
    // No GET under /v1beta and no sleeps: a start that is already done is never polled.
    EXPECT_EQ(server.count("GET", "/v1beta/*"), 0u);
    EXPECT_TRUE(clock.sleeps().empty());
}

TEST_F(Video, VeoFailures) {
    const std::string name = "models/veo-3.1-fast-generate-preview/operations/op1";
    struct Case {
        const char* name;
        FakeReply start;
        FakeReply poll;
        std::string message;
    };
    const FakeReply running = FakeReply::json(fakes::gemini::operation(name, false));
    // Error replies on start or poll surface the raw Gemini error body. A done operation with an
    // error quotes its message or "Unknown error", and done with no URI points at safety filters.
    // The /gone download path is not scripted here and answers 404, and a non-JSON start names
    // Veo, the status and the text.
    const std::vector<Case> cases = {
        {"start refused", FakeReply::json(fakes::gemini::errorReply(400, "Bad image", "INVALID_ARGUMENT"), 400), running,
         R"({"error":{"code":400,"message":"Bad image","status":"INVALID_ARGUMENT"}})"},
        {"read refused", running, FakeReply::json(fakes::gemini::errorReply(500, "Internal", "INTERNAL"), 500),
         R"({"error":{"code":500,"message":"Internal","status":"INTERNAL"}})"},
        {"done with error", running, FakeReply::json({{"name", name}, {"done", true}, {"error", {{"code", 3}, {"message", "Quota"}}}}),
         "Video generation failed: Quota"},
        {"done with bare error", running, FakeReply::json({{"name", name}, {"done", true}, {"error", {{"code", 13}}}}),
         "Video generation failed: Unknown error"},
        {"done without uri", running, FakeReply::json({{"name", name}, {"done", true}, {"response", Json::object()}}),
         "Video generation completed but returned no URI. The content may have been blocked by safety filters."},
        {"download refused", running, FakeReply::json(fakes::gemini::doneOperation(name, server.origin() + "/gone?alt=media")),
         "Failed to download generated video. Status: 404"},
        {"start not json", FakeReply::raw(500, "oops", "text/plain"), running, "Veo answered HTTP 500: oops"},
    };
    for (const auto& c : cases) {
        server.script("POST", VEO_START, {c.start});
        server.script("GET", VEO_OPERATION, {c.poll});
        const std::string got =
            failure([&] { clip(route("google", "google", "veo-3.1-fast-generate-preview", "gk"), "p", STILL); });
        EXPECT_EQ(got, c.message) << c.name;
    }
}

TEST_F(Video, VeoWithoutUriLogsTheWholeOperation) {
    // Done with no video but a filter count, so the flow fails and logs the operation.
    const Json operation = {{"name", "operations/blocked"}, {"done", true}, {"response", {{"raiMediaFilteredCount", 1}}}};
    server.script("POST", VEO_START, {FakeReply::json(operation)});
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(failure([&] { clip(route("google", "google", "veo-3.1-fast-generate-preview", "gk"), "p", STILL); }),
              "Video generation completed but returned no URI. The content may have been blocked by safety filters.");
    // The log must hold the whole operation as dumped JSON after a fixed prefix.
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Video Operation completed without URI. Full response: " + operation.dump()), std::string::npos)
        << log;
}

TEST_F(Video, VeoNeverSendsTheKeyToAnotherHost) {
    // Same server, but named differently: another origin as far as the URL goes.
    const std::string elsewhere = "http://localhost:" + std::to_string(server.port()) + "/cdn/clip?alt=media";
    // The done operation names the server as localhost rather than by the host in server.origin(),
    // so the key check treats it as another host.
    server.script("POST", VEO_START, {FakeReply::json(fakes::gemini::doneOperation("operations/y", elsewhere))});
    server.script("GET", "/cdn/clip", {fakes::clip(CLIP_BYTES, "video/mp4")});
    EXPECT_EQ(clip(route("google", "google", "veo-3.1-fast-generate-preview", "gk-secret"), "p", STILL), expectedClip());
    // The fetch reaches the same server, but its target carries no key.
    EXPECT_EQ(server.requestsTo("GET", "/cdn/clip").at(0).target, "/cdn/clip?alt=media");
}

TEST_F(Video, VeoPollsOnlyOperationNamesOfTheServicesShape) {
    const auto veo = route("google", "google", "veo-3.1-fast-generate-preview", "gk-secret");
    const std::string uri = server.origin() + "/dl?alt=media";
    server.script("GET", "/dl", {fakes::clip(CLIP_BYTES, "video/mp4")});
    // Two accepted shapes, operations/<id> and models/<model>/operations/<id>; each is read once
    // at /v1beta/<name> before the download.
    for (const std::string name : {"operations/op-1_a.b", "models/veo-3.1-fast-generate-preview/operations/op1"}) {
        server.script("POST", VEO_START, {FakeReply::json(fakes::gemini::operation(name, false))});
        server.script("GET", "/v1beta/" + name, {FakeReply::json(fakes::gemini::doneOperation(name, uri))});
        EXPECT_EQ(clip(veo, "p", STILL), expectedClip()) << name;
        EXPECT_EQ(server.count("GET", "/v1beta/" + name), 1u) << name;
    }
    // Refused shapes: relative or encoded dot segments, a query or fragment, leading, doubled or
    // trailing slashes, wrong case or prefix, no id, a space, backslashes, an absolute URL, and an
    // id of 300 characters.
    const std::vector<std::string> refused = {
        "../../v1beta/files/secret",
        "operations/../../files/x",
        "models/veo/../../operations/x",
        "operations/%2e%2e",
        "operations/%2E%2E/files",
        "operations/..",
        "operations/op1?alt=media",
        "operations/op1#top",
        "operations/op1/../../x",
        "/operations/op1",
        "operations//op1",
        "operations/op1/",
        "Operations/op1",
        "models/veo/operations",
        "files/abc",
        "operations/op 1",
        "operations/op1\\..\\x",
        "http://evil.example/operations/op1",
        "operations/" + std::string(300, 'a'),
    };
    for (const auto& name : refused) {
        const std::size_t before = server.requests().size();
        server.script("POST", VEO_START, {FakeReply::json(fakes::gemini::operation(name, false))});
        // Each refusal raises VEO_OPERATION_NAME_MESSAGE before any poll.
        EXPECT_EQ(failure([&] { clip(veo, "p", STILL); }), VEO_OPERATION_NAME_MESSAGE) << name;
        const auto sent = server.requests();
        // Only the start POST was added, so the name never went into a request path.
        ASSERT_EQ(sent.size(), before + 1) << name << ": the operation was polled";
        EXPECT_EQ(sent.back().method, "POST") << name;
    }
}

// Runs a Veo flow with a 60-minute limit (60 × 60000 / 5000 = 720 reads) on its own virtual clock
// in a thread while a Runway clip finishes on the fixture clock; stopping the Veo clock then ends
// that flow.
TEST_F(Video, VeoPollsWithinTheCloudCallLimitBlocksNothingElseAndStopsWithTheStudio) {
    const std::string name = "models/veo-3.1-fast-generate-preview/operations/op1";
    server.script("POST", VEO_START, {FakeReply::json(fakes::gemini::operation(name, false))});
    std::atomic<int> reads{0};
    // A handler instead of a script so reads can be counted from the test thread; the answer is
    // never done.
    server.handle("GET", VEO_OPERATION, [&](const fakes::RecordedRequest&) {
        ++reads;
        return FakeReply::json(fakes::gemini::operation(name, false));
    });
    server.script("POST", "/v1/image_to_video", {FakeReply::json({{"id", "side"}})});
    server.script("GET", "/v1/tasks/side", {FakeReply::json(fakes::runway::succeeded("side", clipUrl()))});
    server.script("GET", "/files/clip.mp4", {fakes::clip(CLIP_BYTES, "video/mp4")});

    platform::VirtualClock veoClock;
    // Shares the HTTP client and store with the fixture but uses its own clock, so stopping it
    // affects only the Veo flow.
    Collaborators veoServices{*http, veoClock, runtime::RuntimeMirrors{store}, nullptr, testing::APP_ORIGIN};
    // The thread stores its exception here for the main thread to rethrow after join.
    std::exception_ptr outcome;
    std::thread veo([&] {
        try {
            generateVideoClip(veoServices, Json{{"cloudCallLimitMinutes", 60}}, route("google", "google", "veo-3.1-fast-generate-preview", "gk"),
                              VideoInput{"p", STILL});
        } catch (...) {
            outcome = std::current_exception();
        }
    });
    // Another clip finishes while the Veo operation is still running.
    EXPECT_EQ(clip(route("runway", "native", "gen4_turbo", "rw"), "p", STILL), expectedClip());
    while (reads.load() < 200) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Stopping the clock makes the sleeping Veo flow throw ClockStopped, which ends the thread;
    // the wait above ensured 200 reads came first.
    veoClock.stop();
    veo.join();

    // The flow ended by the stop, not by its 720-read limit or a timeout message.
    ASSERT_TRUE(outcome);
    EXPECT_THROW(std::rethrow_exception(outcome), platform::ClockStopped);
    EXPECT_GE(reads.load(), 200);  // past the 180 reads of the default limit: the setting holds
}

TEST_F(Video, EveryFlowEndsAtTheCloudCallLimitInVirtualTime) {
    const std::string name = "models/veo-3.1-fast-generate-preview/operations/op1";
    server.script("POST", VEO_START, {FakeReply::json(fakes::gemini::operation(name, false))});
    server.script("GET", VEO_OPERATION, {FakeReply::json(fakes::gemini::operation(name, false))});
    server.script("POST", "/v1/image_to_video", {FakeReply::json({{"id", "t9"}})});
    server.script("GET", "/v1/tasks/t9", {FakeReply::json(fakes::runway::task("t9", "RUNNING"))});
    const auto veo = route("google", "google", "veo-3.1-fast-generate-preview", "gk");
    const auto runway = route("runway", "native", "gen4_turbo", "rw");
    struct Case {
        Json settings;
        Route route;
        const char* polled;
        std::size_t reads;
        std::string message;
    };
    const std::string veoTail = ". Check Google AI Studio — it may still finish there.";
    // The default 15 minutes gives 180 reads, 1 minute gives 12 (60000 / 5000) and 2.5 minutes
    // gives 30; a negative or string value falls back to 180. Runway uses the same limit, but its
    // message names no duration.
    const Case cases[] = {
        {Json::object(), veo, VEO_OPERATION, 180, "Veo clip timed out after 15 minutes" + veoTail},
        {Json{{"cloudCallLimitMinutes", 1}}, veo, VEO_OPERATION, 12, "Veo clip timed out after 1 minute" + veoTail},
        {Json{{"cloudCallLimitMinutes", 2.5}}, veo, VEO_OPERATION, 30, "Veo clip timed out after 2.5 minutes" + veoTail},
        // Unusable values keep the default.
        {Json{{"cloudCallLimitMinutes", -3}}, veo, VEO_OPERATION, 180, "Veo clip timed out after 15 minutes" + veoTail},
        {Json{{"cloudCallLimitMinutes", "5"}}, veo, VEO_OPERATION, 180, "Veo clip timed out after 15 minutes" + veoTail},
        {Json{{"cloudCallLimitMinutes", 1}}, runway, "/v1/tasks/t9", 12,
         "Runway clip timed out. Check your dashboard — it may still finish there."},
    };
    for (const auto& c : cases) {
        // Reads are counted as a difference because earlier cases add to the same path's count.
        const auto before = server.count("GET", c.polled);
        const auto start = clock.nowMs();
        EXPECT_EQ(failure([&] { generateVideoClip(services, c.settings, c.route, VideoInput{"p", STILL}); }), c.message)
            << c.settings.dump();
        EXPECT_EQ(server.count("GET", c.polled) - before, c.reads) << c.settings.dump();
        // The virtual clock moves exactly one interval per read, so elapsed time equals reads
        // times VIDEO_POLL_INTERVAL_MS.
        EXPECT_EQ(clock.nowMs() - start, static_cast<std::int64_t>(c.reads) * VIDEO_POLL_INTERVAL_MS);
    }
}

TEST_F(Video, VeoDecidesWhereTheKeyGoesAsLibcurlReadsTheUri) {
    // Each URI names the Gemini host to a browser-style parser, but libcurl sends it elsewhere
    // (or with user info): the key must stay home.
    const std::string gemini = server.origin();
    // The same server under its numeric host, used to build URIs whose host depends on the parser.
    const std::string host = "127.0.0.1:" + std::to_string(server.port());
    // A backslash before @, user info, and user info with an empty password: none of these may get
    // the key.
    for (const std::string uri : {"http://" + host + "\\@localhost:" + std::to_string(server.port()) + "/cdn/clip",
                                  "http://user@" + host + "/cdn/clip", "http://" + host + ":@" + host + "/cdn/clip"}) {
        EXPECT_EQ(veoDownloadUrl(uri, "gk-secret").find("gk-secret"), std::string::npos) << uri;
    }
    // On the Gemini origin the key is percent-encoded (gk/1 becomes gk%2F1) and joined with & to
    // the existing query.
    EXPECT_EQ(veoDownloadUrl(gemini + "/v1beta/files/a:download?alt=media", "gk/1"),
              gemini + "/v1beta/files/a:download?alt=media&key=gk%2F1");
    // A fragment is dropped, and with no query the key follows a ?.
    EXPECT_EQ(veoDownloadUrl(gemini + "/v1beta/files/a#frag", "gk"), gemini + "/v1beta/files/a?key=gk");

    // Over the wire: the backslash URI is fetched without the key.
    const std::string tricky = "http://" + host + "\\@localhost:" + std::to_string(server.port()) + "/cdn/clip";
    // The done operation points at the backslash URI, so the real download goes through libcurl.
    server.script("POST", VEO_START, {FakeReply::json(fakes::gemini::doneOperation("operations/z", tricky))});
    server.script("GET", "/cdn/clip", {fakes::clip(CLIP_BYTES, "video/mp4")});
    // libcurl may fetch it from the other name, or refuse the address; the key goes nowhere either way.
    try {
        EXPECT_EQ(clip(route("google", "google", "veo-3.1-fast-generate-preview", "gk-secret"), "p", STILL), expectedClip());
    } catch (const platform::TransportError&) {
    }
    // Every recorded target, start and download alike, must lack the key.
    for (const auto& request : server.requests()) {
        EXPECT_EQ(request.target.find("gk-secret"), std::string::npos) << request.target;
    }
}

TEST_F(Video, AClipDownloadFollowsARedirectToAnotherHostWithoutTheKey) {
    // A second fake server, so its origin differs from server's.
    fakes::FakeServer storage;
    storage.script("GET", "/bucket/clip.mp4", {fakes::clip(CLIP_BYTES, "video/mp4")});
    FakeReply moved = FakeReply::raw(307, "", "text/plain");
    // A 307 pointing at the storage server's clip path.
    moved.headers = {{"Location", storage.origin() + "/bucket/clip.mp4"}};
    server.script("POST", "/videos", {FakeReply::json({{"id", "v1"}, {"status", "queued"}})});
    server.script("GET", "/videos/v1", {FakeReply::json({{"id", "v1"}, {"status", "completed"}})});
    server.script("GET", "/videos/v1/content", {moved});
    // The base URL is the bare origin, so the Sora paths here lack /v1.
    EXPECT_EQ(clip(route("openai", "openai", "sora-2", "sk-secret", server.origin()), "p", STILL), expectedClip());
    // The first content request carries the key; the redirected fetch must not.
    EXPECT_EQ(server.requestsTo("GET", "/videos/v1/content").at(0).header("Authorization"), "Bearer sk-secret");
    const auto fetched = storage.requestsTo("GET", "/bucket/clip.mp4");
    ASSERT_EQ(fetched.size(), 1u);
    EXPECT_FALSE(fetched[0].hasHeader("Authorization"));
}

TEST_F(Video, AKeyedCallAnsweredWithARedirectToAnotherHostFailsWithoutSendingTheKey) {
    fakes::FakeServer elsewhere;
    FakeReply moved = FakeReply::raw(307, "", "text/plain");
    // The keyed Runway start is answered by a 307 to another origin.
    moved.headers = {{"Location", elsewhere.origin() + "/v1/image_to_video"}};
    server.script("POST", "/v1/image_to_video", {moved});
    // The redirect is not followed; with an empty body the message is just the service and status.
    EXPECT_EQ(failure([&] { clip(route("runway", "native", "gen4_turbo", "rw-secret"), "p", STILL); }),
              "Runway answered HTTP 307");
    // Nothing reached the other origin, so the key never left.
    EXPECT_TRUE(elsewhere.requests().empty());
}

TEST_F(Video, AnHtmlErrorPageIsNamedByServiceAndStatus) {
    server.script("POST", "/v1/image_to_video",
                  {FakeReply::raw(502,
                                  "<html><head><title>502 Bad Gateway</title><style>h1{color:red}</style></head>"
                                  "<body><h1>Bad Gateway</h1><script>var x = 1;</script><p>The upstream   did not\n"
                                  "answer.</p></body></html>",
                                  "text/html")});
    // The page reduces to its visible text with whitespace collapsed: title, heading and paragraph
    // remain, while style and script contents are dropped.
    EXPECT_EQ(failure([&] { clip(route("runway", "native", "gen4_turbo", "rw"), "p", STILL); }),
              "Runway answered HTTP 502: 502 Bad Gateway Bad Gateway The upstream did not answer.");
}

TEST_F(Video, RuntimeRoutesNeedNoKeyAndSendTheModeAndStill) {
    // The start reply is already completed and carries the clip base64-encoded in an artifact, so
    // no poll or download follows.
    server.script("POST", "/v1/videos",
                  {FakeReply::json({{"id", "c1"},
                                    {"status", "completed"},
                                    {"artifacts", Json::array({{{"kind", "video"},
                                                                {"mime", "video/mp4"},
                                                                {"b64_json", platform::base64Encode(CLIP_BYTES)}}})}})});
    const Json settings = {{"quorvel", {{"enabled", true}, {"baseUrl", server.origin() + "/v1"}, {"apiKey", "rt-0123456789"}}}};
    struct Case {
        std::optional<std::string> mode;
        std::string sent;
    };
    // An explicit mode is sent as the model; without one the route's model quorvel/video is sent.
    for (const Case& c : std::vector<Case>{{"quorvel/video.fast", "quorvel/video.fast"}, {std::nullopt, "quorvel/video"}}) {
        // No key on the route: the runtime key from settings is used instead.
        auto r = route("quorvel", "openai", "quorvel/video", std::nullopt);
        r.quorvelMode = c.mode;
        EXPECT_EQ(generateVideoClip(services, settings, r, VideoInput{"Cinematic 90s sitcom shot. v", STILL}), expectedClip());
        const Json body = server.requestsTo("POST", "/v1/videos").back().json();
        EXPECT_EQ(body["model"], c.sent);
        EXPECT_EQ(body["prompt"], "Cinematic 90s sitcom shot. v");
        // The still goes in quorvel_controls.init_image, and the prompt is sent untouched.
        EXPECT_EQ(body["quorvel_controls"]["init_image"], STILL);
    }
}

// ---- Choice of service --------------------------------------------------------------------

TEST_F(Video, ServicesThatCannotRenderVideoAndMissingKeys) {
    EXPECT_EQ(failure([&] {
                  // An openrouter route cannot make video; the message uses the display name and
                  // lists the services that can.
                  clip(route("openrouter", "openai", "google/gemma", "or", std::nullopt, "Gemma 4 31B"), "p", STILL);
              }),
              "Gemma 4 31B cannot render video. Pick Veo, Sora, Runway, Luma or Quorvel Video.");
    struct Case {
        std::string provider;
        std::string model;
    };
    for (const Case& c : std::vector<Case>{{"runway", "gen4_turbo"}, {"luma", "ray-2"}, {"openai", "sora-2"},
                                           {"google", "veo-3.1-fast-generate-preview"}}) {
        // Each video provider with no key fails with the provider-named message before any
        // request.
        EXPECT_EQ(failure([&] { clip(route(c.provider, "native", c.model, std::nullopt, std::nullopt, "Clip Model"), "p", STILL); }),
                  "Clip Model needs a " + c.provider +
                      " API key. Add it in Command Center, or switch this slot to another model.");
    }
    // The server saw nothing in the whole test, so both checks run before any request.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(Video, DownloadClipTakesTheMediaTypeTheAnswerReports) {
    struct Case {
        std::string contentType;
        std::string mediaType;
    };
    // Parameters after the semicolon are dropped, and an empty type becomes
    // application/octet-stream.
    const std::vector<Case> cases = {{"video/mp4", "video/mp4"},
                                     {"video/webm; codecs=vp8", "video/webm"},
                                     {"", "application/octet-stream"}};
    for (const auto& c : cases) {
        server.script("GET", "/clip", {FakeReply::raw(200, CLIP_BYTES, c.contentType)});
        // The result is a data URL built from the bytes and the trimmed type.
        EXPECT_EQ(downloadClip(*http, server.origin() + "/clip"), platform::makeDataUrl(c.mediaType, CLIP_BYTES))
            << c.contentType;
    }
    // An 8 MiB body must be read in full.
    const std::string big(8 * 1024 * 1024, '\x7f');
    server.script("GET", "/big", {FakeReply::raw(200, big, "video/mp4")});
    // parseDataUrl decodes the result back, so only the size is compared.
    EXPECT_EQ(platform::parseDataUrl(downloadClip(*http, server.origin() + "/big")).data.size(), big.size());
    server.script("GET", "/err", {FakeReply::raw(500, "x", "text/plain")});
    // Extra headers passed to downloadClip go out with the request, and a non-2xx status fails
    // with that status.
    EXPECT_EQ(failure([&] { downloadClip(*http, server.origin() + "/err", {{"Authorization", "Bearer k"}}); }),
              "Failed to download generated video. Status: 500");
    EXPECT_EQ(server.requestsTo("GET", "/err").at(0).header("Authorization"), "Bearer k");
}

}  // namespace
}  // namespace reelwright::generation
