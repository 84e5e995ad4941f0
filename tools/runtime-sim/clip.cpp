/*
 * Renders a short, looping WebM clip with VP8 in memory for the runtime simulator. encodeClip sets
 * up a WebM muxer that writes into a MemoryOut through writePacket and seekOut, a VP8 encoder with
 * bit-exact flags, and a swscale converter. Each frame is drawn with cairo, either as a slow
 * push-in over the decoded still or as the drawn shot with its caption, and then gets a blinking
 * applause sign. The frame is converted to YUV420P and encoded, and drain moves the finished
 * packets to the muxer. A flush, a last drain and the trailer complete the file, and Encoder frees
 * every libav object whether encodeClip returns or throws.
 */
#include "clip.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>

#include <cairo.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "photo.h"
#include "sim_util.h"
#include "still.h"

namespace reelwright::sim {

namespace {

// The muxer seeks back to fill in sizes and cues, so the output buffer must be seekable.
struct MemoryOut {
    // Grows as data is written. Bytes already written may be overwritten after a seek.
    std::string bytes;
    // The write cursor, which may sit inside bytes after the muxer seeks back.
    std::int64_t pos = 0;
};

// Writes at the cursor and grows the buffer only as needed. For example, with 12 bytes held, pos
// 10 and size 6, the buffer is resized to 16, bytes 10 to 15 are written, and pos becomes 16.
int writePacket(void* opaque, std::uint8_t* data, int size) {
    auto* out = static_cast<MemoryOut*>(opaque);
    auto end = static_cast<std::size_t>(out->pos) + static_cast<std::size_t>(size);
    if (out->bytes.size() < end) out->bytes.resize(end);
    std::memcpy(out->bytes.data() + out->pos, data, static_cast<std::size_t>(size));
    out->pos = static_cast<std::int64_t>(end);
    return size;
}

std::int64_t seekOut(void* opaque, std::int64_t offset, int whence) {
    auto* out = static_cast<MemoryOut*>(opaque);
    auto size = static_cast<std::int64_t>(out->bytes.size());
    // The AVSEEK_FORCE bit is masked off before dispatch. AVSEEK_SIZE reports the size without
    // moving the cursor, and an unknown whence returns -1.
    switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE: return size;
        case SEEK_SET: out->pos = offset; break;
        case SEEK_CUR: out->pos += offset; break;
        case SEEK_END: out->pos = size + offset; break;
        default: return -1;
    }
    // Negative positions are clamped to 0. A position past the end is kept, and the next write
    // fills the gap with zero bytes through resize.
    if (out->pos < 0) out->pos = 0;
    return out->pos;
}

// Turns a negative libav return code into an exception that carries the stage and libav's own
// message.
void check(int rc, const char* what) {
    if (rc < 0) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {0};
        av_strerror(rc, text, sizeof text);
        throw std::runtime_error(std::string("clip encoding failed at ") + what + ": " + text);
    }
}

struct Encoder {
    AVFormatContext* fmt = nullptr;
    AVCodecContext* enc = nullptr;
    AVIOContext* io = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* pkt = nullptr;
    SwsContext* sws = nullptr;
    // avio_context_free does not release the I/O buffer, so that buffer is freed through the
    // context first.
    ~Encoder() {
        sws_freeContext(sws);
        av_packet_free(&pkt);
        av_frame_free(&frame);
        avcodec_free_context(&enc);
        if (io) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
        avformat_free_context(fmt);
    }
};

// Takes packets until the encoder wants more input (EAGAIN) or is fully flushed (EOF). Timestamps
// are rescaled from the encoder's 1/fps base to the stream's base, which the muxer may change when
// it writes the header.
void drain(Encoder& e, AVStream* stream) {
    while (true) {
        int rc = avcodec_receive_packet(e.enc, e.pkt);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return;
        check(rc, "receive packet");
        av_packet_rescale_ts(e.pkt, e.enc->time_base, stream->time_base);
        e.pkt->stream_index = stream->index;
        check(av_interleaved_write_frame(e.fmt, e.pkt), "write frame");
    }
}

