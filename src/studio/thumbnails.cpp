#include "studio/thumbnails.h"

#include <vips/vips.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/log.h"

namespace reelwright::studio {
namespace {

bool startVips() {
    static std::once_flag once;
    static bool started = false;
    std::call_once(once, [] {
        started = VIPS_INIT("reelwright") == 0;
        if (!started) {
            platform::logWarn(std::string("The image library did not start: ") + vips_error_buffer());
            vips_error_clear();
            return;
        }
        // A damaged still only goes without a rendition; the decoders' complaints about its bytes
        // would fill the studio's log with noise from outside input.
        g_log_set_handler("VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE),
                          [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
        // One still at a time, and nothing kept once a rendition is made.
        vips_concurrency_set(1);
        vips_cache_set_max(0);
    });
    return started;
}

// Only the raster formats stills come in: other loaders (SVG, PDF, ...) never see outside bytes.
bool isRasterStill(std::string_view bytes) {
    auto starts = [&](std::string_view magic) { return bytes.substr(0, magic.size()) == magic; };
    return starts("\x89PNG\r\n\x1a\n") || starts("\xff\xd8\xff") || starts("GIF87a") || starts("GIF89a") ||
           (starts("RIFF") && bytes.size() >= 12 && bytes.substr(8, 4) == "WEBP");
}

struct Unref {
    void operator()(void* object) const {
        if (object != nullptr) g_object_unref(object);
    }
};

using Clock = std::chrono::steady_clock;

// Stops a rendition's pipeline once its time is up: the sink checks the kill flag between pieces.
struct Deadline {
    Clock::time_point at;
    std::atomic<bool> passed{false};
};

void onEval(VipsImage* image, VipsProgress*, void* data) {
    auto* deadline = static_cast<Deadline*>(data);
    if (Clock::now() < deadline->at) return;
    deadline->passed = true;
    vips_image_set_kill(image, TRUE);
}

}  // namespace

std::optional<StillHeader> readStillHeader(std::string_view imageBytes) {
    if (!isRasterStill(imageBytes) || !startVips()) return std::nullopt;
    // Opening from a buffer reads the header only; the pixels are decoded on demand.
    std::unique_ptr<VipsImage, Unref> header(
        vips_image_new_from_buffer(imageBytes.data(), imageBytes.size(), "", "access", VIPS_ACCESS_SEQUENTIAL, nullptr));
    if (!header) {
        vips_error_clear();
        return std::nullopt;
    }
    StillHeader out;
    out.width = static_cast<std::uint64_t>(std::max(0, vips_image_get_width(header.get())));
    out.height = static_cast<std::uint64_t>(std::max(0, vips_image_get_height(header.get())));
    if (out.width == 0 || out.height == 0) return std::nullopt;
    if (imageBytes.substr(0, 4) == "\x89PNG") {
        int interlaced = 0;
        if (vips_image_get_typeof(header.get(), "interlaced") != 0) vips_image_get_int(header.get(), "interlaced", &interlaced);
        const VipsBandFormat format = vips_image_get_format(header.get());
        out.slowDecode = interlaced != 0 || format == VIPS_FORMAT_USHORT;
    }
    return out;
}

bool stillMayStandIn(std::string_view imageBytes) {
    if (imageBytes.size() > STAND_IN_BYTES) return false;
    auto header = readStillHeader(imageBytes);
    return header && header->width * header->height <= STAND_IN_PIXELS;
}

std::optional<std::string> makeThumbnail(std::string_view imageBytes, std::chrono::milliseconds timeBudget) {
    auto header = readStillHeader(imageBytes);
    if (!header) return std::nullopt;
    const std::uint64_t pixels = header->width * header->height;
    if (pixels > (header->slowDecode ? RENDITION_SLOW_PIXEL_BUDGET : RENDITION_PIXEL_BUDGET)) return std::nullopt;

    VipsImage* raw = nullptr;
    if (vips_thumbnail_buffer(const_cast<char*>(imageBytes.data()), imageBytes.size(), &raw, THUMBNAIL_WIDTH,
                              "height", THUMBNAIL_WIDTH * 4, "size", VIPS_SIZE_DOWN, "fail_on", VIPS_FAIL_ON_ERROR,
                              nullptr) != 0) {
        vips_error_clear();
        return std::nullopt;
    }
    std::unique_ptr<VipsImage, Unref> thumbnail(raw);
    Deadline deadline{Clock::now() + timeBudget};
    vips_image_set_progress(thumbnail.get(), TRUE);
    g_signal_connect(thumbnail.get(), "eval", G_CALLBACK(onEval), &deadline);
    void* buffer = nullptr;
    std::size_t length = 0;
    if (vips_webpsave_buffer(thumbnail.get(), &buffer, &length, "Q", 75, "strip", TRUE, nullptr) != 0 ||
        deadline.passed) {
        g_free(buffer);
        vips_error_clear();
        return std::nullopt;
    }
    std::string out(static_cast<const char*>(buffer), length);
    g_free(buffer);
    return out;
}

bool isReadablePhoto(std::string_view imageBytes) {
    // A phone's 48 MP photo passes; decoding streams, so the budget bounds time, not memory.
    constexpr std::uint64_t MAX_PHOTO_PIXELS = 100'000'000;
    if (!isRasterStill(imageBytes) || !startVips()) return false;
    std::unique_ptr<VipsImage, Unref> image(vips_image_new_from_buffer(
        imageBytes.data(), imageBytes.size(), "", "access", VIPS_ACCESS_SEQUENTIAL, "fail_on", VIPS_FAIL_ON_TRUNCATED,
        nullptr));
    if (!image) {
        vips_error_clear();
        return false;
    }
    std::uint64_t pixels = static_cast<std::uint64_t>(vips_image_get_width(image.get())) *
                           static_cast<std::uint64_t>(vips_image_get_height(image.get()));
    double average = 0;
    // The average reads every pixel, so a cut-short file fails here rather than at the provider.
    bool whole = pixels > 0 && pixels <= MAX_PHOTO_PIXELS && vips_avg(image.get(), &average, nullptr) == 0;
    vips_error_clear();
    return whole;
}

}  // namespace reelwright::studio
