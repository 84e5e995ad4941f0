// The renderer on real media: a drawn PNG still, a clip with sound made by ffmpeg, the
// placeholder; the file checked with Debian's ffprobe and ffmpeg.
#include "episode/render_episode.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <fstream>

#include "episode/cairo_caches.h"
#include "episode/captions.h"
#include "episode/media_probe.h"
#include "fakes/temp_dir.h"

namespace reelwright::episode {
namespace {

using reelwright::testing::TempDir;

// Paints a diagonal gradient over the whole surface and encodes it to PNG in memory, appending
// each chunk cairo writes to the string passed as closure.
std::string pngStill(int width, int height) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cr = cairo_create(s);
    cairo_pattern_t* gradient = cairo_pattern_create_linear(0, 0, width, height);
    cairo_pattern_add_color_stop_rgb(gradient, 0, 0.9, 0.4, 0.1);
    cairo_pattern_add_color_stop_rgb(gradient, 1, 0.1, 0.5, 0.9);
    cairo_set_source(cr, gradient);
    cairo_paint(cr);
    cairo_pattern_destroy(gradient);
    cairo_destroy(cr);
    std::string bytes;
    cairo_surface_write_to_png_stream(
        s,
        [](void* closure, const unsigned char* data, unsigned int length) {
            static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
            return CAIRO_STATUS_SUCCESS;
        },
        &bytes);
    cairo_surface_destroy(s);
    return bytes;
}

std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    // Reads the file whole; a missing file gives an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A 1.2 s clip with a 440 Hz tone, as a camera might send it.
std::string clipWithSound(const TempDir& dir) {
    const auto file = dir / "clip.mp4";
    auto r = reelwright::testing::runCommand(
        "ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25:duration=1.2 -f lavfi -i "
        "sine=frequency=440:duration=1.2 -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest " +
        reelwright::testing::quoted(file) + " 2>&1");
    // EXPECT rather than ASSERT, since ASSERT needs a void function; a failing ffmpeg shows its
    // output and the file read returns whatever exists.
    EXPECT_EQ(r.status, 0) << r.out;
    return readFile(file);
}

MediaSource bytesOf(std::string bytes) {
    // Each call of the source returns a fresh copy of the captured bytes.
    return [bytes] { return std::optional<std::string>(bytes); };
}

// Both card kinds share these texts, so the end card reports the same progress title as the title
// card.
Segment card(Segment::Kind kind, double seconds) {
    Segment s;
    s.kind = kind;
    s.title = "The Late Shift";
    s.tagline = "Nobody clocks out.";
    s.starring = {"Marge Pell", "Dov Ruiz"};
    s.seconds = seconds;
    return s;
}

Segment scene(const std::string& title, MediaSource still, MediaSource clip = {}) {
    Segment s;
    s.title = title;
    // The ampersand and angle brackets test caption escaping in both subtitle formats.
    s.caption = title + " happens, and everyone in the diner has an opinion about it & says so <loudly>.";
    s.still = std::move(still);
    s.clip = std::move(clip);
    s.seconds = 1.0;
    return s;
}

// The codec names ffprobe is expected to report for each container, and the output file extension.
struct Format {
    Container container;
    const char* video;
    const char* audio;
    const char* subtitle;
    const char* ext;
};
constexpr Format kFormats[] = {{Container::Mp4, "h264", "aac", "mov_text", ".mp4"},
                               {Container::WebM, "vp8", "opus", "webvtt", ".webm"}};

TEST(EpisodeRender, EveryPartIsInTheFileInBothFormats) {
    TempDir dir;
    const std::string still = pngStill(1024, 768);
    const std::string clip = clipWithSound(dir);
    const double clipSeconds = reelwright::testing::probedDuration(dir / "clip.mp4");
    // The clip must be longer than a scene's 1.0 s, so that its own length visibly replaces the
    // scene's.
    ASSERT_GT(clipSeconds, 1.0);
    for (const auto& format : kFormats) {
        SCOPED_TRACE(format.ext);
        EpisodePlan plan;
        plan.container = format.container;
        // Title card, a still only, a still with clip, a scene with no media, and end card.
        plan.segments = {card(Segment::Kind::TitleCard, 1.0), scene("Still", bytesOf(still)),
                         scene("Filmed", bytesOf(still), bytesOf(clip)), scene("Failed", {}),
                         card(Segment::Kind::EndCard, 1.0)};
        std::vector<std::string> titles;
        const auto video = dir / (std::string("episode") + format.ext), captions = dir / "episode.vtt";
        auto result = renderEpisode(plan, video, captions, [&](const RenderProgress& p) {
            // One entry per run of equal titles, so all frames of one part add a single title.
            if (titles.empty() || titles.back() != p.title) titles.push_back(p.title);
            return true;
        });
        EXPECT_EQ(titles, (std::vector<std::string>{"The Late Shift", "Still", "Filmed", "Failed", "The Late Shift"}));
        // The filmed scene lasts its clip rounded to whole frames; at 30 frames per second a 1.21
        // s clip becomes 36 frames, 1.2 s.
        const double expected = 1.0 + 1.0 + std::round(clipSeconds * FRAME_RATE) / FRAME_RATE + 1.0 + 1.0;
        EXPECT_NEAR(result.seconds, expected, 0.001);
        // Three cues, one for each scene, including the one without media; the cards have no
        // caption.
        EXPECT_EQ(result.cues, 3u);

        Json probed = reelwright::testing::probe(video);
        ASSERT_TRUE(probed.is_object());
        EXPECT_EQ(reelwright::testing::codecsOf(probed, "video"), std::vector<std::string>{format.video});
        EXPECT_EQ(reelwright::testing::codecsOf(probed, "audio"), std::vector<std::string>{format.audio});
        EXPECT_EQ(reelwright::testing::codecsOf(probed, "subtitle"), std::vector<std::string>{format.subtitle});
        for (const auto& s : probed["streams"]) {
            if (s["codec_type"] == "video") {
                // 640 x 480 is the size when the plan sets none, as the next test confirms by
                // setting 960 x 720.
                EXPECT_EQ(s["width"], 640);
                EXPECT_EQ(s["height"], 480);
            }
        }
        // Within two frames of the sum of the parts.
        EXPECT_NEAR(reelwright::testing::probedDuration(video), expected, 2.0 / FRAME_RATE);
        EXPECT_EQ(reelwright::testing::decodeErrors(video), "");
        const std::string track = reelwright::testing::subtitleTrackAsWebvtt(video);
        EXPECT_EQ(reelwright::testing::cueCount(track), 3u) << track;
        EXPECT_NE(track.find("Filmed happens"), std::string::npos) << track;

        const std::string vtt = readFile(captions);
        EXPECT_EQ(vtt.rfind("WEBVTT\n\n", 0), 0u);
        EXPECT_EQ(reelwright::testing::cueCount(vtt), 3u);
        // The still scene follows the one-second title card, so its cue runs from 1 to 2 s.
        EXPECT_NE(vtt.find("00:00:01.000 --> 00:00:02.000\nStill happens,"), std::string::npos) << vtt;
        // The caption is escaped for WebVTT and wrapped, with the line break before "<loudly>.".
        EXPECT_NE(vtt.find("has an opinion about it &amp; says so\n&lt;loudly&gt;.\n"), std::string::npos) << vtt;

        // The clip's own tone plays under its scene; the still's scene is silent; the sting sounds.
        EXPECT_GT(reelwright::testing::meanVolume(video, 2.2, 1.0), -40.0);
        EXPECT_LT(reelwright::testing::meanVolume(video, 1.1, 0.8), -80.0);
        EXPECT_GT(reelwright::testing::meanVolume(video, 0.1, 0.6), -50.0);

        // The failed scene shows the placeholder: the indigo frame around the dark screen.
        const std::string frame = reelwright::testing::frameAt(video, expected - 1.5);
        ASSERT_EQ(frame.size(), 640u * 480 * 3);
        // Rows of RGB bytes: pixel (16, 240) blue is byte (240 * 640 + 16) * 3 + 2 = 460850.
        const auto pixel = [&](int x, int y, int c) { return static_cast<unsigned char>(frame[(y * 640 + x) * 3 + c]); };
        // Near the left edge at mid height blue must exceed red and green by over 60; at (100,
        // 100) the three channels must sum under 90.
        EXPECT_GT(pixel(16, 240, 2), pixel(16, 240, 0) + 60);
        EXPECT_GT(pixel(16, 240, 2), pixel(16, 240, 1) + 60);
        EXPECT_LT(pixel(100, 100, 0) + pixel(100, 100, 1) + pixel(100, 100, 2), 90);
        // No side file ending in .part may remain after a finished render.
        EXPECT_FALSE(std::filesystem::exists(video.string() + ".part"));
    }
}

TEST(EpisodeRender, TheLargerSizeAndTheDefaultDurations) {
    TempDir dir;
    EpisodePlan plan;
    plan.width = 960;
    plan.height = 720;
    plan.segments = {card(Segment::Kind::TitleCard, TITLE_CARD_SECONDS), scene("Only", bytesOf(pngStill(800, 600)))};
    auto result = renderEpisode(plan, dir / "e.mp4", dir / "e.vtt", {});
    EXPECT_NEAR(result.seconds, TITLE_CARD_SECONDS + 1.0, 0.001);
    Json probed = reelwright::testing::probe(dir / "e.mp4");
    ASSERT_TRUE(probed.is_object());
    EXPECT_EQ(probed["streams"][0]["width"], 960);
    EXPECT_EQ(probed["streams"][0]["height"], 720);
}

TEST(EpisodeRender, CancelledOrFailedRendersLeaveNoFile) {
    TempDir dir;
    EpisodePlan plan;
    plan.segments = {card(Segment::Kind::TitleCard, 2.0), scene("Still", bytesOf(pngStill(640, 480)))};
    int frames = 0;
    // The callback returns false on its twentieth call, which must stop the render with
    // RenderCancelled after exactly 20 calls and leave the folder empty.
    EXPECT_THROW(renderEpisode(plan, dir / "e.mp4", dir / "e.vtt", [&](const RenderProgress&) { return ++frames < 20; }),
                 RenderCancelled);
    EXPECT_EQ(frames, 20);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

    // A folder that cannot take the file.
    EXPECT_THROW(renderEpisode(plan, dir / "missing" / "e.mp4", dir / "missing" / "e.vtt", {}), std::runtime_error);
    plan.width = 641;
    // A width of 641 must make the render throw too, and neither failure may leave a file behind.
    EXPECT_THROW(renderEpisode(plan, dir / "e.mp4", dir / "e.vtt", {}), std::runtime_error);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(EpisodeRender, MediaThatCannotBeReadFallBackAndNothingIsSkipped) {
    TempDir dir;
    const std::string still = pngStill(640, 480);
    // Keeps the PNG signature and the IHDR chunk's length and type; bytes 16 to 19 (width) and 20
    // to 23 (height) then get the same big-endian value.
    std::string hugePng = still.substr(0, 33);  // a header claiming 30000 x 30000 pixels
    hugePng[16] = hugePng[20] = 0;
    hugePng[17] = hugePng[21] = 0;
    hugePng[18] = hugePng[22] = static_cast<char>(0x75);
    hugePng[19] = hugePng[23] = 0x30;
    const std::string clip = clipWithSound(dir);
    struct Case {
        const char* name;
        MediaSource still;
        MediaSource clip;
    };
    const Case cases[] = {
        {"text as a clip", bytesOf(still), bytesOf("<html>not a clip</html>")},
        {"a still as a clip", bytesOf(still), bytesOf(still)},
        {"a cut-off clip", bytesOf(still), bytesOf(clip.substr(0, 600))},
        {"an empty clip", bytesOf(still), bytesOf("")},
        {"a clip that is gone", bytesOf(still), [] { return std::optional<std::string>(); }},
        {"text as a still", bytesOf("GIF89a but not really"), {}},
        {"a still claiming 30000 pixels a side", bytesOf(hugePng), {}},
        {"a still that is gone", [] { return std::optional<std::string>(); }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EpisodePlan plan;
        // A normal scene follows each odd one, so a fallback that broke the rest of the render
        // would show.
        plan.segments = {scene("Odd", c.still, c.clip), scene("Next", bytesOf(still))};
        auto result = renderEpisode(plan, dir / "e.webm", dir / "e.vtt", {});
        // Each scene is shown for its still's time, with its cue.
        EXPECT_NEAR(result.seconds, 2.0, 0.001);
        EXPECT_EQ(result.cues, 2u);
        EXPECT_EQ(reelwright::testing::decodeErrors(dir / "e.webm"), "");
    }
}

TEST(Captions, DescriptionsBecomeReadableLines) {
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    };
    // Fifty letters with no space cannot wrap at a word and are cut at 42.
    const std::string longWord(50, 'x');
    const Case cases[] = {
        {"", {}},
        {"  \n\t ", {}},
        {"Short line.", {"Short line."}},
        {"Marge finds the cash register singing show tunes at midnight again.",
         {"Marge finds the cash register singing show", "tunes at midnight again."}},
        {"a\nb\tc\x01" "d", {"a b c d"}},
        {longWord, {std::string(42, 'x'), std::string(8, 'x')}},
        {"caf\xC3\xA9 " + std::string(40, 'e'), {"caf\xC3\xA9", std::string(40, 'e')}},
    };
    for (const auto& c : cases) EXPECT_EQ(captionLines(c.text), c.lines) << c.text;

    // The text is cut to CAPTION_MAX_CHARS - 1 characters plus a three-byte UTF-8 ellipsis, and
    // the trailing " b" is lost.
    const auto longest = captionLines(std::string(2000, 'a') + " b");
    std::string joined;
    for (const auto& l : longest) joined += l;
    EXPECT_EQ(joined.size(), CAPTION_MAX_CHARS - 1 + 3);
    EXPECT_EQ(joined.substr(joined.size() - 3), "\xE2\x80\xA6");

    // 3723.4567 s is 1 h 2 min 3.4567 s, rounded to milliseconds as .457.
    EXPECT_EQ(webvttTime(3723.4567), "01:02:03.457");
    // The arrow and angle brackets inside cue text are escaped so they neither end the timing line
    // nor open a tag.
    EXPECT_EQ(webvttCue(2, 1, 2.5, {"a --> b", "<i>"}), "2\n00:00:01.000 --> 00:00:02.500\na --&gt; b\n&lt;i&gt;\n\n");
    // Override braces become parentheses, the backslash a slash, and lines are joined with \N.
    EXPECT_EQ(assDialogue({"one {\\b1}", "two"}, false), "0,0,Default,,0,0,0,,one (/b1)\\Ntwo");
}

}  // namespace
}  // namespace reelwright::episode
