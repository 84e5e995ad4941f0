#pragma once
// Small renditions of stills for listings: about 320 px wide, WebP, made once when a still is
// stored. Archives and exports never carry them; the full still stays for the viewer.
#include <optional>
#include <string>
#include <string_view>

namespace reelwright::studio {

inline constexpr int THUMBNAIL_WIDTH = 320;
inline constexpr const char* THUMBNAIL_MEDIA_TYPE = "image/webp";
inline constexpr const char* PHOTO_UNREADABLE_MESSAGE =
    "A photo could not be read: it is not a complete JPEG, PNG, WebP or GIF image. Nothing was sent.";

// The rendition of a PNG, JPEG, WebP or GIF still; nothing for any other bytes, for an image
// that does not decode, or for one beyond the pixel budget. Safe to call from any thread.
std::optional<std::string> makeThumbnail(std::string_view imageBytes);

// True when the bytes are a PNG, JPEG, WebP or GIF that decodes to its last row within the photo
// pixel budget: a text file with an image's name, or a truncated JPEG, is not a photo.
bool isReadablePhoto(std::string_view imageBytes);

}  // namespace reelwright::studio
