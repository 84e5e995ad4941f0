/*
 * Renders an episode plan segment by segment into a video written through EpisodeEncoder and a
 * WebVTT file, drawing every frame with cairo onto one canvas whose pixels the encoder reads
 * directly. Title and end cards are painted over the synthesized sting; a scene shows its clip,
 * else its still, else a placeholder, with a lower third on top. Only the current segment's media
 * is loaded, and cue times come from the running frame count, so captions fall on frame
 * boundaries. Both outputs go to ".part" files that are renamed only after every frame is encoded.
 */
#include "episode/render_episode.h"

#include <cairo.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

#include "episode/captions.h"
#include "episode/card_painter.h"
#include "episode/episode_encoder.h"
#include "episode/media_reader.h"
#include "episode/sting.h"
#include "platform/log.h"

namespace reelwright::episode {

namespace {

// Audio sample frames sent with each video frame; the integer division drops any remainder of
// SAMPLE_RATE over FRAME_RATE on every frame.
constexpr std::size_t kSamplesPerFrame = SAMPLE_RATE / FRAME_RATE;

struct SurfaceDeleter {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextDeleter {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
using Context = std::unique_ptr<cairo_t, ContextDeleter>;

// The surface draws straight into picture.pixels rather than into a copy, so the Picture must
// outlive it and its vector must not be resized while the surface exists.
Surface surfaceOver(Picture& picture) {
    Surface s(cairo_image_surface_create_for_data(picture.pixels.data(), CAIRO_FORMAT_ARGB32, picture.width,
                                                  picture.height, picture.stride));
    if (cairo_surface_status(s.get()) != CAIRO_STATUS_SUCCESS) throw std::runtime_error("The episode could not be drawn.");
    return s;
}

// Appends to the whole name, so "ep.mp4" becomes "ep.mp4.part".
std::filesystem::path partFile(const std::filesystem::path& file) { return file.string() + ".part"; }

// Uses the error_code overload, so cleanup inside the catch below never throws over the exception
// being rethrown.
void removeQuietly(const std::filesystem::path& file) {
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
}

// What a scene shows, read when its turn comes.
struct SceneMedia {
    // Kept only when the clip opened and declares a positive duration.
    std::unique_ptr<ClipReader> clip;
    Picture clipFrame;  // the clip's picture, under the lower third drawn fresh on each frame
    std::optional<Picture> still;
    // Declared after still, so it is destroyed first, while the pixels it points into still exist.
    Surface stillSurface;
};

// Tries the clip first, then the still, then nothing (the caller paints the placeholder); a failed
// read is logged, never thrown. A clip declaring no duration is dropped as if unreadable, and a
// callback that returns no bytes skips that medium without a log.
SceneMedia readScene(const Segment& segment, int width, int height) {
    SceneMedia media;
    if (segment.clip) {
        try {
            if (auto bytes = segment.clip()) {
                media.clip = std::make_unique<ClipReader>(std::move(*bytes), width, height);
                if (media.clip->duration() <= 0) media.clip.reset();
                else media.clipFrame = Picture(width, height);
            }
        } catch (const std::exception& e) {
            platform::logError(std::string("Episode: a clip could not be read, its still is shown: ") + e.what());
            media.clip.reset();
        }
    }
    if (!media.clip && segment.still) {
        try {
            if (auto bytes = segment.still()) {
                // A little larger than the frame, so the push-in stays sharp.
                media.still = decodeStill(std::move(*bytes), width * 6 / 5, height * 6 / 5);
                media.stillSurface = surfaceOver(*media.still);
            }
        } catch (const std::exception& e) {
            platform::logError(std::string("Episode: a still could not be read, the placeholder is shown: ") + e.what());
            media.still.reset();
        }
    }
    return media;
}

}  // namespace

// Rounds to the nearest frame but never goes below one, so a zero or tiny duration still yields a
// single frame.
long framesFor(double seconds) { return std::max(1L, std::lround(seconds * FRAME_RATE)); }

RenderResult renderEpisode(const EpisodePlan& plan, const std::filesystem::path& videoFile,
                           const std::filesystem::path& captionsFile, const ProgressListener& progress) {
    // Odd widths or heights are rejected, as are frames smaller than 64x48 or larger than
    // 1920x1440.
    if (plan.width < 64 || plan.height < 48 || plan.width > 1920 || plan.height > 1440 || plan.width % 2 ||
        plan.height % 2) {
        throw std::runtime_error("The episode's frame size is not supported.");
    }
    const auto videoPart = partFile(videoFile), captionsPart = partFile(captionsFile);
    RenderResult result;
    try {
        // Held in an optional so the encoder can be destroyed explicitly after finish() and before
        // its file is renamed.
        std::optional<EpisodeEncoder> encoder;
        encoder.emplace(videoPart, plan.container, plan.width, plan.height);
        std::ofstream captions(captionsPart, std::ios::binary | std::ios::trunc);
        if (!captions) throw std::runtime_error("The episode's captions file could not be written.");
        captions << WEBVTT_HEADER;

        // The one canvas every segment paints into; cr draws on it through canvasSurface.
        Picture canvas(plan.width, plan.height);
        Surface canvasSurface = surfaceOver(canvas);
        Context cr(cairo_create(canvasSurface.get()));
        // Interleaved stereo buffer holding one frame's audio, reused and overwritten on every
        // frame.
        std::vector<float> sound(kSamplesPerFrame * 2);
        // frameIndex runs across the whole episode and times the cues; sceneNumber counts only
        // scenes and is handed to paintStill.
        long frameIndex = 0;
        int sceneNumber = 0;

        for (std::size_t i = 0; i < plan.segments.size(); ++i) {
            const Segment& segment = plan.segments[i];
            SceneMedia media;
            long frames = framesFor(segment.seconds);
            if (segment.kind == Segment::Kind::Scene) {
                media = readScene(segment, plan.width, plan.height);
                // A clip sets the scene's length from its own duration, capped at
                // MAX_CLIP_SECONDS, in place of segment.seconds.
                if (media.clip) frames = framesFor(std::min(media.clip->duration(), MAX_CLIP_SECONDS));
                const auto lines = captionLines(segment.caption);
                if (!lines.empty()) {
                    // Cue bounds are frame counts over FRAME_RATE, so a cue covers exactly its
                    // scene's frames; cues are numbered from 1.
                    const double start = static_cast<double>(frameIndex) / FRAME_RATE;
                    const double end = static_cast<double>(frameIndex + frames) / FRAME_RATE;
                    captions << webvttCue(++result.cues, start, end, lines);
                    encoder->addCue(start, end, assDialogue(lines, plan.container == Container::WebM));
                }
            }
            const double total = static_cast<double>(frames) / FRAME_RATE;
            for (long f = 0; f < frames; ++f) {
                const double t = static_cast<double>(f) / FRAME_RATE;
                const CardClock clock{t, total};
                switch (segment.kind) {
                    case Segment::Kind::TitleCard:
                        paintTitleCard(cr.get(), plan.width, plan.height, segment.title, segment.tagline, clock);
                        // The sample offset restarts at zero for each card, so the sting plays
                        // from its start under every card and fades out by that card's end.
                        stingSamples(static_cast<std::size_t>(f) * kSamplesPerFrame, kSamplesPerFrame, total, sound.data());
                        break;
                    case Segment::Kind::EndCard:
                        paintEndCard(cr.get(), plan.width, plan.height, segment.starring, segment.title, clock);
                        stingSamples(static_cast<std::size_t>(f) * kSamplesPerFrame, kSamplesPerFrame, total, sound.data());
                        break;
                    case Segment::Kind::Scene:
                        if (media.clip) {
                            media.clip->pictureAt(t, media.clipFrame);
                            // The clip's pixels overwrite the canvas directly: flushing first
                            // leaves cairo no pending drawing, and marking dirty afterwards makes
                            // cairo reread the pixels. Both Pictures are plan.width x plan.height,
                            // so the copy fits.
                            cairo_surface_flush(canvasSurface.get());
                            std::copy(media.clipFrame.pixels.begin(), media.clipFrame.pixels.end(), canvas.pixels.begin());
                            cairo_surface_mark_dirty(canvasSurface.get());
                            media.clip->takeAudio(kSamplesPerFrame, sound.data());
                        } else {
                            if (media.stillSurface) {
                                paintStill(cr.get(), plan.width, plan.height, media.stillSurface.get(), clock, sceneNumber);
                            } else {
                                paintPlaceholder(cr.get(), plan.width, plan.height);
                            }
                            // The buffer still holds the previous frame's audio, so it is cleared
                            // here.
                            std::fill(sound.begin(), sound.end(), 0.0f);
                        }
                        paintLowerThird(cr.get(), plan.width, plan.height, segment.title, t);
                        break;
                }
                // Pending cairo drawing must reach the pixels before the encoder reads them.
                cairo_surface_flush(canvasSurface.get());
                encoder->addVideoFrame(canvas.pixels.data(), canvas.stride);
                encoder->addAudio(sound.data(), kSamplesPerFrame);
                ++frameIndex;
                // Progress gets the segment index and count, the fraction of this segment done and
                // the seconds rendered so far; a false answer cancels, and the catch below removes
                // the files.
                if (progress && !progress({i, plan.segments.size(), segment.title,
                                           static_cast<double>(f + 1) / static_cast<double>(frames),
                                           static_cast<double>(frameIndex) / FRAME_RATE})) {
                    throw RenderCancelled();
                }
            }
            if (segment.kind == Segment::Kind::Scene) ++sceneNumber;
        }
        encoder->finish();
        encoder.reset();
        // Stream errors are checked only after flushing, so a failed write anywhere in the
        // captions surfaces here.
        captions.flush();
        if (!captions) throw std::runtime_error("The episode's captions file could not be written.");
        captions.close();
        // Renames happen only once both files are complete, with the video first.
        std::filesystem::rename(videoPart, videoFile);
        std::filesystem::rename(captionsPart, captionsFile);
        result.seconds = static_cast<double>(frameIndex) / FRAME_RATE;
    } catch (...) {
        // On any failure or cancellation the part files and any files at the final paths are
        // removed, then the same exception continues.
        removeQuietly(videoPart);
        removeQuietly(captionsPart);
        removeQuietly(videoFile);
        removeQuietly(captionsFile);
        throw;
    }
    return result;
}

}  // namespace reelwright::episode
