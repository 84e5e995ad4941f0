#pragma once
// An episode as the renderer sees it: segments in play order, each drawn frame by frame for its
// running time. Media are read when their segment is drawn, so one is held at a time.
#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace reelwright::episode {

enum class Container { Mp4, WebM };

inline constexpr int FRAME_RATE = 25;
inline constexpr int SAMPLE_RATE = 48000;
inline constexpr double TITLE_CARD_SECONDS = 4.0;
inline constexpr double END_CARD_SECONDS = 5.0;
// A scene without a finished clip shows its still this long (the start call may choose 1 to 30).
inline constexpr double DEFAULT_STILL_SECONDS = 6.0;
// A longer clip is cut here, so an outside clip cannot make the episode endless.
inline constexpr double MAX_CLIP_SECONDS = 60.0;
inline constexpr const char* STARRING = "Starring";

// The medium's bytes; nothing when it is gone.
using MediaSource = std::function<std::optional<std::string>()>;

struct Segment {
    enum class Kind { TitleCard, Scene, EndCard };
    Kind kind = Kind::Scene;
    std::string title;                  // cards: the show's title; a scene: its lower third
    std::string tagline;                // the title card
    std::vector<std::string> starring;  // the end card
    std::string caption;                // a scene's cue
    MediaSource still;                  // empty for the placeholder still
    MediaSource clip;                   // empty when the scene has no finished clip
    double seconds = 0;                 // cards and stills; a clip runs its own length
};

struct EpisodePlan {
    int width = 640;
    int height = 480;
    Container container = Container::Mp4;
    std::vector<Segment> segments;
};

struct RenderProgress {
    std::size_t segment = 0;  // counted from 0
    std::size_t segments = 0;
    std::string title;        // the segment being rendered
    double segmentDone = 0;   // of that segment, 0 to 1
    double seconds = 0;       // of the episode rendered so far
};
// Called for every frame; false cancels the render.
using ProgressListener = std::function<bool(const RenderProgress&)>;

class RenderCancelled : public std::runtime_error {
public:
    RenderCancelled() : std::runtime_error("The render was cancelled.") {}
};

}  // namespace reelwright::episode