// A cairo surface holding a decoded still, for the push-in.
cairo_surface_t* surfaceOf(const RgbImage& image) {
    // CAIRO_FORMAT_RGB24 stores each pixel as a native-endian 32-bit word with an unused top byte.
    // The flush before the raw writes and mark_dirty after them keep cairo's view of the pixels
    // consistent.
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, image.width, image.height);
    cairo_surface_flush(s);
    unsigned char* data = cairo_image_surface_get_data(s);
    int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < image.height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < image.width; ++x) {
            const std::uint8_t* p = &image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 3];
            // Packs each RGB triple as 0xFFRRGGBB.
            row[x] = (0xFFu << 24) | (static_cast<std::uint32_t>(p[0]) << 16) | (static_cast<std::uint32_t>(p[1]) << 8) | p[2];
        }
    }
    cairo_surface_mark_dirty(s);
    return s;
}

void drawApplauseSign(cairo_t* cr, double w, bool lit) {
    // The sign is 34% of the frame width wide and 7% of it high, centred, and sits 3% of the width
    // from the top. For w = 640 that gives 217.6 x 44.8 at x = 211.2, y = 19.2.
    double sw = w * 0.34, sh = w * 0.07, x = (w - sw) / 2, y = w * 0.03;
    cairo_set_source_rgba(cr, 0.1, 0.02, 0.02, 0.85);
    cairo_rectangle(cr, x, y, sw, sh);
    cairo_fill(cr);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, sh * 0.62);
    cairo_text_extents_t ext;
    cairo_text_extents(cr, "APPLAUSE", &ext);
    if (lit) cairo_set_source_rgb(cr, 1, 0.25, 0.2);
    else cairo_set_source_rgb(cr, 0.35, 0.1, 0.1);
    // Centres the text by its advance and sets the baseline three quarters of the way down the
    // sign.
    cairo_move_to(cr, x + (sw - ext.x_advance) / 2, y + sh * 0.75);
    cairo_show_text(cr, "APPLAUSE");
}

}  // namespace

