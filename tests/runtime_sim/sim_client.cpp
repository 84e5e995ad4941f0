#include "sim_client.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "platform/base64.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace reelwright::sim_test {

SimClient::SimClient(const fakes::SimProcess& sim, std::string key)
    : port_(sim.port()), key_(std::move(key)), client_("127.0.0.1", sim.port()) {
    // The connect timeout is 5 seconds and the read timeout 60 seconds. Tests can shorten the read
    // timeout through http().
    client_.set_connection_timeout(5, 0);
    client_.set_read_timeout(60, 0);
}

httplib::Headers SimClient::headers() const {
    httplib::Headers h;
    // With an empty key, no Authorization header is sent at all.
    if (!key_.empty()) h.emplace("Authorization", "Bearer " + key_);
    return h;
}

// A failed transfer leaves every field at its default, so status stays 0. The body is parsed
// without throwing, so text that is not JSON gives a discarded value and the raw text is still
// kept.
Reply SimClient::wrap(const httplib::Result& r) {
    Reply out;
    if (!r) return out;
    out.status = r->status;
    out.raw = r->body;
    out.contentType = r->get_header_value("Content-Type");
    out.headers = r->headers;
    out.body = Json::parse(r->body, nullptr, false);
    return out;
}

Reply SimClient::get(const std::string& path) { return wrap(client_.Get(path.c_str(), headers())); }

Reply SimClient::post(const std::string& path, const Json& body) { return postRaw(path, body.dump()); }

Reply SimClient::postRaw(const std::string& path, const std::string& body) {
    return wrap(client_.Post(path.c_str(), headers(), body, "application/json"));
}

// The simulator hands out absolute URLs under either loopback name. Both prefixes are cut to a
// path for the existing client. A URL that matches neither prefix is passed on unchanged as the
// path.
Reply SimClient::getUrl(const std::string& url) {
    std::string prefix = "http://127.0.0.1:" + std::to_string(port_);
    std::string alt = "http://localhost:" + std::to_string(port_);
    // rfind(prefix, 0) == 0 works as a starts-with test.
    std::string path = url.rfind(prefix, 0) == 0 ? url.substr(prefix.size())
                       : url.rfind(alt, 0) == 0 ? url.substr(alt.size())
                                                 : url;
    return get(path);
}

// The rectangle is clipped to the picture's right and bottom edges. For example, mean(1000, 0,
// 128, 96) on a picture 1024 wide averages only columns 1000 to 1023.
Picture::Mean Picture::mean(int x, int y, int w, int h) const {
    double r = 0, g = 0, b = 0;
    int n = 0;
    for (int yy = y; yy < y + h && yy < height; ++yy)
        for (int xx = x; xx < x + w && xx < width; ++xx) {
            // The index is (row × width + column) × 3, which assumes tightly packed rows.
            // decodePng writes them that way with a stride of width × 3.
            const auto* p = reinterpret_cast<const unsigned char*>(&rgb[(static_cast<std::size_t>(yy) * width + xx) * 3]);
            r += p[0];
            g += p[1];
            b += p[2];
            ++n;
        }
    // A rectangle wholly outside the picture averages nothing and returns black instead of
    // dividing by zero.
    if (n == 0) return {0, 0, 0};
    return {r / n, g / n, b / n};
}

// One PNG file is sent as one packet and yields one frame. It is converted at the same size to
// RGB24 with point sampling, so no pixels are blended. Any failure to open, send or receive gives
// nullopt. The packet, frame and context are freed on every path.
std::optional<Picture> decodePng(const std::string& bytes) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_PNG);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    std::optional<Picture> out;
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    if (avcodec_open2(ctx, codec, nullptr) == 0 && av_new_packet(pkt, static_cast<int>(bytes.size())) == 0) {
        std::copy(bytes.begin(), bytes.end(), pkt->data);
        if (avcodec_send_packet(ctx, pkt) == 0 && avcodec_receive_frame(ctx, frame) == 0) {
            Picture p;
            p.width = frame->width;
            p.height = frame->height;
            p.rgb.assign(static_cast<std::size_t>(p.width) * p.height * 3, '\0');
            SwsContext* sws = sws_getContext(p.width, p.height, static_cast<AVPixelFormat>(frame->format), p.width,
                                             p.height, AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr, nullptr);
            std::uint8_t* dst[4] = {reinterpret_cast<std::uint8_t*>(p.rgb.data()), nullptr, nullptr, nullptr};
            int stride[4] = {p.width * 3, 0, 0, 0};
            sws_scale(sws, frame->data, frame->linesize, 0, p.height, dst, stride);
            sws_freeContext(sws);
            out = std::move(p);
        }
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return out;
}

namespace {

// Rows are copied one by one, width bytes each, so the padding in linesize is left out. Each plane
// is then exactly width × height bytes, which lets lumaDistance compare planes byte by byte.
void keepFrame(ClipProbe& probe, const AVFrame* frame) {
    ++probe.frames;
    std::string luma;
    for (int y = 0; y < frame->height; ++y)
        luma.append(reinterpret_cast<const char*>(frame->data[0] + static_cast<std::ptrdiff_t>(y) * frame->linesize[0]),
                    static_cast<std::size_t>(frame->width));
    probe.luma.push_back(std::move(luma));
}

}  // namespace

