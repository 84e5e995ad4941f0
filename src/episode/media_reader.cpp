/*
 * Decodes stills and clips held in memory through FFmpeg, limited to the listed demuxers and
 * decoders. MemoryInput feeds a byte string to libavformat through read and seek callbacks.
 * openDecoder opens a stream's decoder after checking its codec against the list and its picture
 * size against the bounds. decodeStill takes the first decodable picture and scales it to cover a
 * given size. ClipReader decodes as it goes: pictureAt and takeAudio both call pump, which reads
 * one packet and queues decoded pictures or stereo float samples, so the two calls share one read
 * position.
 */
#include "episode/media_reader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <stdexcept>

#include "episode/episode_plan.h"

namespace reelwright::episode {

namespace {

// The demuxers and decoders a stored still or clip may need; nothing else is probed or opened.
constexpr const char* kFormats = "png_pipe,jpeg_pipe,webp_pipe,gif,bmp_pipe,mov,matroska";
// Besides the codec whitelist, openDecoder matches each decoder's name against this list again.
constexpr const char* kCodecs =
    "png,mjpeg,webp,gif,bmp,h264,hevc,vp8,vp9,libvpx,libvpx-vp9,libdav1d,av1,mpeg4,aac,opus,libopus,vorbis,"
    "mp3float,mp3,pcm_s16le,flac";

// The memory a picture of this size needs is checked before any decoder allocates it.
void checkSize(int width, int height) {
    // Each side must be between 1 and MAX_SOURCE_SIDE, so zero, negative and oversized pictures
    // are all rejected.
    if (width <= 0 || height <= 0 || width > MAX_SOURCE_SIDE || height > MAX_SOURCE_SIDE) {
        throw std::runtime_error("the picture's size is out of bounds");
    }
}

// io's callbacks get `this` as their opaque pointer, so the object must stay where it is. Copying
// is deleted, and no move is declared.
struct MemoryInput {
    std::string bytes;
    std::int64_t pos = 0;
    AVIOContext* io = nullptr;
    AVFormatContext* fmt = nullptr;

