/*
 * Writes one episode file through FFmpeg as frames arrive. The constructor opens the muxer and
 * then sets up the video, sound and subtitle encoders, each with its own stream, before writing
 * the header. After that the caller feeds picture frames, sound and cues in any mix and calls
 * finish once. Impl holds every FFmpeg object: drain moves each ready packet from an encoder to
 * the muxer, and pending holds sound until it makes a full encoder frame. Any FFmpeg failure
 * becomes a std::runtime_error through check.
 */
#include "episode/episode_encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "episode/captions.h"

namespace reelwright::episode {

namespace {

// Zero or positive return codes pass, so this can also wrap calls that return a byte count, as
// addCue does with the subtitle size. A negative code becomes an exception naming the step and
// carrying FFmpeg's own error text.
void check(int rc, const char* what) {
    if (rc >= 0) return;
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(rc, text, sizeof text);
    throw std::runtime_error(std::string("The episode could not be encoded (") + what + ": " + text + ").");
}

// The lookup is by name, so a build without that library throws here, before any file exists.
const AVCodec* encoder(const char* name) {
    const AVCodec* codec = avcodec_find_encoder_by_name(name);
    if (!codec) throw std::runtime_error(std::string("The episode cannot be encoded: FFmpeg has no ") + name + " encoder.");
    return codec;
}

// The encoder's sample format: interleaved float when it takes it, else planar float, else 16-bit.
AVSampleFormat sampleFormatFor(const AVCodec* codec) {
    AVSampleFormat best = AV_SAMPLE_FMT_NONE;
    // A null list skips the loop and ends in the throw. FLTP replaces any earlier pick, while S16
    // is kept only if nothing came before it. For example, {S16, FLTP} gives FLTP, {S16} gives
    // S16, and FLT anywhere in the list is returned at once.
    for (const AVSampleFormat* f = codec->sample_fmts; f && *f != AV_SAMPLE_FMT_NONE; ++f) {
        if (*f == AV_SAMPLE_FMT_FLT) return *f;
        if (*f == AV_SAMPLE_FMT_FLTP || (*f == AV_SAMPLE_FMT_S16 && best == AV_SAMPLE_FMT_NONE)) best = *f;
    }
    if (best == AV_SAMPLE_FMT_NONE) throw std::runtime_error("The episode's sound encoder takes no known sample format.");
    return best;
}

}  // namespace

// If EpisodeEncoder's constructor throws partway, impl_ is still destroyed, so the destructor
// below runs on a partly built set. The FFmpeg free calls it uses accept null.
struct EpisodeEncoder::Impl {
    AVFormatContext* fmt = nullptr;
    AVCodecContext* video = nullptr;
    AVCodecContext* audio = nullptr;
    AVCodecContext* text = nullptr;
    AVStream* videoStream = nullptr;
    AVStream* audioStream = nullptr;
    AVStream* textStream = nullptr;
    SwsContext* sws = nullptr;
    AVFrame* frame = nullptr;
    AVFrame* soundFrame = nullptr;
    AVPacket* pkt = nullptr;
    // videoPts counts frames in 1/FRAME_RATE units and audioPts counts stereo sample frames in
    // 1/SAMPLE_RATE units, so each value is also that stream's running position.
    std::int64_t videoPts = 0, audioPts = 0;
    std::vector<float> pending;  // interleaved stereo not yet a full encoder frame
    bool headerWritten = false;
    bool finished = false;

    ~Impl() {
        avcodec_free_context(&video);
        avcodec_free_context(&audio);
        avcodec_free_context(&text);
        sws_freeContext(sws);
        av_frame_free(&frame);
        av_frame_free(&soundFrame);
        av_packet_free(&pkt);
        if (fmt) {
            // finish closes pb with avio_closep, which nulls it, so this only closes a file whose
            // render did not finish.
            if (fmt->pb) avio_closep(&fmt->pb);
            avformat_free_context(fmt);
        }
    }

    // Must run after avcodec_open2, so the copied parameters include any global header the encoder
    // produced. The time base set here can be changed by avformat_write_header, which is why drain
    // rescales to the stream's time base.
    AVStream* addStream(AVCodecContext* ctx) {
        AVStream* s = avformat_new_stream(fmt, nullptr);
        if (!s) throw std::runtime_error("out of memory");
        check(avcodec_parameters_from_context(s->codecpar, ctx), "stream parameters");
        s->time_base = ctx->time_base;
        return s;
    }

