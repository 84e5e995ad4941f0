#pragma once
// Small renditions of stills for listings: about 320 px wide, WebP, made once when a still is
// stored. Archives and exports never carry them; the full still stays for the viewer.
#include <optional>
#include <string>
#include <string_view>

namespace reelwright::studio {

inline constexpr int THUMBNAIL_WIDTH = 320;
inline constexpr const char* THUMBNAIL_MEDIA_TYPE = "image/webp";

// The rendition of a PNG, JPEG, WebP or GIF still; nothing for any other bytes, for an image
// that does not decode, or for one beyond the pixel budget. Safe to call from any thread.
std::optional<std::string> makeThumbnail(std::string_view imageBytes);

}  // namespace reelwright::studio
