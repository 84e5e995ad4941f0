#pragma once
// Clips: a few seconds of VP8 in WebM, made with ffmpeg's libraries, that Chromium and WebKitGTK play.
#include <string>
#include <string_view>

namespace reelwright::sim {

struct Clip {
    std::string bytes;
    std::string mime;  // "video/webm"
};

struct ClipSize {
    int width = 320;
    int height = 240;
    int fps = 12;
    int frames = 30;
};

// With a still (PNG, JPEG, ...) the clip slowly pushes in on it; without one it films the drawn set.
// Throws std::runtime_error when the encoder is missing or fails.
Clip encodeClip(std::string_view prompt, std::string_view stillBytes, ClipSize size = {});

}  // namespace reelwright::sim