    AVCodecContext* newContext(const AVCodec* codec) {
        AVCodecContext* ctx = avcodec_alloc_context3(codec);
        if (!ctx) throw std::runtime_error("out of memory");
        // This must be set before avcodec_open2. It makes the encoder put its setup data in
        // extradata rather than in the packets, as MP4 requires.
        if (fmt->oformat->flags & AVFMT_GLOBALHEADER) ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        return ctx;
    }

    // Takes packets until the encoder needs more input (EAGAIN) or has been flushed (EOF). Each
    // packet is moved from the encoder's time base to the stream's before writing.
    void drain(AVCodecContext* ctx, AVStream* stream) {
        for (;;) {
            int rc = avcodec_receive_packet(ctx, pkt);
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return;
            check(rc, "encode");
            av_packet_rescale_ts(pkt, ctx->time_base, stream->time_base);
            pkt->stream_index = stream->index;
            check(av_interleaved_write_frame(fmt, pkt), "write");
        }
    }

    // Takes the first `frames` stereo frames from pending, converts them to the encoder's sample
    // format, stamps them and sends them. pending must hold at least frames*2 floats, and frames
    // must not exceed the nb_samples the buffer was allocated with.
    void sendSound(std::size_t frames) {
        soundFrame->nb_samples = static_cast<int>(frames);
        // The encoder may still hold a reference to the last buffer sent. This call gives the
        // frame its own buffer before it is overwritten.
        check(av_frame_make_writable(soundFrame), "sound frame");
        const float* in = pending.data();
        switch (audio->sample_fmt) {
            case AV_SAMPLE_FMT_FLT:
                std::memcpy(soundFrame->data[0], in, frames * 2 * sizeof(float));
                break;
            case AV_SAMPLE_FMT_FLTP:
                for (std::size_t i = 0; i < frames; ++i) {
                    // Planar float splits the interleaved pairs: even indices go to the left
                    // plane, odd indices to the right.
                    reinterpret_cast<float*>(soundFrame->data[0])[i] = in[2 * i];
                    reinterpret_cast<float*>(soundFrame->data[1])[i] = in[2 * i + 1];
                }
                break;
            default:
                // For 16-bit, samples are clamped and then scaled. For example, 0.5 becomes
                // lround(16383.5) = 16384, and 1.5 is clamped to 1.0 and becomes 32767.
                for (std::size_t i = 0; i < frames * 2; ++i) {
                    reinterpret_cast<std::int16_t*>(soundFrame->data[0])[i] =
                        static_cast<std::int16_t>(std::lround(std::clamp(in[i], -1.0f, 1.0f) * 32767));
                }
        }
        soundFrame->pts = audioPts;
        // A 1024-frame chunk moves the sound clock on by 1024 ticks of 1/48000 s, about 21.3 ms.
        audioPts += static_cast<std::int64_t>(frames);
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(frames * 2));
        check(avcodec_send_frame(audio, soundFrame), "send sound");
        drain(audio, audioStream);
    }
};

