/*
 * Names an image or video type from its leading signature bytes, which are checked in a fixed
 * order where the first match wins.
 */
#include "platform/media_sniff.h"

namespace reelwright::platform {

std::optional<SniffedMedia> sniffMedia(std::string_view bytes) {
    // A shorter input gives a shorter slice, which never equals the signature, so short inputs
    // simply fail the test.
    auto starts = [&](std::string_view magic) { return bytes.substr(0, magic.size()) == magic; };
    auto image = [](const char* type) { return SniffedMedia{type, MediaKind::Image}; };
    if (starts(std::string_view("\x89PNG\r\n\x1a\n", 8))) return image("image/png");
    if (starts("\xff\xd8\xff")) return image("image/jpeg");
    if (starts("GIF87a") || starts("GIF89a")) return image("image/gif");
    if (starts("RIFF") && bytes.size() >= 12 && bytes.substr(8, 4) == "WEBP") return image("image/webp");
    // Any brand not listed below counts as MP4 video: "ftyp" at bytes 4 to 7 with brand "heic"
    // gives image/heic, and with brand "isom" gives video/mp4.
    if (bytes.size() >= 12 && bytes.substr(4, 4) == "ftyp") {
        std::string_view brand = bytes.substr(8, 4);
        if (brand == "avif" || brand == "avis") return image("image/avif");
        if (brand == "heic" || brand == "heix" || brand == "mif1") return image("image/heic");
        return SniffedMedia{"video/mp4", MediaKind::Video};
    }
    if (starts("\x1a\x45\xdf\xa3")) return SniffedMedia{"video/webm", MediaKind::Video};
    if (starts("BM") && bytes.size() >= 14) return image("image/bmp");
    return std::nullopt;
}

}  // namespace reelwright::platform
