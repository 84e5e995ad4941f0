/*
 * Exercises the media half of the runtime client against scripted fake servers: route choice, the
 * jobs privacy context, still rendering over the jobs plane, the native image route or chat,
 * fetching returned media, and clip rendering with its polling loop. Each test builds a fresh
 * `Harness`, so the in-memory store, the virtual clock and the in-flight table start empty every
 * time. Stills try the jobs plane first, then the class listing, then a native route or chat.
 * Clips never use chat. Every failure is expected as a `QuorvelError` whose code, status, message
 * and fix list the tests pin down.
 */
#include <gtest/gtest.h>

#include "fakes/cloud_fakes.h"
#include "fakes/runtime_fake.h"
#include "platform/base64.h"
#include "runtime/expect_error.h"
#include "runtime/runtime_errors.h"
#include "runtime/runtime_harness.h"
#include "runtime/runtime_media.h"

namespace reelwright::runtime {
namespace {

using fakes::FakeReply;
using fakes::FakeServer;
using testing::Harness;
using testing::raised;

// Controls for a still; the native image route is expected to pass them through unchanged as
// `quorvel_controls`.
const Json STILL_CONTROLS = {{"width", 1024}, {"height", 768}};

// Builds a chat completion reply whose assistant content is an array of parts. An empty `text` or
// `url` leaves that part out, so two empty arguments give an empty content array, which the "chat
// with nothing" case relies on.
Json chatWithMedia(const std::string& url, const std::string& text = "") {
    Json parts = Json::array();
    if (!text.empty()) parts.push_back({{"type", "text"}, {"text", text}});
    if (!url.empty()) parts.push_back({{"type", "image_url"}, {"image_url", {{"url", url}}}});
    return {{"choices", Json::array({{{"message", {{"role", "assistant"}, {"content", parts}}}}})}};
}

// A runtime with neither a jobs plane nor a class listing: the native routes are tried first.
struct BareRuntime {
    // Declared before `settings`: members initialise in declaration order, so `server.origin()` is
    // ready when `settings` is built from it.
    FakeServer server;
    Harness h;
    Json settings = testing::settingsAt(server.origin());
    // The mode "quorvel/image" makes the native request carry `quorvel-mode: image`, the part
    // after "quorvel/".
    StillRequest still{"quorvel/image", "A diner at dawn", STILL_CONTROLS};
    std::string render() { return renderRuntimeStill(h.ctx, settings, still); }
};

// Route choice for a wanted class. No class info, or info with neither field set, falls back to
// "native". A known carrier flag without routes picks "chat" or "none". Once routes are listed
// they decide, so a video want with only the image route gives "none" even though the class
// carries chat. An empty route list with an unknown carrier gives "none".
TEST(ChooseMediaRoute, FollowsTheClassRoutesAndChatCarrier) {
    // Turns a list of paths into the `[{"path": ...}]` shape a class listing holds.
    auto routes = [](std::initializer_list<const char*> paths) {
        Json list = Json::array();
        for (const char* path : paths) list.push_back({{"path", path}});
        return list;
    };
    struct Case {
        std::string want;
        std::optional<RuntimeClassRoutes> info;
        std::string route;
    };
    const Case cases[] = {
        {"image", std::nullopt, "native"},
        {"image", RuntimeClassRoutes{}, "native"},
        {"image", RuntimeClassRoutes{true, std::nullopt}, "chat"},
        {"image", RuntimeClassRoutes{false, std::nullopt}, "none"},
        {"image", RuntimeClassRoutes{false, routes({"/v1/images/generations"})}, "native"},
        {"image", RuntimeClassRoutes{true, routes({"/v1/chat/completions"})}, "chat"},
        {"image", RuntimeClassRoutes{std::nullopt, routes({})}, "none"},
        {"video", RuntimeClassRoutes{true, routes({"/v1/images/generations"})}, "none"},
        {"video", RuntimeClassRoutes{true, routes({"/v1/videos"})}, "native"},
        {"video", std::nullopt, "native"},
    };
    for (const auto& c : cases) EXPECT_EQ(chooseMediaRoute(c.want, c.info), c.route);
}

// The privacy floor. An unset `mediaPrivacy`, or the value "runtime", counts as no floor unless
// the mode ends in ".local" or ":local" or the disposition is "local", which gives "local-only".
// An explicit "cloud-ok" wins even over a ".local" mode.
TEST(JobsContextFor, PrivacyFloorComesFromTheSettingOrALocalDisposition) {
    Harness h;
    struct Case {
        Json quorvel;
        std::string mode;
        std::optional<std::string> privacy;
    };
    const Case cases[] = {
        {Json::object(), "quorvel/image", std::nullopt},
        {{{"mediaPrivacy", "runtime"}}, "quorvel/image", std::nullopt},
        {{{"mediaPrivacy", "cloud-ok"}}, "quorvel/image.local", "cloud-ok"},
        {Json::object(), "quorvel/image.local", "local-only"},
        {Json::object(), "quorvel/image:local", "local-only"},
        {{{"disposition", "local"}}, "quorvel/image", "local-only"},
        {{{"mediaPrivacy", "runtime"}, {"disposition", "local"}}, "quorvel/image", "local-only"},
    };
    for (const auto& c : cases) {
        Json quorvel = c.quorvel;
        // Every case shares one runtime address, key and app name, so the loop also checks that
        // the context copies them through whatever the privacy case.
        quorvel["baseUrl"] = "http://rt:7/v1";
        // Given with a "Bearer " prefix so the expected `apiKey` "rk-1" shows the key is
        // normalised.
        quorvel["apiKey"] = "Bearer rk-1";
        quorvel["appName"] = "my-app";
        JobsContext jobs = jobsContextFor(h.ctx, Json{{"quorvel", quorvel}}, c.mode);
        EXPECT_EQ(jobs.privacy, c.privacy) << c.quorvel.dump() << " " << c.mode;
        EXPECT_EQ(jobs.baseUrl, "http://rt:7/v1");
        EXPECT_EQ(jobs.apiKey, "rk-1");
        EXPECT_EQ(jobs.app, "my-app");
    }
}

// When the jobs plane answers, the still is the plane's file turned into a data URL under the
// plane's MIME type, and it is recorded against its job so `findStill` can map the data URL back.
// Neither the native image route nor the class listing is requested.
TEST(RenderRuntimeStill, UsesTheJobsPlaneAndRemembersTheStill) {
    FakeServer server;
    fakes::runtime::PlaneScript plane;
    plane.mime = "image/x-custom";
    fakes::runtime::scriptPlane(server, plane);
    Harness h;
    Json settings = testing::settingsAt(server.origin());
    std::string still = renderRuntimeStill(h.ctx, settings, {"quorvel/image", "A diner", STILL_CONTROLS});
    EXPECT_EQ(still, platform::makeDataUrl("image/x-custom", plane.fileBytes));
    // The lookup builds its context from the same settings and mode as the render, which is how
    // the recorded entry is found again.
    auto ref = findStill(h.ctx, jobsContextFor(h.ctx, settings, "quorvel/image"), still);
    ASSERT_TRUE(ref);
    EXPECT_EQ(ref->jobId, "job-src");
    EXPECT_EQ(ref->name, "still.png");
    EXPECT_EQ(server.count("POST", "/v1/images/generations"), 0u);
    EXPECT_EQ(server.count("GET", "/v1/quorvel/classes"), 0u);
}

// A plane failure other than the ones that send the render elsewhere is raised as is. Its message,
// code, HTTP status and `quorvel.fix` list come from the 423 body, and no native request follows.
TEST(RenderRuntimeStill, PassesOtherJobsFailuresOnAsQuorvelErrors) {
    FakeServer server;
    server.script("GET", "/v1/quorvel/transforms",
                  {FakeReply::json({{"error", {{"code", "plane_locked"}, {"message", "Locked."}}},
                                    {"quorvel", {{"fix", {"Unlock it"}}}}},
                                   423)});
    Harness h;
    auto error = raised<QuorvelError>(
        [&] { renderRuntimeStill(h.ctx, testing::settingsAt(server.origin()), {"quorvel/image", "x", std::nullopt}); });
    ASSERT_TRUE(error);
    EXPECT_EQ(std::string(error->what()), "Locked.");
    EXPECT_EQ(error->code(), "plane_locked");
    EXPECT_EQ(error->status(), 423);
    EXPECT_EQ(error->fix(), std::vector<std::string>{"Unlock it"});
    EXPECT_EQ(server.count("POST", "/v1/images/generations"), 0u);
}

// With nothing scripted for the plane or the classes, each is asked once and then the native image
// route is used. The body asks for one b64 image and carries the controls, and the three quorvel
// headers all read "image".
TEST(RenderRuntimeStill, WithoutPlaneOrClassesUsesTheNativeImageRoute) {
    BareRuntime rt;
    // The reply's `b64_json` becomes a PNG data URL as it stands, with no re-encoding.
    rt.server.script("POST", "/v1/images/generations", {FakeReply::json({{"data", Json::array({{{"b64_json", "QUJD"}}})}})});
    EXPECT_EQ(rt.render(), "data:image/png;base64,QUJD");
    auto request = rt.server.requestsTo("POST", "/v1/images/generations").at(0);
    EXPECT_EQ(request.json(), (Json{{"model", "quorvel/image"},
                                    {"prompt", "A diner at dawn"},
                                    {"n", 1},
                                    {"response_format", "b64_json"},
                                    {"quorvel_controls", STILL_CONTROLS}}));
    EXPECT_EQ(request.header("quorvel-intent"), "image");
    EXPECT_EQ(request.header("quorvel-accept"), "image");
    EXPECT_EQ(request.header("quorvel-mode"), "image");
    EXPECT_EQ(rt.server.count("GET", "/v1/quorvel/transforms"), 1u);
    EXPECT_EQ(rt.server.count("GET", "/v1/quorvel/classes"), 1u);
}

// A 404 from the native route falls back to chat. The chat body carries the prompt as one user
// text part at temperature 0.7 and has no `response_format`. The reply's relative image path is
// resolved against the runtime origin and fetched with the runtime key as a Bearer token.
TEST(RenderRuntimeStill, ANative404FallsBackToChatAndFetchesTheImage) {
    BareRuntime rt;
    rt.server.script("POST", "/v1/images/generations", {FakeReply::json({}, 404)});
    rt.server.script("POST", "/v1/chat/completions", {FakeReply::json(chatWithMedia("/files/a.jpg", "Here you go"))});
    rt.server.script("GET", "/files/a.jpg", {FakeReply::raw(200, "JPEGBYTES", "image/jpeg")});
    EXPECT_EQ(rt.render(), platform::makeDataUrl("image/jpeg", "JPEGBYTES"));
    auto chat = rt.server.requestsTo("POST", "/v1/chat/completions").at(0);
    Json body = chat.json();
    EXPECT_EQ(body["model"], "quorvel/image");
    EXPECT_EQ(body["messages"], (Json::array({{{"role", "user"},
                                              {"content", Json::array({{{"type", "text"}, {"text", "A diner at dawn"}}})}}})));
    EXPECT_EQ(body["temperature"], 0.7);
    EXPECT_FALSE(body.contains("response_format"));
    EXPECT_EQ(chat.header("quorvel-intent"), "image");
    EXPECT_EQ(rt.server.requestsTo("GET", "/files/a.jpg").at(0).header("Authorization"),
              std::string("Bearer ") + testing::TEST_KEY);
}

// Only 404 falls back. A 403 carrying a class error is raised with its code, and chat is never
// tried.
TEST(RenderRuntimeStill, ANativeFailureOtherThan404IsRaised) {
    BareRuntime rt;
    rt.server.script("POST", "/v1/images/generations", {FakeReply::json({{"error", {{"code", "class_gated"}}}}, 403)});
    auto error = raised<QuorvelError>([&] { rt.render(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), "class_gated");
    EXPECT_EQ(rt.server.count("POST", "/v1/chat/completions"), 0u);
}

// A class listing that marks the image class as a chat carrier sends the render over chat even
// when `useNativeRoutes` is true. This listing is wrapped in a `classes` object, while the one in
// the next class test is a bare array, so both shapes are read.
TEST(RenderRuntimeStill, AChatCarrierClassRidesChatEvenWithNativeRoutesOn) {
    BareRuntime rt;
    rt.settings["quorvel"]["useNativeRoutes"] = true;
    rt.server.script("GET", "/v1/quorvel/classes",
                     {FakeReply::json({{"classes", Json::array({{{"class", "image"}, {"chat_carrier", true}, {"routes", Json::array()}}})}})});
    // A data URL in the chat reply is returned as is, with no fetch.
    rt.server.script("POST", "/v1/chat/completions", {FakeReply::json(chatWithMedia("data:image/png;base64,Q0hBVA=="))});
    EXPECT_EQ(rt.render(), "data:image/png;base64,Q0hBVA==");
    EXPECT_EQ(rt.server.count("POST", "/v1/images/generations"), 0u);
}

// With native routes switched off and no carrier info, the render goes to chat without touching
// the image route.
TEST(RenderRuntimeStill, SwitchingNativeRoutesOffGoesStraightToChat) {
    BareRuntime rt;
    rt.settings["quorvel"]["useNativeRoutes"] = false;
    rt.server.script("POST", "/v1/chat/completions", {FakeReply::json(chatWithMedia("data:image/png;base64,eA=="))});
    EXPECT_EQ(rt.render(), "data:image/png;base64,eA==");
    EXPECT_EQ(rt.server.count("POST", "/v1/images/generations"), 0u);
}

// A class with `chat_carrier` false and no routes maps to "none", which is raised as
// `image_unsupported` with status 404 and no fix, before any render request is made.
TEST(RenderRuntimeStill, AClassThatNeitherCarriesNorRoutesCannotRender) {
    BareRuntime rt;
    rt.server.script("GET", "/v1/quorvel/classes",
                     {FakeReply::json(Json::array({{{"class", "image"}, {"chat_carrier", false}}}))});
    auto error = raised<QuorvelError>([&] { rt.render(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), "image_unsupported");
    EXPECT_EQ(error->status(), 404);
    EXPECT_TRUE(error->fix().empty());
    EXPECT_EQ(std::string(error->what()),
              "This runtime publishes no jobs media plane and no image route, so it cannot render a frame.");
    EXPECT_EQ(rt.server.count("POST", "/v1/images/generations") + rt.server.count("POST", "/v1/chat/completions"), 0u);
}

// Replies that carry no image are raised as `no_image_returned` with the reply's own status 200.
// On chat, any words in the reply become the message; with no words, a stock message is used. The
// fix list depends on which route answered.
TEST(RenderRuntimeStill, RepliesWithoutAnImageAreErrors) {
    struct Case {
        std::string name;
        bool nativeRoute;
        FakeReply reply;
        std::string message;
        std::vector<std::string> fix;
    };
    const Case cases[] = {
        {"native without data", true, FakeReply::json({{"data", Json::array({{{"revised_prompt", "x"}}})}}),
         "Quorvel returned no image data.", {"Check Setup › Media in the runtime"}},
        {"chat with words only", false, FakeReply::json(chatWithMedia("", "I cannot draw that.")), "I cannot draw that.",
         {"Pick a mode whose class is image"}},
        {"chat with nothing", false, FakeReply::json(chatWithMedia("", "")), "Quorvel answered without an image.",
         {"Pick a mode whose class is image"}},
    };
    for (const auto& c : cases) {
        BareRuntime rt;
        rt.server.script("POST", c.nativeRoute ? "/v1/images/generations" : "/v1/chat/completions", {c.reply});
        // Chat cases switch native routes off so the scripted chat reply is reached directly
        // rather than after a native 404.
        if (!c.nativeRoute) rt.settings["quorvel"]["useNativeRoutes"] = false;
        auto error = raised<QuorvelError>([&] { rt.render(); });
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(std::string(error->what()), c.message) << c.name;
        EXPECT_EQ(error->code(), "no_image_returned");
        EXPECT_EQ(error->status(), 200);
        EXPECT_EQ(error->fix(), c.fix);
    }
}

// The runtime address is a closed port, so any request would fail; getting the data URL back
// proves none was made.
TEST(FetchRuntimeMedia, DataUrlsComeBackWithoutARequest) {
    Harness h;
    Json settings = testing::settingsAt("http://127.0.0.1:" + std::to_string(testing::closedPort()));
    EXPECT_EQ(fetchRuntimeMedia(h.ctx, settings, "data:image/gif;base64,R0lG"), "data:image/gif;base64,R0lG");
}

// A 410 on a media fetch becomes `artifact_expired` with its own message and no fix. On a 401, the
// message depends on the key that was sent: the default placeholder key, or a real one.
TEST(FetchRuntimeMedia, ExpiredMediaAndKeyErrorsAreWorded) {
    FakeServer server;
    server.script("GET", "/media/old.png", {FakeReply::json({}, 410)});
    server.script("GET", "/media/locked.png", {FakeReply::json({}, 401)});
    Harness h;
    auto expired = raised<QuorvelError>(
        [&] { fetchRuntimeMedia(h.ctx, testing::settingsAt(server.origin()), server.origin() + "/media/old.png"); });
    ASSERT_TRUE(expired);
    EXPECT_EQ(expired->code(), "artifact_expired");
    EXPECT_EQ(expired->status(), 410);
    EXPECT_EQ(std::string(expired->what()),
              "The generated file expired before it could be downloaded. Re-run the render.");
    EXPECT_TRUE(expired->fix().empty());

    // Settings with no `apiKey`, and the fresh harness store holds no mirrored key, so the fetch
    // falls back to the "dv-basic" placeholder, and the 401 text says so.
    Json placeholderSettings = {{"quorvel", {{"baseUrl", server.origin() + "/v1"}}}};
    auto locked = raised<QuorvelError>(
        [&] { fetchRuntimeMedia(h.ctx, placeholderSettings, server.origin() + "/media/locked.png"); });
    ASSERT_TRUE(locked);
    EXPECT_NE(std::string(locked->what()).find("sent the default dv-basic placeholder"), std::string::npos);
    EXPECT_EQ(server.requestsTo("GET", "/media/locked.png").at(0).header("Authorization"), "Bearer dv-basic");

    auto real = raised<QuorvelError>([&] {
        fetchRuntimeMedia(h.ctx, testing::settingsAt(server.origin()), server.origin() + "/media/locked.png");
    });
    ASSERT_TRUE(real);
    // With a real key, the 401 is worded by the shared runtime error table instead.
    EXPECT_EQ(std::string(real->what()), *runtimeErrorText("unauthorized"));
}

// The runtime key goes only to the runtime's own origin. The same host on another port is fetched
// without an `Authorization` header. Schemes other than web ones, and text that is not a URL, are
// refused as `bad_media_url` before any request, so the runtime server sees nothing.
TEST(FetchRuntimeMedia, TheKeyStaysWithTheRuntimeAndOnlyWebAddressesAreOpened) {
    FakeServer runtime;
    FakeServer elsewhere;
    elsewhere.script("GET", "/cdn/a.png", {FakeReply::raw(200, "PNG", "image/png")});
    Harness h;
    Json settings = testing::settingsAt(runtime.origin());
    // Another loopback origin on another port is not the runtime.
    EXPECT_EQ(fetchRuntimeMedia(h.ctx, settings, elsewhere.origin() + "/cdn/a.png"), "data:image/png;base64,UE5H");
    EXPECT_FALSE(elsewhere.requests().at(0).hasHeader("Authorization"));

    for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/x", "gopher://h/", "not a url"}) {
        auto error = raised<QuorvelError>([&] { fetchRuntimeMedia(h.ctx, settings, url); });
        ASSERT_TRUE(error) << url;
        EXPECT_EQ(error->code(), "bad_media_url") << url;
    }
    EXPECT_TRUE(runtime.requests().empty());
}

// Each trick address is tried against the runtime server itself, so any request that reaches it
// can be checked for the key. The last fetch, to the plain origin, shows the guard still sends the
// key where it belongs.
TEST(FetchRuntimeMedia, TheKeyGuardReadsTheAddressAsLibcurlSendsIt) {
    FakeServer runtime;
    runtime.script("GET", "/media/a.png", {FakeReply::raw(200, "PNG", "image/png")});
    Harness h;
    const Json settings = testing::settingsAt(runtime.origin(), "rt-secret-key-7");
    const std::string hostPort = "127.0.0.1:" + std::to_string(runtime.port());
    // A browser-style reading puts these on the runtime's origin; libcurl sends them with user
    // info, or to "localhost": either way the key must not go.
    for (const std::string url : {"http://" + hostPort + "\\@localhost:" + std::to_string(runtime.port()) + "/media/a.png",
                                  "http://user@" + hostPort + "/media/a.png"}) {
        // A failure is ignored here; only the headers of requests that did arrive matter.
        try {
            fetchRuntimeMedia(h.ctx, settings, url);
        } catch (const QuorvelError&) {
        }
    }
    for (const auto& request : runtime.requests()) {
        EXPECT_EQ(request.header("Authorization").find("rt-secret-key-7"), std::string::npos) << request.target;
    }
    // The runtime's own address still gets the key.
    fetchRuntimeMedia(h.ctx, settings, runtime.origin() + "/media/a.png");
    EXPECT_EQ(runtime.requests().back().header("Authorization"), "Bearer rt-secret-key-7");
}

// A refused connection to the runtime origin is raised as `runtime_unreachable`.
TEST(FetchRuntimeMedia, NoAnswerIsUnreachable) {
    Harness h;
    std::string origin = "http://127.0.0.1:" + std::to_string(testing::closedPort());
    auto error = raised<QuorvelError>([&] { fetchRuntimeMedia(h.ctx, testing::settingsAt(origin), origin + "/m.png"); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), "runtime_unreachable");
}

struct ClipRuntime {
    FakeServer server;
    Harness h;
    Json settings = testing::settingsAt(server.origin());
    // The mode "quorvel/video.deep" makes the creation request carry `quorvel-mode: video.deep`.
    // There is no image, so no `init_image` is sent unless a test sets one.
    ClipRequest clip{"quorvel/video.deep", "The diner wakes up", std::nullopt};
    std::string render() { return renderRuntimeClip(h.ctx, settings, clip); }
};

// A creation reply whose status is already terminal is used at once, with no poll and no sleep.
// "Completed" counts as terminal despite its case. The thumbnail artifact is skipped in favour of
// the one with data and a MIME type. A still not made by the plane goes to the native route as
// `quorvel_controls.init_image`.
TEST(RenderRuntimeClip, ACreationReplyThatIsAlreadyDoneIsNotPolled) {
    ClipRuntime rt;
    rt.clip.imageUrl = "data:image/png;base64,U1RJTEw=";  // not made by the plane: sent as init_image
    rt.server.script("POST", "/v1/videos",
                     {FakeReply::json({{"id", "vid 1"},
                                       {"status", "Completed"},
                                       {"artifacts", Json::array({{{"kind", "thumbnail"}, {"b64_json", "VEhVTUI="}},
                                                                  {{"b64_json", "V0VCTQ=="}, {"mime", "video/webm"}}})}})});
    EXPECT_EQ(rt.render(), "data:video/webm;base64,V0VCTQ==");
    EXPECT_EQ(rt.server.count("GET", "/v1/videos/*"), 0u);
    EXPECT_TRUE(rt.h.clock.sleeps().empty());
    auto create = rt.server.requestsTo("POST", "/v1/videos").at(0);
    EXPECT_EQ(create.json(), (Json{{"model", "quorvel/video.deep"},
                                   {"prompt", "The diner wakes up"},
                                   {"quorvel_controls", {{"init_image", "data:image/png;base64,U1RJTEw="}}}}));
    EXPECT_EQ(create.header("quorvel-intent"), "video");
    EXPECT_EQ(create.header("quorvel-accept"), "video");
    EXPECT_EQ(create.header("quorvel-mode"), "video.deep");
}

// Each status read is preceded by a 5000 ms sleep, so two reads give two sleeps. The job id is
// percent-encoded into the path ("v/1" is sent as "v%2F1"). Polls carry the mode "video" and
// accept "image,video", but no intent or `Content-Type` header. The final artifact's relative URL
// is then fetched.
TEST(RenderRuntimeClip, PollsEveryFiveSecondsWithTheVideoModeHeaders) {
    ClipRuntime rt;
    rt.server.script("POST", "/v1/videos", {FakeReply::json({{"id", "v/1"}, {"status", "queued"}})});
    rt.server.script("GET", "/v1/videos/v/1",
                     {FakeReply::json({{"id", "v/1"}, {"status", "running"}}),
                      FakeReply::json({{"id", "v/1"}, {"status", "succeeded"},
                                       {"artifacts", Json::array({{{"url", "/files/clip.mp4"}}})}})});
    rt.server.script("GET", "/files/clip.mp4", {FakeReply::raw(200, "MP4", "video/mp4")});
    EXPECT_EQ(rt.render(), "data:video/mp4;base64,TVA0");
    EXPECT_EQ(rt.h.clock.sleeps(), (std::vector<std::int64_t>{5000, 5000}));
    auto polls = rt.server.requestsTo("GET", "/v1/videos/*");
    ASSERT_EQ(polls.size(), 2u);
    EXPECT_EQ(polls[0].target, "/v1/videos/v%2F1");
    EXPECT_EQ(polls[0].header("quorvel-mode"), "video");
    EXPECT_EQ(polls[0].header("quorvel-accept"), "image,video");
    EXPECT_FALSE(polls[0].hasHeader("quorvel-intent"));
    EXPECT_FALSE(polls[0].hasHeader("Content-Type"));
    // With no image, the creation body has no `quorvel_controls` at all rather than an empty
    // object.
    EXPECT_FALSE(rt.server.requestsTo("POST", "/v1/videos").at(0).json().contains("quorvel_controls"));
}

// The poll loop gives up after 240 reads, each after a 5000 ms sleep, so 1,200,000 ms of virtual
// time in all. It then raises `no_artifact` whatever status was last seen.
TEST(RenderRuntimeClip, StopsAfter240ReadsWhateverTheStatus) {
    ClipRuntime rt;
    rt.server.script("POST", "/v1/videos", {FakeReply::json({{"id", "v1"}, {"status", "queued"}})});
    rt.server.script("GET", "/v1/videos/v1", {FakeReply::json({{"id", "v1"}, {"status", "running"}})});
    auto error = raised<QuorvelError>([&] { rt.render(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), "no_artifact");
    EXPECT_EQ(error->fix(), std::vector<std::string>{"Check media retention in the runtime"});
    EXPECT_EQ(rt.server.count("GET", "/v1/videos/v1"), 240u);
    EXPECT_EQ(rt.h.clock.sleeps(), std::vector<std::int64_t>(240, 5000));
}

// Failures of the creation reply: a reply without an id raises `no_job_id` with status 200; a
// cancelled status, matched without regard to case, raises `video_failed` with status 500; a
// finished job whose only artifact has neither data nor a URL raises `no_artifact` with status
// 200. The last block pins the message and fix list of a failed clip.
TEST(RenderRuntimeClip, FailuresOfTheNativeClipRoute) {
    struct Case {
        std::string name;
        FakeReply creation;
        std::string code;
        int status;
    };
    const Case cases[] = {
        {"no id", FakeReply::json({{"status", "queued"}}), "no_job_id", 200},
        {"failed", FakeReply::json({{"id", "v"}, {"status", "CANCELED"}}), "video_failed", 500},
        {"finished without file", FakeReply::json({{"id", "v"}, {"status", "done"}, {"artifacts", Json::array({{{"kind", "video"}}})}}),
         "no_artifact", 200},
    };
    for (const auto& c : cases) {
        ClipRuntime rt;
        rt.server.script("POST", "/v1/videos", {c.creation});
        auto error = raised<QuorvelError>([&] { rt.render(); });
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(error->code(), c.code) << c.name;
        EXPECT_EQ(error->status(), c.status) << c.name;
    }
    ClipRuntime failed;
    failed.server.script("POST", "/v1/videos", {FakeReply::json({{"id", "v"}, {"status", "failed"}})});
    auto error = raised<QuorvelError>([&] { failed.render(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(std::string(error->what()), "Quorvel could not finish the clip.");
    EXPECT_EQ(error->fix(), (std::vector<std::string>{"Check the runtime log", "Try a shorter clip"}));
}

// A clip never falls back to chat. Even with the video class marked as a chat carrier that lists
// only the chat route, the render raises `video_unsupported` with status 404 and makes no request.
TEST(RenderRuntimeClip, AClipNeverRidesChat) {
    ClipRuntime rt;
    rt.settings["quorvel"]["useNativeRoutes"] = false;  // not consulted for clips
    rt.server.script("GET", "/v1/quorvel/classes",
                     {FakeReply::json(Json::array({{{"class", "video"}, {"chat_carrier", true},
                                                    {"routes", Json::array({{{"path", "/v1/chat/completions"}}})}}}))});
    auto error = raised<QuorvelError>([&] { rt.render(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), "video_unsupported");
    EXPECT_EQ(error->status(), 404);
    EXPECT_EQ(std::string(error->what()),
              "This runtime publishes no jobs media plane and no video route, so it cannot render a clip.");
    EXPECT_EQ(rt.server.count("POST", "/v1/videos") + rt.server.count("POST", "/v1/chat/completions"), 0u);
}

// A clip of a still that the plane made reuses the still's job. The second materialize on
// "job-src" names the still's source (seq 0, "still.png") and carries the clip prompt as the media
// controls text. Scripting the second plane on the same server replaces what the animation step
// answers.
TEST(RenderRuntimeClip, AnimatesAStillTheJobsPlaneMade) {
    FakeServer server;
    fakes::runtime::PlaneScript plane;
    fakes::runtime::scriptPlane(server, plane);
    Harness h;
    Json settings = testing::settingsAt(server.origin());
    std::string still = renderRuntimeStill(h.ctx, settings, {"quorvel/image", "A diner", STILL_CONTROLS});

    fakes::runtime::PlaneScript clip;
    clip.makeId = "make-2";
    clip.transformId = "artifact.video.animate";
    clip.fileName = "clip.webm";
    clip.fileBytes = "WEBMDATA";
    clip.mime = "video/webm";
    clip.kind = "video";
    fakes::runtime::scriptPlane(server, clip);
    EXPECT_EQ(renderRuntimeClip(h.ctx, settings, {"quorvel/video", "It moves", still}),
              platform::makeDataUrl("video/webm", "WEBMDATA"));
    auto materialize = server.requestsTo("POST", "/v1/jobs/job-src/materialize");
    ASSERT_EQ(materialize.size(), 2u);
    EXPECT_EQ(materialize[1].json()["source"], (Json{{"seq", 0}, {"name", "still.png"}}));
    EXPECT_EQ(materialize[1].json()["media_controls"]["text"], "It moves");
}

}  // namespace
}  // namespace reelwright::runtime