EpisodeEncoder::EpisodeEncoder(const std::filesystem::path& file, Container container, int width, int height)
    : impl_(std::make_unique<Impl>()) {
    auto& d = *impl_;
    // The encoders' statistics would fill the studio's log at every render; errors still show.
    static std::once_flag quiet;
    // The log level applies to the whole process. The once_flag sets it only once, even when
    // several encoders start together.
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_ERROR); });
    const bool mp4 = container == Container::Mp4;
    check(avformat_alloc_output_context2(&d.fmt, nullptr, mp4 ? "mp4" : "webm", file.c_str()), "open muxer");

    d.video = d.newContext(encoder(mp4 ? "libx264" : "libvpx"));
    d.video->width = width;
    d.video->height = height;
    d.video->time_base = AVRational{1, FRAME_RATE};
    d.video->framerate = AVRational{FRAME_RATE, 1};
    d.video->pix_fmt = AV_PIX_FMT_YUV420P;
    // Puts a keyframe every two seconds, which is 50 frames at 25 fps.
    d.video->gop_size = 2 * FRAME_RATE;
    if (mp4) {
        av_opt_set(d.video->priv_data, "preset", "veryfast", 0);
        av_opt_set(d.video->priv_data, "crf", "23", 0);
    } else {
        // VP8 gets a bit rate of five bits per pixel per second. For example, 640x480 gives
        // 1,536,000 bit/s.
        d.video->bit_rate = static_cast<std::int64_t>(width) * height * 5;
        av_opt_set(d.video->priv_data, "deadline", "realtime", 0);
        av_opt_set_int(d.video->priv_data, "cpu-used", 6, 0);
    }
    check(avcodec_open2(d.video, d.video->codec, nullptr), "open video encoder");
    d.videoStream = d.addStream(d.video);

    const AVCodec* soundCodec = encoder(mp4 ? "aac" : "libopus");
    d.audio = d.newContext(soundCodec);
    d.audio->sample_rate = SAMPLE_RATE;
    // The sample format must be chosen before the encoder is opened. sendSound and the sound frame
    // both follow it.
    d.audio->sample_fmt = sampleFormatFor(soundCodec);
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    check(av_channel_layout_copy(&d.audio->ch_layout, &stereo), "channel layout");
    d.audio->bit_rate = 128000;
    // With this time base, a sound pts is simply a sample count.
    d.audio->time_base = AVRational{1, SAMPLE_RATE};
    check(avcodec_open2(d.audio, soundCodec, nullptr), "open sound encoder");
    d.audioStream = d.addStream(d.audio);

    const AVCodec* textCodec = avcodec_find_encoder(mp4 ? AV_CODEC_ID_MOV_TEXT : AV_CODEC_ID_WEBVTT);
    if (!textCodec) throw std::runtime_error("The episode cannot be encoded: FFmpeg has no subtitle encoder.");
    d.text = d.newContext(textCodec);
    // A millisecond time base, which matches the millisecond timings addCue produces.
    d.text->time_base = AVRational{1, 1000};
    d.text->width = width;
    d.text->height = height;
    const std::string header = assHeader(width, height);
    // FFmpeg frees subtitle_header with the context, so it must come from av_mallocz. The extra
    // zeroed byte terminates the text.
    d.text->subtitle_header = static_cast<std::uint8_t*>(av_mallocz(header.size() + 1));
    if (!d.text->subtitle_header) throw std::runtime_error("out of memory");
    std::memcpy(d.text->subtitle_header, header.data(), header.size());
    d.text->subtitle_header_size = static_cast<int>(header.size());
    check(avcodec_open2(d.text, textCodec, nullptr), "open subtitle encoder");
    d.textStream = d.addStream(d.text);
    av_dict_set(&d.textStream->metadata, "language", "eng", 0);

    d.frame = av_frame_alloc();
    d.soundFrame = av_frame_alloc();
    d.pkt = av_packet_alloc();
    if (!d.frame || !d.soundFrame || !d.pkt) throw std::runtime_error("out of memory");
    d.frame->format = AV_PIX_FMT_YUV420P;
    d.frame->width = width;
    d.frame->height = height;
    check(av_frame_get_buffer(d.frame, 0), "frame buffer");
    d.soundFrame->format = d.audio->sample_fmt;
    d.soundFrame->sample_rate = SAMPLE_RATE;
    check(av_channel_layout_copy(&d.soundFrame->ch_layout, &stereo), "channel layout");
    // A frame_size of 0 means the encoder takes any length, and 1024 is then used as the chunk
    // size. addAudio sends sound in chunks of this size.
    d.soundFrame->nb_samples = d.audio->frame_size > 0 ? d.audio->frame_size : 1024;
    check(av_frame_get_buffer(d.soundFrame, 0), "sound buffer");
    // Reads the input as BGRA bytes, which is how cairo's ARGB32 lies in memory on little-endian
    // machines. It converts to 4:2:0 at the same size.
    d.sws = sws_getContext(width, height, AV_PIX_FMT_BGRA, width, height, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr,
                           nullptr, nullptr);
    if (!d.sws) throw std::runtime_error("The episode could not be encoded (colour conversion).");

    // The file is opened only after every encoder has started, so a missing encoder throws before
    // anything is written to disk.
    check(avio_open(&d.fmt->pb, file.c_str(), AVIO_FLAG_WRITE), "open file");
    AVDictionary* options = nullptr;
    // The index first, so a player can start before the whole file has arrived.
    if (mp4) av_dict_set(&options, "movflags", "+faststart", 0);
    // avformat_write_header consumes the options it recognises, so the dictionary is freed after
    // it in either case.
    const int rc = avformat_write_header(d.fmt, &options);
    av_dict_free(&options);
    check(rc, "write header");
    d.headerWritten = true;
}

EpisodeEncoder::~EpisodeEncoder() = default;

