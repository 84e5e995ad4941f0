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
    int frames = 30;  // 2.5 s
};

// What a clip films: the set a prompt and take describe, live (the cast moves, the camera pushes in
// and drifts), or, given the bytes of a still (PNG, JPEG, ...), a slow push and pan over it. Either
// way the motion ends where it began, so the clip loops without a jump.
struct ClipShot {
    std::string prompt;
    int take = 1;
    std::string stillBytes;
};

// Throws std::runtime_error when the encoder is missing or fails.
Clip encodeClip(const ClipShot& shot, ClipSize size = {});

}  // namespace reelwright::sim