    explicit MemoryInput(std::string data) : bytes(std::move(data)) {
        constexpr int kBuffer = 64 * 1024;
        // The write flag is 0 and there is no write callback. The seek callback lets demuxers such
        // as mov jump to an index elsewhere in the bytes.
        io = avio_alloc_context(static_cast<unsigned char*>(av_malloc(kBuffer)), kBuffer, 0, this, &read, nullptr, &seek);
        fmt = avformat_alloc_context();
        if (!io || !fmt) throw std::runtime_error("out of memory");
        fmt->pb = io;
        // With CUSTOM_IO set, avformat_close_input leaves pb alone, so release frees io itself.
        fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
        // The whitelists limit what probing may choose. They are copied with av_strdup because
        // FFmpeg frees them with the context.
        fmt->format_whitelist = av_strdup(kFormats);
        fmt->codec_whitelist = av_strdup(kCodecs);
        if (avformat_open_input(&fmt, nullptr, nullptr, nullptr) < 0) {
            fmt = nullptr;  // freed by FFmpeg
            release();
            throw std::runtime_error("the medium is not a readable picture or clip");
        }
        // Fills each stream's codecpar, including the picture size that openDecoder checks.
        if (avformat_find_stream_info(fmt, nullptr) < 0) {
            release();
            throw std::runtime_error("the medium cannot be read");
        }
    }
    ~MemoryInput() { release(); }
    // release can run twice, because avformat_close_input and avio_context_free both null their
    // pointers.
    void release() {
        if (fmt) avformat_close_input(&fmt);
        if (io) {
            // The buffer is freed on its own through io->buffer because FFmpeg may have replaced
            // the one allocated above.
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
    }
    MemoryInput(const MemoryInput&) = delete;
    MemoryInput& operator=(const MemoryInput&) = delete;

    // Copies up to size bytes from pos and reports AVERROR_EOF at the end rather than 0. For
    // example, with 100 bytes, pos 90 and size 64, it returns 10.
    static int read(void* opaque, std::uint8_t* buffer, int size) {
        auto* in = static_cast<MemoryInput*>(opaque);
        const auto left = static_cast<std::int64_t>(in->bytes.size()) - in->pos;
        if (left <= 0) return AVERROR_EOF;
        const int n = static_cast<int>(std::min<std::int64_t>(left, size));
        std::memcpy(buffer, in->bytes.data() + in->pos, static_cast<std::size_t>(n));
        in->pos += n;
        return n;
    }
    static std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
        auto* in = static_cast<MemoryInput*>(opaque);
        const auto size = static_cast<std::int64_t>(in->bytes.size());
        // AVSEEK_FORCE is removed before the checks. AVSEEK_SIZE asks for the length without
        // moving.
        whence &= ~AVSEEK_FORCE;
        if (whence == AVSEEK_SIZE) return size;
        // Any other whence counts from the end: with 100 bytes, SEEK_END -10 moves to 90. A target
        // equal to the size, the very end, is allowed.
        std::int64_t target = whence == SEEK_SET ? offset : whence == SEEK_CUR ? in->pos + offset : size + offset;
        if (target < 0 || target > size) return AVERROR(EINVAL);
        in->pos = target;
        return target;
    }
};

// The caller owns the returned context. The codec is checked by name before anything is allocated,
// and pictures by size as well.
AVCodecContext* openDecoder(AVFormatContext* fmt, int index) {
    const AVCodecParameters* par = fmt->streams[index]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (!codec || !av_match_list(codec->name, kCodecs, ',')) throw std::runtime_error("the medium's codec is not supported");
    if (par->codec_type == AVMEDIA_TYPE_VIDEO) checkSize(par->width, par->height);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    if (!ctx) throw std::runtime_error("out of memory");
    // Decodes on the calling thread only.
    ctx->thread_count = 1;
    if (avcodec_parameters_to_context(ctx, par) < 0 || avcodec_open2(ctx, codec, nullptr) < 0) {
        avcodec_free_context(&ctx);
        throw std::runtime_error("the medium's decoder could not start");
    }
    return ctx;
}

struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
FramePtr newFrame() {
    FramePtr f(av_frame_alloc());
    if (!f) throw std::runtime_error("out of memory");
    return f;
}

// Scales src into dst's rectangle x, y, w, h.
void scaleInto(SwsContext*& sws, const AVFrame& src, Picture& dst, int x, int y, int w, int h) {
    // The size is checked again because a decoded frame can differ from its stream's parameters.
    // sws_getCachedContext reuses the caller's context or replaces it when the sizes or format
    // change.
    checkSize(src.width, src.height);
    sws = sws_getCachedContext(sws, src.width, src.height, static_cast<AVPixelFormat>(src.format), w, h, AV_PIX_FMT_BGRA,
                               SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!sws) throw std::runtime_error("the picture cannot be converted");
    // Points at pixel (x, y), which is y*stride + x*4 bytes in. dst must have room for the w by h
    // rectangle there.
    std::uint8_t* planes[4] = {dst.pixels.data() + static_cast<std::size_t>(y) * dst.stride + static_cast<std::size_t>(x) * 4};
    int strides[4] = {dst.stride};
    sws_scale(sws, src.data, src.linesize, 0, src.height, planes, strides);
}

}  // namespace

// stride is w*4 bytes, and every alpha byte is set to 255, so a new picture is opaque black.
Picture::Picture(int w, int h) : width(w), height(h), stride(w * 4), pixels(static_cast<std::size_t>(w) * h * 4, 0) {
    for (std::size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 255;
}

// Sends packets of the picture stream until one picture comes out, then scales it so it covers
// coverWidth by coverHeight.
Picture decodeStill(std::string bytes, int coverWidth, int coverHeight) {
    MemoryInput in(std::move(bytes));
    const int index = av_find_best_stream(in.fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) throw std::runtime_error("the still holds no picture");
    AVCodecContext* dec = openDecoder(in.fmt, index);
    SwsContext* sws = nullptr;
    AVPacket* pkt = av_packet_alloc();
    auto frame = newFrame();
    bool got = false;
    while (!got && av_read_frame(in.fmt, pkt) >= 0) {
        // One receive follows each send. Packets of other streams are skipped.
        if (pkt->stream_index == index && avcodec_send_packet(dec, pkt) >= 0) got = avcodec_receive_frame(dec, frame.get()) >= 0;
        av_packet_unref(pkt);
    }
    // A decoder that holds its picture until the input ends releases it after the null packet.
    if (!got && avcodec_send_packet(dec, nullptr) >= 0) got = avcodec_receive_frame(dec, frame.get()) >= 0;
    av_packet_free(&pkt);
    avcodec_free_context(&dec);
    if (!got) throw std::runtime_error("the still could not be decoded");
    // The larger ratio covers the whole area. For example, a 1000x500 still into 640x480 has
    // ratios 0.64 and 0.96, gives 960x480, and overflows only in width. ceil keeps rounding from
    // leaving a gap.
    const double scale = std::max(static_cast<double>(coverWidth) / frame->width, static_cast<double>(coverHeight) / frame->height);
    const int w = std::max(1, static_cast<int>(std::ceil(frame->width * scale)));
    const int h = std::max(1, static_cast<int>(std::ceil(frame->height * scale)));
    Picture picture(w, h);
    // The decoder and packet are already freed and the frame is freed by its FramePtr, so only sws
    // needs freeing when scaling throws.
    try {
        scaleInto(sws, *frame, picture, 0, 0, w, h);
    } catch (...) {
        sws_freeContext(sws);
        throw;
    }
    sws_freeContext(sws);
    return picture;
}

// pictures holds decoded frames in decode order, with the front one current. drawn remembers the
// frame last scaled, so pictureAt does not scale the same picture twice.
struct ClipReader::Impl {
    MemoryInput in;
    int width, height;
    int videoIndex = -1, audioIndex = -1;
    AVCodecContext* video = nullptr;
    AVCodecContext* audio = nullptr;
    SwsContext* sws = nullptr;
    SwrContext* swr = nullptr;
    AVPacket* pkt = nullptr;
    std::deque<FramePtr> pictures;  // decoded, the front one showing
    const AVFrame* drawn = nullptr;
    std::deque<float> samples;      // interleaved stereo, not yet taken
    bool ended = false;
    // The container's start time in seconds, which timeOf subtracts so the clip's times count from
    // its start.
    double start = 0;

    // When open throws, ~Impl does not run, so release frees what open made. The member in is
    // already built, and its destructor still runs.
    Impl(std::string bytes, int w, int h) : in(std::move(bytes)), width(w), height(h) {
        try {
            open();
        } catch (...) {
            release();
            throw;
        }
    }
    ~Impl() { release(); }

    void open() {
        videoIndex = av_find_best_stream(in.fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (videoIndex < 0) throw std::runtime_error("the clip holds no picture");
        pkt = av_packet_alloc();
        video = openDecoder(in.fmt, videoIndex);
        if (in.fmt->start_time != AV_NOPTS_VALUE) start = static_cast<double>(in.fmt->start_time) / AV_TIME_BASE;
        // Asks for the sound stream related to the chosen picture stream.
        audioIndex = av_find_best_stream(in.fmt, AVMEDIA_TYPE_AUDIO, -1, videoIndex, nullptr, 0);
        if (audioIndex >= 0) {
            try {
                audio = openDecoder(in.fmt, audioIndex);
                AVChannelLayout inLayout;
                // An unspecified layout is replaced by the default layout for its channel count,
                // with at least one channel. For example, an unspecified 2-channel stream is
                // treated as stereo.
                if (audio->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || audio->ch_layout.nb_channels <= 0) {
                    av_channel_layout_default(&inLayout, std::max(1, audio->ch_layout.nb_channels));
                } else {
                    av_channel_layout_copy(&inLayout, &audio->ch_layout);
                }
                AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
                // Converts any input layout, format and rate to interleaved float stereo at
                // SAMPLE_RATE, the form takeAudio hands out.
                const int rc = swr_alloc_set_opts2(&swr, &stereo, AV_SAMPLE_FMT_FLT, SAMPLE_RATE, &inLayout,
                                                   audio->sample_fmt, audio->sample_rate, 0, nullptr);
                av_channel_layout_uninit(&inLayout);
                if (rc < 0 || swr_init(swr) < 0) throw std::runtime_error("the clip's sound cannot be converted");
            } catch (const std::exception&) {
                // A clip whose sound cannot be read still plays its picture, in silence.
                avcodec_free_context(&audio);
                swr_free(&swr);
                audioIndex = -1;
            }
        }
    }
    void release() {
        pictures.clear();
        avcodec_free_context(&video);
        avcodec_free_context(&audio);
        sws_freeContext(sws);
        sws = nullptr;
        swr_free(&swr);
        av_packet_free(&pkt);
    }

    double timeOf(const AVFrame& f) const {
        const std::int64_t ts = f.best_effort_timestamp != AV_NOPTS_VALUE ? f.best_effort_timestamp : f.pts;
        if (ts == AV_NOPTS_VALUE) return 0;
        // For example, ts 3600 in a 1/90000 time base with start 0 gives 0.04 s.
        return static_cast<double>(ts) * av_q2d(in.fmt->streams[videoIndex]->time_base) - start;
    }

    // Takes a fresh frame for each picture, because the queue keeps every one it receives.
    void drainVideo() {
        for (;;) {
            auto f = newFrame();
            if (avcodec_receive_frame(video, f.get()) < 0) return;
            pictures.push_back(std::move(f));
        }
    }
    // A single frame is reused and unreferenced after each conversion, since the samples are
    // copied out.
    void drainAudio() {
        if (!audio) return;
        auto f = newFrame();
        while (avcodec_receive_frame(audio, f.get()) >= 0) {
            // swr_get_out_samples allows for samples the converter still holds. Only the n frames
            // actually produced, n*2 floats, are kept.
            const int room = swr_get_out_samples(swr, f->nb_samples);
            if (room > 0) {
                std::vector<float> out(static_cast<std::size_t>(room) * 2);
                auto* outPtr = reinterpret_cast<std::uint8_t*>(out.data());
                const int n = swr_convert(swr, &outPtr, room, const_cast<const std::uint8_t**>(f->extended_data), f->nb_samples);
                if (n > 0) samples.insert(samples.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n) * 2);
            }
            av_frame_unref(f.get());
        }
    }

    // Reads one packet into its decoder; false once the clip has ended.
    bool pump() {
        // The flush runs only once. After the end, each call returns false without reading.
        if (ended) return false;
        if (av_read_frame(in.fmt, pkt) < 0) {
            ended = true;
            avcodec_send_packet(video, nullptr);
            drainVideo();
            if (audio) {
                avcodec_send_packet(audio, nullptr);
                drainAudio();
            }
            return false;
        }
        // Packets of other streams are dropped unread.
        if (pkt->stream_index == videoIndex) {
            if (avcodec_send_packet(video, pkt) >= 0) drainVideo();
        } else if (pkt->stream_index == audioIndex) {
            if (avcodec_send_packet(audio, pkt) >= 0) drainAudio();
        }
        av_packet_unref(pkt);
        return true;
    }
};

ClipReader::ClipReader(std::string bytes, int frameWidth, int frameHeight)
    : impl_(std::make_unique<Impl>(std::move(bytes), frameWidth, frameHeight)) {}

ClipReader::~ClipReader() = default;

// In seconds. The container's duration is used first, then the picture stream's, and 0 when
// neither is known.
double ClipReader::duration() const {
    const auto* fmt = impl_->in.fmt;
    if (fmt->duration > 0) return static_cast<double>(fmt->duration) / AV_TIME_BASE;
    const AVStream* s = fmt->streams[impl_->videoIndex];
    if (s->duration > 0) return static_cast<double>(s->duration) * av_q2d(s->time_base);
    return 0;
}

// Moves only forward and never seeks back. When `seconds` is earlier than before, the current
// picture stays. For example, with pictures due at 0, 0.04 and 0.08, asking for 0.05 drops the 0
// picture and shows 0.04.
void ClipReader::pictureAt(double seconds, Picture& frame) {
    auto& d = *impl_;
    // Reads on until the next picture is due after `seconds`, dropping the ones it passed.
    for (;;) {
        // The 1e-6 margin lets a picture due exactly at the frame's time count despite rounding.
        if (d.pictures.size() >= 2 && d.timeOf(*d.pictures[1]) <= seconds + 1e-6) {
            d.pictures.pop_front();
            continue;
        }
        // Stops once a later picture is queued, or once the clip has ended.
        if (d.pictures.size() >= 2 || !d.pump()) break;
    }
    // Returns without drawing when no picture has decoded or the current one was already drawn.
    // The caller's Picture must then still hold the last frame drawn.
    if (d.pictures.empty() || d.pictures.front().get() == d.drawn) return;
    const AVFrame& src = *d.pictures.front();
    checkSize(src.width, src.height);
    // Fitted into the frame keeping its shape (square pixels assumed), centred on black.
    const double scale = std::min(static_cast<double>(d.width) / src.width, static_cast<double>(d.height) / src.height);
    // Sides are made even and kept within 2 and the frame's side. For example, 1920x1080 into
    // 640x480 scales by 1/3 to 640x360, placed 60 rows down.
    const int w = std::clamp(static_cast<int>(std::lround(src.width * scale)) & ~1, 2, d.width);
    const int h = std::clamp(static_cast<int>(std::lround(src.height * scale)) & ~1, 2, d.height);
    // The frame is cleared to opaque black only when the picture leaves bars. A picture filling
    // the frame overwrites every pixel.
    if (w < d.width || h < d.height) std::fill(frame.pixels.begin(), frame.pixels.end(), 0);
    if (w < d.width || h < d.height) {
        for (std::size_t i = 3; i < frame.pixels.size(); i += 4) frame.pixels[i] = 255;
    }
    scaleInto(d.sws, src, frame, (d.width - w) / 2, (d.height - h) / 2, w, h);
    d.drawn = d.pictures.front().get();
}

// Fills out with count stereo frames, count*2 floats, padding with silence when the sound has run
// out or is missing. The packets pumped here also queue pictures for pictureAt.
void ClipReader::takeAudio(std::size_t count, float* out) {
    auto& d = *impl_;
    const std::size_t wanted = count * 2;
    // Pictures waiting are bounded so that a clip with its sound far from its pictures cannot
    // fill memory: its sound is then cut short.
    while (d.audio && d.samples.size() < wanted && d.pictures.size() < 64 && d.pump()) {
    }
    const std::size_t n = std::min(wanted, d.samples.size());
    std::copy(d.samples.begin(), d.samples.begin() + static_cast<std::ptrdiff_t>(n), out);
    d.samples.erase(d.samples.begin(), d.samples.begin() + static_cast<std::ptrdiff_t>(n));
    // The zeros start right after the last real sample, so a short read never leaves old data in
    // out.
    std::fill(out + n, out + wanted, 0.0f);
}

}  // namespace reelwright::episode