// Each call is one frame lasting 1/FRAME_RATE, so the number of calls sets the video's length: 25
// calls make one second. pixels must cover height rows, each stride bytes apart.
void EpisodeEncoder::addVideoFrame(const unsigned char* pixels, int stride) {
    auto& d = *impl_;
    check(av_frame_make_writable(d.frame), "video frame");
    // Packed BGRA has a single plane, so only the first pointer and stride are used.
    const std::uint8_t* planes[4] = {pixels};
    const int strides[4] = {stride};
    sws_scale(d.sws, planes, strides, 0, d.video->height, d.frame->data, d.frame->linesize);
    d.frame->pts = d.videoPts++;
    check(avcodec_send_frame(d.video, d.frame), "send video");
    d.drain(d.video, d.videoStream);
}

void EpisodeEncoder::addAudio(const float* samples, std::size_t frames) {
    auto& d = *impl_;
    // frames counts stereo pairs, so frames*2 floats are copied.
    d.pending.insert(d.pending.end(), samples, samples + frames * 2);
    const auto size = static_cast<std::size_t>(d.soundFrame->nb_samples);
    while (d.pending.size() >= size * 2) d.sendSound(size);
}

// Encodes one ASS event at once and writes it straight to the muxer. The cue is timed in
// milliseconds from start and end, which are given in seconds.
void EpisodeEncoder::addCue(double start, double end, const std::string& assText) {
    auto& d = *impl_;
    const auto startMs = static_cast<std::int64_t>(std::llround(start * 1000));
    const auto endMs = static_cast<std::int64_t>(std::llround(end * 1000));
    AVSubtitleRect rect{};
    rect.type = SUBTITLE_ASS;
    std::vector<char> event(assText.begin(), assText.end());
    event.push_back('\0');
    rect.ass = event.data();
    AVSubtitleRect* rects[1] = {&rect};
    AVSubtitle sub{};
    sub.num_rects = 1;
    sub.rects = rects;
    sub.start_display_time = 0;
    // The display time is relative to pts. For example, a cue from 1.2 s to 3.45 s lasts 2250 ms.
    sub.end_display_time = static_cast<std::uint32_t>(endMs - startMs);
    // AVSubtitle.pts is in AV_TIME_BASE units, which are microseconds. For example, 1200 ms
    // becomes 1,200,000.
    sub.pts = av_rescale_q(startMs, AVRational{1, 1000}, AV_TIME_BASE_Q);
    // An event whose encoding does not fit in 64 KiB makes the encoder return a negative code, and
    // check then throws.
    std::vector<std::uint8_t> buffer(64 * 1024);
    const int size = avcodec_encode_subtitle(d.text, buffer.data(), static_cast<int>(buffer.size()), &sub);
    check(size, "encode subtitle");
    check(av_new_packet(d.pkt, size), "subtitle packet");
    std::memcpy(d.pkt->data, buffer.data(), static_cast<std::size_t>(size));
    // The packet is stamped in milliseconds and then rescaled, because the muxer may have chosen
    // another time base for the stream.
    d.pkt->pts = d.pkt->dts = startMs;
    d.pkt->duration = endMs - startMs;
    av_packet_rescale_ts(d.pkt, AVRational{1, 1000}, d.textStream->time_base);
    d.pkt->stream_index = d.textStream->index;
    // av_interleaved_write_frame takes over the packet's data and resets it, so pkt can be reused
    // by drain.
    check(av_interleaved_write_frame(d.fmt, d.pkt), "write subtitle");
}

// Call this once, after the last frame. It sends the sound still pending, flushes both encoders,
// writes the trailer and closes the file. Cues need no flush because each one is encoded as soon
// as it is added.
void EpisodeEncoder::finish() {
    auto& d = *impl_;
    if (!d.pending.empty()) {
        // A short last frame where the encoder allows it; else padded with silence.
        const std::size_t left = d.pending.size() / 2;
        // For example, with 300 frames left and 1024-sample chunks: an encoder that cannot take a
        // short frame gets pending padded to 2048 floats and sendSound(1024), which adds 724
        // silent frames. An encoder that can take one gets sendSound(300).
        if (!(d.audio->codec->capabilities & (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE))) {
            d.pending.resize(static_cast<std::size_t>(d.soundFrame->nb_samples) * 2, 0.0f);
        }
        d.sendSound(std::max(left, d.pending.size() / 2));
    }
    check(avcodec_send_frame(d.video, nullptr), "flush video");
    d.drain(d.video, d.videoStream);
    check(avcodec_send_frame(d.audio, nullptr), "flush sound");
    d.drain(d.audio, d.audioStream);
    // For MP4 with faststart, the muxer moves the index to the front of the file here.
    check(av_write_trailer(d.fmt), "write trailer");
    d.finished = true;
    // This nulls pb, so the destructor does not close the file a second time.
    check(avio_closep(&d.fmt->pb), "close file");
}

}  // namespace reelwright::episode
