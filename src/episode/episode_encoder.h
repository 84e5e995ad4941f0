#pragma once
// The episode's file: H.264 + AAC + mov_text in MP4, or VP8 + Opus + WebVTT in WebM, written as
// frames arrive.
#include <filesystem>
#include <memory>
#include <string>

#include "episode/episode_plan.h"

namespace reelwright::episode {

class EpisodeEncoder {
public:
    // Throws std::runtime_error when an encoder is missing or the file cannot be opened.
    EpisodeEncoder(const std::filesystem::path& file, Container container, int width, int height);
    ~EpisodeEncoder();
    EpisodeEncoder(const EpisodeEncoder&) = delete;
    EpisodeEncoder& operator=(const EpisodeEncoder&) = delete;

    // One frame of width x height ARGB32 pixels.
    void addVideoFrame(const unsigned char* pixels, int stride);
    // Interleaved stereo samples at SAMPLE_RATE.
    void addAudio(const float* samples, std::size_t frames);
    // A subtitle cue; assText as assDialogue makes it.
    void addCue(double start, double end, const std::string& assText);
    // Flushes the encoders and completes the file.
    void finish();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace reelwright::episode
