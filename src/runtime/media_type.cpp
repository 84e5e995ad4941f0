#include "runtime/media_type.h"

#include "runtime/json_read.h"

namespace reelwright::runtime {

std::string sniffMediaType(std::string_view b) {
    auto starts = [&](std::string_view sig, std::size_t at = 0) {
        return b.size() >= at + sig.size() && b.substr(at, sig.size()) == sig;
    };
    if (starts("\x89PNG\r\n\x1a\n")) return "image/png";
    if (starts("\xff\xd8\xff")) return "image/jpeg";
    if (starts("GIF87a") || starts("GIF89a")) return "image/gif";
    if (starts("RIFF") && starts("WEBP", 8)) return "image/webp";
    if (starts("RIFF") && starts("WAVE", 8)) return "audio/wav";
    if (starts("ftyp", 4)) return "video/mp4";
    if (starts("\x1a\x45\xdf\xa3")) return "video/webm";
    if (starts("OggS")) return "audio/ogg";
    if (starts("ID3")) return "audio/mpeg";
    return "application/octet-stream";
}

std::string essenceOf(std::string_view contentType) {
    if (auto semi = contentType.find(';'); semi != std::string_view::npos) contentType = contentType.substr(0, semi);
    return toLower(trim(contentType));
}

}  // namespace reelwright::runtime
