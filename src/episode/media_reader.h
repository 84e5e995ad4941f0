#pragma once
// Stills and clips read from their bytes in memory with FFmpeg: only the demuxers and decoders of
// the media types the studio stores are allowed, and pictures are bounded before they are scaled.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace reelwright::episode {

// Pixels as cairo's ARGB32 expects them (B, G, R, A in memory), rows `stride` bytes apart.
struct Picture {
    int width = 0;
    int height = 0;
    int stride = 0;
    std::vector<std::uint8_t> pixels;

    Picture() = default;
    Picture(int w, int h);  // opaque black
};

inline constexpr int MAX_SOURCE_SIDE = 8192;

// The first picture of a still (PNG, JPEG, WebP, GIF, BMP), scaled keeping its shape so that it
// just covers coverWidth x coverHeight. Throws std::runtime_error when the bytes are no such image.
Picture decodeStill(std::string bytes, int coverWidth, int coverHeight);

// A clip (MP4 or WebM) decoded as it is played: its pictures fitted into the frame with black
// bars, its sound (if any) as 48 kHz stereo.
class ClipReader {
public:
    // Throws std::runtime_error when the bytes are no clip with a picture.
    ClipReader(std::string bytes, int frameWidth, int frameHeight);
    ~ClipReader();
    ClipReader(const ClipReader&) = delete;
    ClipReader& operator=(const ClipReader&) = delete;

    // Seconds the container declares; 0 when it declares none.
    double duration() const;
    // Draws the picture showing at `seconds` into frame (frameWidth x frameHeight); the last
    // picture stays once the clip has ended.
    void pictureAt(double seconds, Picture& frame);
    // The next `count` stereo sample frames, interleaved; silence where the clip has no sound.
    void takeAudio(std::size_t count, float* out);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace reelwright::episode
