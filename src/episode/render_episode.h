#pragma once
// Renders a plan into one video file and its WebVTT cues, frame by frame: only the segment being
// drawn is held in memory, whatever the episode's length.
#include <filesystem>

#include "episode/episode_plan.h"

namespace reelwright::episode {

struct RenderResult {
    double seconds = 0;     // running time
    std::size_t cues = 0;
};

// Each file is written as "<name>.part" and renamed once complete; a failed or cancelled render
// leaves neither. Throws RenderCancelled when progress answers false, std::runtime_error (with the
// message for the user) when the render fails. A scene whose clip cannot be read shows its still,
// and one whose still cannot be read shows the placeholder still.
RenderResult renderEpisode(const EpisodePlan& plan, const std::filesystem::path& videoFile,
                           const std::filesystem::path& captionsFile, const ProgressListener& progress);

// The frames a segment of this many seconds takes.
long framesFor(double seconds);

}  // namespace reelwright::episode
