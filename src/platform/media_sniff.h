#pragma once
// What a medium is, told by its bytes rather than by the type it declares.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace reelwright::platform {

enum class MediaKind { Image, Video };

struct SniffedMedia {
    std::string mediaType;  // e.g. "image/png"
    MediaKind kind;
};

// No byte past these is read: the answer for a medium's first SNIFF_BYTES is the answer for it.
inline constexpr std::size_t SNIFF_BYTES = 16;

// PNG, JPEG, GIF, WebP, AVIF, HEIC, BMP, WebM and MP4; nothing for any other bytes (HTML, SVG,
// scripts, text). Only the first bytes are read.
std::optional<SniffedMedia> sniffMedia(std::string_view bytes);

}  // namespace reelwright::platform
