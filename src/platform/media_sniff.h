#pragma once
// What a medium is, told by its bytes rather than by the type it declares.
#include <optional>
#include <string>
#include <string_view>

namespace reelwright::platform {

enum class MediaKind { Image, Video };

struct SniffedMedia {
    std::string mediaType;  // e.g. "image/png"
    MediaKind kind;
};

// PNG, JPEG, GIF, WebP, AVIF, HEIC, BMP, WebM and MP4; nothing for any other bytes (HTML, SVG,
// scripts, text). Only the first bytes are read.
std::optional<SniffedMedia> sniffMedia(std::string_view bytes);

}  // namespace reelwright::platform
