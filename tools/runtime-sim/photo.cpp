/*
 * Turns image bytes into a PhotoReading. decodeImage detects the format from the leading bytes,
 * decodes one frame with libavcodec and scales it to RGB24 with libswscale. readPhoto walks that
 * small image to average its light, warmth and chroma, vote for named colours and find where the
 * detail sits. When decoding fails, readPhoto draws the same fields from a seeded Rng instead. The
 * fixed colour table is shared: nearestColour maps pixels onto it and coloursInText finds its
 * names in prose, so photo palettes and written colours share one vocabulary.
 */
#include "photo.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

#include "sim_util.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace reelwright::sim {

// Built once on first call and returned by reference; the table order decides ties in
// nearestColour and coloursInText and is the pool the seeded fallbacks index into.
const std::vector<NamedColour>& namedColours() {
    static const std::vector<NamedColour> colours = {
        {"mustard yellow", {0.84, 0.68, 0.16}}, {"avocado green", {0.45, 0.53, 0.22}},
        {"burnt orange", {0.80, 0.38, 0.13}},   {"teal", {0.10, 0.52, 0.53}},
        {"mauve", {0.62, 0.44, 0.58}},          {"beige", {0.86, 0.80, 0.66}},
        {"navy blue", {0.12, 0.17, 0.38}},      {"burgundy", {0.50, 0.10, 0.18}},
        {"cream", {0.96, 0.93, 0.82}},          {"charcoal grey", {0.22, 0.23, 0.25}},
        {"cherry red", {0.80, 0.12, 0.16}},     {"forest green", {0.13, 0.36, 0.18}},
        {"sky blue", {0.48, 0.72, 0.90}},       {"salmon pink", {0.96, 0.55, 0.50}},
        {"chocolate brown", {0.36, 0.22, 0.13}}, {"lavender", {0.72, 0.64, 0.86}},
        {"turquoise", {0.20, 0.78, 0.74}},      {"dove grey", {0.62, 0.63, 0.64}},
        {"hot pink", {0.93, 0.25, 0.60}},       {"plum purple", {0.38, 0.16, 0.40}},
        {"sunflower yellow", {0.98, 0.84, 0.20}}, {"olive", {0.46, 0.46, 0.18}},
        {"denim blue", {0.27, 0.40, 0.62}},     {"terracotta", {0.78, 0.45, 0.33}},
        {"jet black", {0.06, 0.06, 0.07}},      {"snow white", {0.97, 0.97, 0.96}},
        {"mint green", {0.62, 0.88, 0.70}},     {"peach", {0.98, 0.76, 0.60}},
    };
    return colours;
}

const NamedColour& nearestColour(const Rgb& c) {
    const NamedColour* best = nullptr;
    double bestD = 1e9;
    for (const auto& n : namedColours()) {
        // Weighted distance, close enough to how people name colours.
        double dr = c.r - n.rgb.r, dg = c.g - n.rgb.g, db = c.b - n.rgb.b;
        // Squared channel differences weighted 2, 4 and 3, so a green mismatch counts twice as
        // much as the same red mismatch; an exact table colour such as (0.84, 0.68, 0.16) scores 0
        // and wins.
        double d = 2 * dr * dr + 4 * dg * dg + 3 * db * db;
        if (d < bestD) {
            bestD = d;
            best = &n;
        }
    }
    // Every in-range distance is below the 1e9 start and the table is not empty, so best is set by
    // the first entry and the dereference always has a target; on equal distances the earlier
    // entry stays.
    return *best;
}

