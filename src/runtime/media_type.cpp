/*
 * Names the media type of raw bytes and normalises Content-Type values. The platform sniffer is
 * tried first, with a few audio signatures as a fallback.
 */
#include "runtime/media_type.h"

#include "platform/media_sniff.h"
#include "runtime/json_read.h"

namespace reelwright::runtime {

std::string sniffMediaType(std::string_view b) {
    if (auto media = platform::sniffMedia(b)) return media->mediaType;
    auto starts = [&](std::string_view sig, std::size_t at = 0) {
        return b.size() >= at + sig.size() && b.substr(at, sig.size()) == sig;
    };
    // WAV needs both "RIFF" at offset 0 and "WAVE" at offset 8.
    if (starts("RIFF") && starts("WAVE", 8)) return "audio/wav";
    if (starts("OggS")) return "audio/ogg";
    if (starts("ID3")) return "audio/mpeg";
    return "application/octet-stream";
}

std::string essenceOf(std::string_view contentType) {
    // Example: " Audio/WAV; codecs=1" gives "audio/wav".
    if (auto semi = contentType.find(';'); semi != std::string_view::npos) contentType = contentType.substr(0, semi);
    return toLower(trim(contentType));
}

}  // namespace reelwright::runtime
