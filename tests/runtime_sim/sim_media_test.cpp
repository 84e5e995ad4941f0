// Stills and clips through the native routes and chat, and the media URLs they hand out.
#include <gtest/gtest.h>

#include <filesystem>

#include "sim_client.h"

namespace reelwright::sim_test {
namespace {

using fakes::SimProcess;

// The first colour this prompt names is cherry red, which the wall checks below expect to see, and
// its quoted title is the text the chat reply is later checked to echo.
const std::string kRedPrompt =
    "\"The Sofa Incident\" — wide shot of a kitchen with cherry red walls and Gus in a navy blue cardigan, "
    "90s sitcom screenshot, multi-camera studio lighting, slightly grainy videotape quality, 4:3 aspect ratio";

// Defaults to b64_json so the PNG arrives inline in the reply. The fixed 1024 by 768 controls are
// replaced whole by callers that want another size.
Json imageBody(const std::string& prompt, const std::string& format = "b64_json") {
    return {{"model", "quorvel/image"},
            {"prompt", prompt},
            {"n", 1},
            {"response_format", format},
            {"quorvel_controls", {{"width", 1024}, {"height", 768}}}};
}

TEST(SimImagesTest, DrawsA1024By768PngInTheShowsPaletteTheSameEachTime) {
    SimProcess sim;
    sim.start();
    SimClient client(sim);
    Reply a = client.post("/v1/images/generations", imageBody(kRedPrompt));
    ASSERT_EQ(a.status, 200) << a.raw;
    // The still is base64 text inside data[0]; it is decoded back to PNG bytes first. A failed PNG
    // decode stops the test before the size checks touch the picture.
    std::string png = unbase64(a.body["data"][0]["b64_json"]);
    auto pic = decodePng(png);
    ASSERT_TRUE(pic);
    EXPECT_EQ(pic->width, 1024);
    EXPECT_EQ(pic->height, 768);
    // The top-left corner is always back wall, in the first colour the prompt names.
    auto wall = pic->mean(20, 20, 60, 40);
    // Red must lead both green and blue by more than 60. For example, r=200 with g=120 passes, but
    // g=150 fails.
    EXPECT_GT(wall.r, wall.g + 60) << wall.r << "," << wall.g << "," << wall.b;
    EXPECT_GT(wall.r, wall.b + 60);

    Reply again = client.post("/v1/images/generations", imageBody(kRedPrompt));
    // Comparing the raw PNG bytes of a second draw pins down that one prompt always yields one
    // identical image.
    EXPECT_EQ(unbase64(again.body["data"][0]["b64_json"]), png);
    Reply other = client.post("/v1/images/generations", imageBody("A teal kitchen with beige trim"));
    auto otherPic = decodePng(unbase64(other.body["data"][0]["b64_json"]));
    ASSERT_TRUE(otherPic);
    auto otherWall = otherPic->mean(20, 20, 60, 40);
    // For the teal prompt the sign flips: green must now lead red by more than 30.
    EXPECT_GT(otherWall.g, otherWall.r + 30) << "teal walls";
}

TEST(SimImagesTest, HonoursSizeControlsAndTheUrlFormat) {
    SimProcess sim;
    sim.start();
    SimClient client(sim);
    Json body = imageBody(kRedPrompt, "url");
    // The whole controls object is replaced, so only these two sizes are sent.
    body["quorvel_controls"] = {{"width", 320}, {"height", 240}};
    Reply r = client.post("/v1/images/generations", body);
    ASSERT_EQ(r.status, 200);
    ASSERT_TRUE(r.body["data"][0]["url"].is_string());
    std::string url = r.body["data"][0]["url"];
    // rfind with start 0 returning 0 is a prefix test: the URL must start with this process's own
    // loopback port and the media path.
    EXPECT_EQ(url.rfind("http://127.0.0.1:" + std::to_string(sim.port()) + "/v1/media/", 0), 0u) << url;
    Reply file = client.getUrl(url);
    ASSERT_EQ(file.status, 200);
    EXPECT_EQ(file.contentType, "image/png");
    auto pic = decodePng(file.raw);
    ASSERT_TRUE(pic);
    EXPECT_EQ(pic->width, 320);
    EXPECT_EQ(pic->height, 240);
    // Media answers ranges, which looping video players rely on.
    auto part = client.http().Get(url.substr(url.find("/v1/")).c_str(), {{"Range", "bytes=0-7"}});
    ASSERT_TRUE(part);
    // bytes=0-7 asks for the first eight bytes, so the 206 partial answer must be exactly the
    // eight-byte PNG signature. The path is cut from /v1/ on because the raw client is already
    // bound to the simulator's host and port.
    EXPECT_EQ(part->status, 206);
    EXPECT_EQ(part->body, std::string("\x89PNG\r\n\x1a\n", 8));
    // A mode that does not draw is refused.
    body["model"] = "quorvel/text";
    // The same body now names a text mode, and the image route answers 400 with a class mismatch
    // code.
    Reply wrong = client.post("/v1/images/generations", body);
    EXPECT_EQ(wrong.status, 400);
    EXPECT_EQ(wrong.body["error"]["code"], "class_endpoint_mismatch");
}

TEST(SimImagesTest, MediaUrlsAreKeptInTheStateFolderNotInMemory) {
    SimProcess sim;
    sim.start();
    Reply r = SimClient(sim).post("/v1/images/generations", imageBody(kRedPrompt, "url"));
    ASSERT_EQ(r.status, 200) << r.raw;
    const std::string url = r.body["data"][0]["url"];
    // The stored file name is the URL's last path segment.
    const std::string name = url.substr(url.rfind('/') + 1);
    EXPECT_TRUE(std::filesystem::exists(sim.stateDir() / "media" / name)) << name;
    // The same folder serves it again after a restart, on the new port.
    const std::filesystem::path folder = sim.stateDir();
    // The second process is pointed at the same folder through --state-dir and gets its own port,
    // so the file must come from disk.
    sim.stop();
    SimProcess again;
    again.start({"--state-dir", folder.string()});
    SimClient client(again);
    Reply file = client.get("/v1/media/" + name);
    ASSERT_EQ(file.status, 200);
    EXPECT_TRUE(decodePng(file.raw));
    // A name it never handed out is not a path into the folder.
    for (const std::string path : {"/v1/media/..%2Fplane.json", "/v1/media/plane.json", "/v1/media/lock"}) {
        // These cover an encoded parent step, a plain name and a bare name, and each answers 404,
        // so only names the route issued are served.
        EXPECT_EQ(client.get(path).status, 404) << path;
    }
}

TEST(SimImagesTest, StillsRideChatAsAMediaUrlWhichExpiresOnDemand) {
    SimProcess sim;
    sim.start({"--key", "kk"});
    SimClient client(sim, "kk");
    Json body = chatBody("quorvel/image", kRedPrompt);
    body.erase("response_format");
    Reply r = client.post("/v1/chat/completions", body);
    ASSERT_EQ(r.status, 200) << r.raw;
    // Chat carries the still as a content array: a text part echoing the prompt's title, then an
    // image_url part.
    const Json& parts = r.body["choices"][0]["message"]["content"];
    ASSERT_TRUE(parts.is_array());
    EXPECT_EQ(parts[0]["type"], "text");
    EXPECT_NE(parts[0]["text"].get<std::string>().find("The Sofa Incident"), std::string::npos);
    ASSERT_EQ(parts[1]["type"], "image_url");
    std::string url = parts[1]["image_url"]["url"];
    Reply file = client.getUrl(url);
    ASSERT_EQ(file.status, 200);
    EXPECT_TRUE(decodePng(file.raw));
    // Media needs the key too.
    SimClient keyless(sim);
    // The media URL is fetched without the key and must be refused with 401.
    EXPECT_EQ(keyless.getUrl(url).status, 401);

    // The expiredMedia fault turns the same URL into 410 artifact_expired. Clearing faults with an
    // empty object brings back 200, so the file is never deleted.
    sim.setFaults({{"expiredMedia", true}});
    Reply expired = client.getUrl(url);
    EXPECT_EQ(expired.status, 410);
    EXPECT_EQ(expired.body["error"]["code"], "artifact_expired");
    sim.setFaults(Json::object());
    EXPECT_EQ(client.getUrl(url).status, 200);
    EXPECT_EQ(client.get("/v1/media/0000000000000000.png").status, 404);

    // The image intent on a detecting mode draws as well.
    auto viaIntent = client.http().Post("/v1/chat/completions", {{"Authorization", "Bearer kk"}, {"quorvel-intent", "image"}},
                                        chatBody("quorvel/auto", kRedPrompt).dump(), "application/json");
    // The raw client is used to send the quorvel-intent header, so it has to carry its own Bearer
    // header. The second content part must still be an image.
    ASSERT_TRUE(viaIntent);
    EXPECT_EQ(Json::parse(viaIntent->body)["choices"][0]["message"]["content"][1]["type"], "image_url");
}

// Its ASSERT only leaves this helper, so a caller keeps running after a failed probe.
void expectPlayableClip(const std::string& bytes) {
    auto probe = probeClip(bytes);
    ASSERT_TRUE(probe);
    EXPECT_NE(probe->container.find("webm"), std::string::npos) << probe->container;
    EXPECT_EQ(probe->codec, "vp8");
    EXPECT_EQ(probe->width, 320);
    EXPECT_EQ(probe->height, 240);
    // 24 frames at 12 fps is two seconds.
    EXPECT_GE(probe->frames, 24) << "two seconds or more at 12 fps";
}

TEST(SimVideosTest, AClipIsQueuedPolledAndServedAsPlayableWebm) {
    SimProcess sim;
    // With one poll, the first GET on the id already turns queued into completed.
    sim.start({"--video-polls", "1"});
    SimClient client(sim);
    Reply created = client.post("/v1/videos", {{"model", "quorvel/video"}, {"prompt", kRedPrompt}});
    ASSERT_EQ(created.status, 200) << created.raw;
    std::string id = created.body["id"];
    EXPECT_EQ(created.body["status"], "queued");
    // Artifacts are only listed once the job has completed.
    EXPECT_FALSE(created.body.contains("artifacts"));
    Reply done = client.get("/v1/videos/" + id);
    ASSERT_EQ(done.status, 200);
    EXPECT_EQ(done.body["status"], "completed");
    const Json& artifact = done.body["artifacts"][0];
    EXPECT_EQ(artifact["kind"], "video");
    EXPECT_EQ(artifact["mime"], "video/webm");
    Reply file = client.getUrl(artifact["url"]);
    ASSERT_EQ(file.status, 200);
    EXPECT_EQ(file.contentType, "video/webm");
    expectPlayableClip(file.raw);

    // The same prompt films the same clip.
    Reply again = client.post("/v1/videos", {{"model", "quorvel/video"}, {"prompt", kRedPrompt}});
    // The same prompt gives byte-identical clips.
    Reply againDone = client.get("/v1/videos/" + again.body["id"].get<std::string>());
    EXPECT_EQ(client.getUrl(againDone.body["artifacts"][0]["url"]).raw, file.raw);
    EXPECT_EQ(client.get("/v1/videos/vid_nope").status, 404);
}

TEST(SimVideosTest, AnInitImageIsAnimatedAndPollCountsAndFailuresFollowTheFaults) {
    SimProcess sim;
    sim.start({"--video-polls", "0", "--video-artifact", "b64"});
    SimClient client(sim);
    Reply still = client.post("/v1/images/generations", imageBody(kRedPrompt));
    std::string dataUrl = "data:image/png;base64," + still.body["data"][0]["b64_json"].get<std::string>();
    Json body = {{"model", "quorvel/video"}, {"prompt", "slow push in"}, {"quorvel_controls", {{"init_image", dataUrl}}}};
    Reply created = client.post("/v1/videos", body);
    ASSERT_EQ(created.status, 200);
    // Zero polls: the creation answer already carries the clip.
    EXPECT_EQ(created.body["status"], "completed");
    std::string clip = unbase64(created.body["artifacts"][0]["b64_json"]);
    expectPlayableClip(clip);
    Reply plain = client.post("/v1/videos", {{"model", "quorvel/video"}, {"prompt", "slow push in"}});
    // The same prompt without the init image must give different bytes.
    EXPECT_NE(unbase64(plain.body["artifacts"][0]["b64_json"]), clip) << "the still changes the clip";

    // These faults make a job take two polls and then fail: the first poll shows in_progress, the
    // second shows failed with no artifacts. The body carries no model and is still accepted.
    sim.setFaults({{"videos", "fail"}, {"videoPolls", 2}});
    Reply failing = client.post("/v1/videos", {{"prompt", "doomed"}});
    std::string id = failing.body["id"];
    EXPECT_EQ(client.get("/v1/videos/" + id).body["status"], "in_progress");
    Reply failed = client.get("/v1/videos/" + id);
    EXPECT_EQ(failed.body["status"], "failed");
    EXPECT_FALSE(failed.body.contains("artifacts"));

    sim.setFaults({{"videos", "hang"}});
    Reply hanging = client.post("/v1/videos", {{"prompt", "forever"}});
    // A hanging job stays in_progress across all five polls.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(client.get("/v1/videos/" + hanging.body["id"].get<std::string>()).body["status"], "in_progress");
    // Clearing every fault, the poll-count fault included, lets the very next poll complete.
    sim.setFaults(Json::object());
    EXPECT_EQ(client.get("/v1/videos/" + hanging.body["id"].get<std::string>()).body["status"], "completed")
        << "a hang lifted lets the clip finish";
}

}  // namespace
}  // namespace reelwright::sim_test