Clip encodeClip(const ClipShot& shot, ClipSize size) {
    const AVCodec* codec = avcodec_find_encoder_by_name("libvpx");
    if (!codec) throw std::runtime_error("this ffmpeg build has no VP8 encoder (libvpx)");
    Encoder e;
    MemoryOut out;
    check(avformat_alloc_output_context2(&e.fmt, nullptr, "webm", nullptr), "open muxer");
    // Bit-exact flags on the muxer, encoder and scaler make identical inputs give identical bytes.
    e.fmt->flags |= AVFMT_FLAG_BITEXACT;
    AVStream* stream = avformat_new_stream(e.fmt, nullptr);
    if (!stream) throw std::runtime_error("clip encoding failed at new stream");
    e.enc = avcodec_alloc_context3(codec);
    e.enc->width = size.width;
    e.enc->height = size.height;
    e.enc->time_base = AVRational{1, size.fps};
    e.enc->framerate = AVRational{size.fps, 1};
    e.enc->pix_fmt = AV_PIX_FMT_YUV420P;
    e.enc->bit_rate = 600000;
    // One keyframe per second of frames.
    e.enc->gop_size = size.fps;
    e.enc->thread_count = 1;
    e.enc->flags |= AV_CODEC_FLAG_BITEXACT;
    if (e.fmt->oformat->flags & AVFMT_GLOBALHEADER) e.enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // The realtime deadline and cpu-used 8 trade quality for encoding speed.
    av_opt_set(e.enc->priv_data, "deadline", "realtime", 0);
    av_opt_set_int(e.enc->priv_data, "cpu-used", 8, 0);
    check(avcodec_open2(e.enc, codec, nullptr), "open encoder");
    check(avcodec_parameters_from_context(stream->codecpar, e.enc), "stream parameters");
    stream->time_base = e.enc->time_base;

    constexpr int kIoBuffer = 1 << 16;
    auto* ioBuffer = static_cast<unsigned char*>(av_malloc(kIoBuffer));
    // The context gets write mode, no read callback, and &out as the opaque pointer passed to
    // writePacket and seekOut. From here ioBuffer is released through the Encoder.
    e.io = avio_alloc_context(ioBuffer, kIoBuffer, 1, &out, nullptr, writePacket, seekOut);
    e.fmt->pb = e.io;
    check(avformat_write_header(e.fmt, nullptr), "write header");

    e.frame = av_frame_alloc();
    e.frame->format = AV_PIX_FMT_YUV420P;
    e.frame->width = size.width;
    e.frame->height = size.height;
    check(av_frame_get_buffer(e.frame, 0), "frame buffer");
    e.pkt = av_packet_alloc();
    // Cairo's 32-bit pixel words match AV_PIX_FMT_RGB32, so the canvas is converted to YUV420P at
    // the same size.
    e.sws = sws_getContext(size.width, size.height, AV_PIX_FMT_RGB32, size.width, size.height, AV_PIX_FMT_YUV420P,
                           SWS_BILINEAR | SWS_BITEXACT | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
    if (!e.sws) throw std::runtime_error("clip encoding failed at colour conversion");

    SetLook look = lookForPrompt(shot.prompt, shot.take);
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> still(nullptr, cairo_surface_destroy);
    // With no still bytes, or a still that fails to decode, every frame shows the drawn shot
    // instead.
    if (!shot.stillBytes.empty())
        if (auto image = decodeImage(shot.stillBytes, 1024)) still.reset(surfaceOf(*image));

    cairo_surface_t* canvas = cairo_image_surface_create(CAIRO_FORMAT_RGB24, size.width, size.height);
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> canvasGuard(canvas, cairo_surface_destroy);
    const double w = size.width, h = size.height;
    for (int i = 0; i < size.frames; ++i) {
        // Frame N would be frame 0 again: the loop closes on itself.
        double t = static_cast<double>(i) / size.frames;
        cairo_t* cr = cairo_create(canvas);
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_paint(cr);
        if (still) {
            double iw = cairo_image_surface_get_width(still.get()), ih = cairo_image_surface_get_height(still.get());
            // breathe is 0 at t = 0, 1 at t = 0.5, and falls back toward 0.
            double breathe = (1 - std::cos(t * 2 * M_PI)) / 2;
            // The cover scale is multiplied by 1.06 to 1.16, so the still always overfills the
            // frame. For a 1024x768 still in a 640x360 frame, the cover scale is max(0.625, 0.469)
            // = 0.625, and zoom runs from 0.6625 to 0.725.
            double zoom = std::max(w / iw, h / ih) * (1.06 + 0.1 * breathe);
            // This is the horizontal overhang on each side, in still pixels. In the example above
            // at t = 0 it is (678.4 - 640) / 2 / 0.6625 ≈ 29, and the pan reaches 80% of it.
            double slack = (iw * zoom - w) / 2 / zoom;
            cairo_save(cr);
            cairo_translate(cr, w / 2, h / 2);
            cairo_scale(cr, zoom, zoom);
            // The still pans horizontally only and stays centred vertically.
            cairo_translate(cr, -iw / 2 + slack * 0.8 * std::sin(t * 2 * M_PI), -ih / 2);
            cairo_set_source_surface(cr, still.get(), 0, 0);
            cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
            cairo_paint(cr);
            cairo_restore(cr);
        } else {
            drawShot(cr, look, t, w, h);
            cairo_save(cr);
            // The caption is laid out for a 1024x768 frame and scaled to the actual size.
            cairo_scale(cr, w / 1024.0, h / 768.0);
            drawCaption(cr, look.caption, 1.0);
            cairo_restore(cr);
        }
        // The sign lights for three frames and goes dark for the next three: frames 0 to 2 are lit
        // and frames 3 to 5 are dark.
        drawApplauseSign(cr, w, (i / 3) % 2 == 0);
        cairo_destroy(cr);
        cairo_surface_flush(canvas);

        check(av_frame_make_writable(e.frame), "frame writable");
        const std::uint8_t* src[4] = {cairo_image_surface_get_data(canvas), nullptr, nullptr, nullptr};
        int srcStride[4] = {cairo_image_surface_get_stride(canvas), 0, 0, 0};
        sws_scale(e.sws, src, srcStride, 0, size.height, e.frame->data, e.frame->linesize);
        // The frame index is the timestamp in the encoder's 1/fps time base.
        e.frame->pts = i;
        check(avcodec_send_frame(e.enc, e.frame), "send frame");
        drain(e, stream);
    }
    // A null frame tells the encoder to emit the frames it still holds before the trailer is
    // written.
    check(avcodec_send_frame(e.enc, nullptr), "flush");
    drain(e, stream);
    check(av_write_trailer(e.fmt), "trailer");
    // Pushes any bytes left in the I/O buffer through writePacket into out before the bytes are
    // moved out.
    avio_flush(e.io);
    return {std::move(out.bytes), "video/webm"};
}

}  // namespace reelwright::sim