namespace {

// Picks the decoder from signature bytes alone; u returns 0 past the end, so short input simply
// matches nothing, and WebP also needs more than 12 bytes so both RIFF and WEBP tags are present.
std::optional<AVCodecID> codecFor(std::string_view b) {
    auto u = [&](std::size_t i) { return i < b.size() ? static_cast<unsigned char>(b[i]) : 0u; };
    if (u(0) == 0xFF && u(1) == 0xD8) return AV_CODEC_ID_MJPEG;
    if (u(0) == 0x89 && b.substr(1, 3) == "PNG") return AV_CODEC_ID_PNG;
    if (b.size() > 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") return AV_CODEC_ID_WEBP;
    if (b.substr(0, 4) == "GIF8") return AV_CODEC_ID_GIF;
    if (b.substr(0, 2) == "BM") return AV_CODEC_ID_BMP;
    return std::nullopt;
}

struct CodecCtxFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

}  // namespace

std::optional<RgbImage> decodeImage(std::string_view bytes, int maxSide) {
    auto id = codecFor(bytes);
    // Unknown formats and inputs over 64 MiB (64 << 20 = 67,108,864 bytes) are refused before any
    // decoder is set up.
    if (!id || bytes.size() > (64u << 20)) return std::nullopt;
    const AVCodec* codec = avcodec_find_decoder(*id);
    if (!codec) return std::nullopt;
    std::unique_ptr<AVCodecContext, CodecCtxFree> ctx(avcodec_alloc_context3(codec));
    if (!ctx) return std::nullopt;
    // A single decoding thread keeps the work on the calling thread.
    ctx->thread_count = 1;
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return std::nullopt;
    std::unique_ptr<AVPacket, PacketFree> pkt(av_packet_alloc());
    // The decoder may read past the end, so the packet gets its own padded buffer.
    if (av_new_packet(pkt.get(), static_cast<int>(bytes.size())) < 0) return std::nullopt;
    std::copy(bytes.begin(), bytes.end(), pkt->data);
    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    if (avcodec_send_packet(ctx.get(), pkt.get()) < 0) return std::nullopt;
    // Sending a null packet flushes the decoder, so a codec that holds the frame back still hands
    // it over; only the first frame is taken, which for GIF is its first image.
    avcodec_send_packet(ctx.get(), nullptr);
    if (avcodec_receive_frame(ctx.get(), frame.get()) < 0) return std::nullopt;
    int w = frame->width, h = frame->height;
    if (w <= 0 || h <= 0) return std::nullopt;
    // Shrinks only, never enlarges: 1000x500 with maxSide 64 gives scale 0.064 and a 64x32 image,
    // while a 40x30 image stays 40x30; each side is at least 1, so 10000x1 becomes 64x1.
    double scale = std::min(1.0, static_cast<double>(maxSide) / std::max(w, h));
    RgbImage out;
    out.width = std::max(1, static_cast<int>(std::lround(w * scale)));
    out.height = std::max(1, static_cast<int>(std::lround(h * scale)));
    out.pixels.assign(static_cast<std::size_t>(out.width) * out.height * 3, 0);
    // Converts whatever pixel format the decoder produced straight to packed RGB24 at the target
    // size, with area averaging for downscaling.
    SwsContext* sws = sws_getContext(w, h, static_cast<AVPixelFormat>(frame->format), out.width, out.height,
                                     AV_PIX_FMT_RGB24, SWS_AREA | SWS_ACCURATE_RND | SWS_BITEXACT, nullptr, nullptr,
                                     nullptr);
    if (!sws) return std::nullopt;
    std::uint8_t* dst[4] = {out.pixels.data(), nullptr, nullptr, nullptr};
    int dstStride[4] = {out.width * 3, 0, 0, 0};
    sws_scale(sws, frame->data, frame->linesize, 0, h, dst, dstStride);
    sws_freeContext(sws);
    return out;
}

// Decodes at no more than 64 pixels a side, so the per-pixel loop below stays small whatever the
// photo's size.
PhotoReading readPhoto(std::string_view bytes, std::uint64_t seed) {
    PhotoReading reading;
    auto image = decodeImage(bytes, 64);
    // Undecodable bytes still give a full reading: three distinct names drawn from the table, then
    // brightness in 0.35 to 0.75, warmth in -0.5 to 0.5 and saturation in 0.3 to 0.6 scaled from
    // rng.unit(); decoded and portrait stay false.
    if (!image) {
        Rng rng(seed);
        const auto& all = namedColours();
        while (reading.palette.size() < 3) {
            const auto& c = all[rng.below(all.size())];
            bool seen = std::any_of(reading.palette.begin(), reading.palette.end(),
                                    [&](const NamedColour& p) { return p.name == c.name; });
            if (!seen) reading.palette.push_back(c);
        }
        reading.brightness = 0.35 + 0.4 * rng.unit();
        reading.warmth = rng.unit() - 0.5;
        reading.saturation = 0.3 + 0.3 * rng.unit();
        static const std::vector<std::string> weights = {"left", "right", "top", "bottom", "centre"};
        reading.weight = rng.pick(weights);
        return reading;
    }
    // From here every field comes from the pixels; portrait is true only when strictly taller than
    // wide, so a square is landscape.
    reading.decoded = true;
    reading.portrait = image->height > image->width;
    const int w = image->width, h = image->height;
    std::map<std::string, double> votes;
    double luma = 0, warmth = 0, chroma = 0;
    double left = 0, right = 0, top = 0, bottom = 0, centre = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Pixels are row after row, three bytes each, so (y * w + x) * 3 is the red byte of
            // pixel (x, y).
            const std::uint8_t* p = &image->pixels[(static_cast<std::size_t>(y) * w + x) * 3];
            Rgb c{p[0] / 255.0, p[1] / 255.0, p[2] / 255.0};
            double l = 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;
            double mx = std::max({c.r, c.g, c.b}), mn = std::min({c.r, c.g, c.b});
            luma += l;
            warmth += c.r - c.b;
            chroma += mx - mn;
            // Saturated pixels say more about a room than its grey walls do.
            votes[nearestColour(c).name] += 0.5 + (mx - mn);
            // Detail: how far this pixel stands out from its right neighbour.
            if (x + 1 < w) {
                const std::uint8_t* q = p + 3;
                // Detail is the summed absolute channel difference to the right neighbour, 0 to
                // 765; it is credited to the left, centre or right third by column and to the top
                // or bottom half by row.
                double d = std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2]);
                (x < w / 3 ? left : x >= 2 * w / 3 ? right : centre) += d;
                (y < h / 2 ? top : bottom) += d;
            }
        }
    }
    // Sums are divided by the pixel count, so brightness is mean Rec. 601 luma, warmth mean red
    // minus blue and saturation mean max-minus-min chroma.
    double n = static_cast<double>(w) * h;
    reading.brightness = luma / n;
    reading.warmth = warmth / n;
    reading.saturation = chroma / n;
    std::vector<std::pair<std::string, double>> ranked(votes.begin(), votes.end());
    // Highest vote first; stable_sort keeps the map's alphabetical order among equal scores, so
    // ties resolve the same way every time.
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    for (const auto& [name, score] : ranked) {
        for (const auto& c : namedColours())
            if (c.name == name) reading.palette.push_back(c);
        if (reading.palette.size() == 3) break;
    }
    // A one-colour photo still needs a palette of three: add its neighbours in the table.
    Rng rng(seed);
    // Fills up to three from an Rng seeded with seed, skipping names already present, when the
    // photo voted for fewer than three colours.
    while (reading.palette.size() < 3) {
        const auto& c = namedColours()[rng.below(namedColours().size())];
        bool seen = std::any_of(reading.palette.begin(), reading.palette.end(),
                                [&](const NamedColour& p) { return p.name == c.name; });
        if (!seen) reading.palette.push_back(c);
    }
    double total = left + right + centre + 1e-9;
    double vertical = top + bottom + 1e-9;
    // Horizontal balance is checked before vertical: with left detail 50 of 100, 0.5 beats 0.45
    // and the answer is "left" whatever the rows say. The 1e-9 keeps a flat image from dividing by
    // zero and makes it "centre".
    if (left / total > 0.45) reading.weight = "left";
    else if (right / total > 0.45) reading.weight = "right";
    else if (top / vertical > 0.62) reading.weight = "top";
    else if (bottom / vertical > 0.62) reading.weight = "bottom";
    else reading.weight = "centre";
    return reading;
}

// Matching is on the lower-cased text against each table name once, using only its first
// occurrence, so a repeated colour appears once, in the position where it was first mentioned.
std::vector<NamedColour> coloursInText(std::string_view text) {
    std::string lower = toLower(text);
    std::vector<std::pair<std::size_t, NamedColour>> found;
    for (const auto& c : namedColours()) {
        auto pos = lower.find(c.name);
        if (pos != std::string::npos) found.emplace_back(pos, c);
    }
    // stable_sort keeps table order for names found at the same position.
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<NamedColour> out;
    for (auto& [pos, c] : found) out.push_back(c);
    return out;
}

}  // namespace reelwright::sim