// Planes of different sizes, or empty planes, count as the largest possible distance. For example,
// two 2-byte planes {0, 16} and {16, 16} give 16 / 2 = 8.
double lumaDistance(const std::string& a, const std::string& b) {
    if (a.size() != b.size() || a.empty()) return 255;
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        sum += std::abs(static_cast<int>(static_cast<unsigned char>(a[i])) - static_cast<unsigned char>(b[i]));
    return sum / static_cast<double>(a.size());
}

std::optional<ClipProbe> probeClip(const std::string& bytes) {
    // The demuxer here opens the clip by path, so the bytes are first written to a unique temp
    // file that mkstemp creates.
    char path[] = "/tmp/rw_sim_clip_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return std::nullopt;
    {
        std::ofstream f(path, std::ios::binary);
        f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    // The descriptor is only needed to create the file. The ofstream above wrote the bytes through
    // its own handle.
    close(fd);
    std::optional<ClipProbe> out;
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path, nullptr, nullptr) == 0) {
        if (avformat_find_stream_info(fmt, nullptr) >= 0) {
            int vs = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
            if (vs >= 0) {
                ClipProbe probe;
                probe.container = fmt->iformat->name;
                const AVCodecParameters* par = fmt->streams[vs]->codecpar;
                probe.codec = avcodec_get_name(par->codec_id);
                probe.width = par->width;
                probe.height = par->height;
                AVRational rate = fmt->streams[vs]->avg_frame_rate;
                // If the stream gives no average rate, the base rate is used. fps stays 0 when
                // neither rate has a positive denominator.
                if (rate.num <= 0 || rate.den <= 0) rate = fmt->streams[vs]->r_frame_rate;
                probe.fps = rate.den > 0 ? av_q2d(rate) : 0;
                const AVCodec* codec = avcodec_find_decoder(par->codec_id);
                AVCodecContext* ctx = avcodec_alloc_context3(codec);
                avcodec_parameters_to_context(ctx, par);
                AVPacket* pkt = av_packet_alloc();
                AVFrame* frame = av_frame_alloc();
                if (avcodec_open2(ctx, codec, nullptr) == 0) {
                    while (av_read_frame(fmt, pkt) >= 0) {
                        if (pkt->stream_index == vs && avcodec_send_packet(ctx, pkt) == 0)
                            while (avcodec_receive_frame(ctx, frame) == 0) keepFrame(probe, frame);
                        av_packet_unref(pkt);
                    }
                    // A null packet flushes the decoder, so frames it still holds after the last
                    // packet are collected too.
                    avcodec_send_packet(ctx, nullptr);
                    while (avcodec_receive_frame(ctx, frame) == 0) keepFrame(probe, frame);
                }
                av_frame_free(&frame);
                av_packet_free(&pkt);
                avcodec_free_context(&ctx);
                // A video stream whose decoder fails to open still gives a probe with its
                // container, size and rate, but with zero frames.
                out = probe;
            }
        }
        avformat_close_input(&fmt);
    }
    // The temp file is removed on every path once mkstemp has succeeded.
    std::remove(path);
    return out;
}

std::string makeBmp(int width, int height, unsigned left, unsigned right) {
    // Each BMP row is padded to a multiple of 4 bytes. For example, width 5 needs 15 bytes and is
    // stored in 16, while width 64 needs 192 and gets no padding.
    int rowBytes = (width * 3 + 3) / 4 * 4;
    // 54 is the 14-byte file header plus the 40-byte info header.
    std::uint32_t size = 54 + static_cast<std::uint32_t>(rowBytes * height);
    std::string b(size, '\0');
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    b[0] = 'B';
    b[1] = 'M';
    put32(2, size);
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<std::uint32_t>(width));
    // A positive height makes the rows run bottom-up. The halves are split by column, so the row
    // order does not change the picture.
    put32(22, static_cast<std::uint32_t>(height));
    b[26] = 1;
    b[28] = 24;
    put32(34, static_cast<std::uint32_t>(rowBytes * height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // With an odd width, the middle column goes to the right half.
            unsigned c = x < width / 2 ? left : right;
            std::size_t at = 54 + static_cast<std::size_t>(y) * rowBytes + static_cast<std::size_t>(x) * 3;
            // BMP stores pixels as blue, green, red, so the low byte of 0xRRGGBB is written first.
            b[at] = static_cast<char>(c & 0xFF);
            b[at + 1] = static_cast<char>((c >> 8) & 0xFF);
            b[at + 2] = static_cast<char>((c >> 16) & 0xFF);
        }
    return b;
}

std::string base64(const std::string& bytes) { return platform::base64Encode(bytes); }
std::string unbase64(const std::string& text) { return platform::base64Decode(text); }

Json chatBody(const std::string& model, const std::string& text, const std::string& photoDataUrl) {
    Json parts = Json::array({{{"type", "text"}, {"text", text}}});
    // The image part is added only for a non-empty data URL, so a text-only request has a single
    // part.
    if (!photoDataUrl.empty()) parts.push_back({{"type", "image_url"}, {"image_url", {{"url", photoDataUrl}}}});
    return {{"model", model},
            {"messages", Json::array({{{"role", "user"}, {"content", parts}}})},
            {"stream", false},
            {"temperature", 0.7},
            {"max_tokens", 2048},
            {"response_format", {{"type", "json_object"}}}};
}

std::string chatText(const Reply& reply) {
    // The result is empty when the answer was not JSON. Content that is not a string is returned
    // as its JSON text.
    if (reply.body.is_discarded()) return {};
    const Json& content = reply.body["choices"][0]["message"]["content"];
    return content.is_string() ? content.get<std::string>() : content.dump();
}

}  // namespace reelwright::sim_test
