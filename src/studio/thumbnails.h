#pragma once
// Small renditions of stills for listings: about 320 px wide, WebP, made in the background after
// a show is stored. Archives and exports never carry them; the full still stays for the viewer.
// Outside stills may be huge, so a still is judged by its header before anything is decoded.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace reelwright::studio {

inline constexpr int THUMBNAIL_WIDTH = 320;
inline constexpr const char* THUMBNAIL_MEDIA_TYPE = "image/webp";
inline constexpr const char* PHOTO_UNREADABLE_MESSAGE =
    "A photo could not be read: it is not a complete JPEG, PNG, WebP or GIF image. Nothing was sent.";
// Beyond this many pixels a still gets the placeholder rendition and is never decoded.
inline constexpr std::uint64_t RENDITION_PIXEL_BUDGET = 4096ull * 4096ull;
// An interlaced or 16-bit PNG decodes whole before it can be reduced: a smaller budget.
inline constexpr std::uint64_t RENDITION_SLOW_PIXEL_BUDGET = 2048ull * 2048ull;
// A rendition that takes longer is given up (the placeholder rendition stands in).
inline constexpr std::chrono::milliseconds RENDITION_TIME_BUDGET{4000};
// Until its rendition is made, a still no larger than this stands in for it in listings.
inline constexpr std::uint64_t STAND_IN_PIXELS = 1600ull * 1200ull;
inline constexpr std::size_t STAND_IN_BYTES = 4 * 1024 * 1024;

struct StillHeader {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    bool slowDecode = false;  // an interlaced or 16-bit PNG
};

// What the header of a PNG, JPEG, WebP or GIF still says; nothing for any other bytes.
std::optional<StillHeader> readStillHeader(std::string_view imageBytes);
// The still may be shown as it is in a listing while its rendition is made.
bool stillMayStandIn(std::string_view imageBytes);

// The rendition of a PNG, JPEG, WebP or GIF still; nothing for any other bytes, for an image
// that does not decode, beyond the pixel budget or slower than timeBudget. Safe to call from any thread.
std::optional<std::string> makeThumbnail(std::string_view imageBytes,
                                         std::chrono::milliseconds timeBudget = RENDITION_TIME_BUDGET);

// True when the bytes are a PNG, JPEG, WebP or GIF that decodes to its last row within the photo
// pixel budget: a text file with an image's name, or a truncated JPEG, is not a photo.
bool isReadablePhoto(std::string_view imageBytes);

}  // namespace reelwright::studio
