/*
 * Turns a show's JSON into a plan for rendering one episode video, and parses the user's episode
 * choices. episodeChoicesFromJson checks the optional format, size and seconds-per-still fields of
 * a request body and throws on any bad value. Its result then feeds episodePlanFor, which lays out
 * a title card, one segment per scene and an end card. Scene media are not read while planning:
 * each segment holds a small function that calls the given MediaReader when the renderer asks. The
 * name helpers share one base name, so the video and its captions file are named alike.
 */
#include "studio/episode_plan.h"

#include <stdexcept>

#include "studio/records.h"

namespace reelwright::studio {

namespace {

// Maps each accepted size name to its pixel dimensions.
struct SizeChoice {
    const char* name;
    int width, height;
};
constexpr SizeChoice kSizes[] = {{"640x480", 640, 480}, {"960x720", 960, 720}};

// A show with an empty title gets "Reelwright - Episode" as its base name.
std::string baseName(const Json& show) {
    std::string title = Sitcom(show).showTitle();
    return (title.empty() ? std::string("Reelwright") : title) + " - Episode";
}

}  // namespace

EpisodeChoices episodeChoicesFromJson(const Json& body) {
    EpisodeChoices choices;
    // A missing or null field keeps the default already in EpisodeChoices.
    if (auto it = body.find("format"); it != body.end() && !it->is_null()) {
        if (*it == "mp4") choices.container = episode::Container::Mp4;
        else if (*it == "webm") choices.container = episode::Container::WebM;
        else throw std::invalid_argument("\"format\" must be \"mp4\" or \"webm\".");
    }
    if (auto it = body.find("size"); it != body.end() && !it->is_null()) {
        bool known = false;
        // The names are distinct, so at most one entry matches; any other text throws.
        for (const auto& size : kSizes) {
            if (*it == size.name) {
                choices.width = size.width;
                choices.height = size.height;
                known = true;
            }
        }
        if (!known) throw std::invalid_argument("\"size\" must be \"640x480\" or \"960x720\".");
    }
    if (auto it = body.find("sceneSeconds"); it != body.end() && !it->is_null()) {
        // The negated range test rejects any number outside 1 to 30: 0.5 throws, while 1 and 30
        // are accepted.
        if (!it->is_number() || !(it->get<double>() >= 1 && it->get<double>() <= 30)) {
            throw std::invalid_argument("\"sceneSeconds\" must be a number from 1 to 30.");
        }
        choices.stillSeconds = it->get<double>();
    }
    return choices;
}

// readMedia is copied into each segment's functions, so it must outlive the plan; no media is read
// here.
episode::EpisodePlan episodePlanFor(const Json& show, const EpisodeChoices& choices, MediaReader readMedia) {
    const Sitcom sitcom(show);
    episode::EpisodePlan plan;
    plan.width = choices.width;
    plan.height = choices.height;
    plan.container = choices.container;

    episode::Segment title;
    title.kind = episode::Segment::Kind::TitleCard;
    title.title = sitcom.showTitle();
    title.tagline = sitcom.tagline();
    title.seconds = episode::TITLE_CARD_SECONDS;
    plan.segments.push_back(title);

    for (const auto& scene : sitcom.scenes()) {
        episode::Segment segment;
        segment.kind = episode::Segment::Kind::Scene;
        segment.title = scene.title();
        // Every scene has its cue: its description, else its title.
        segment.caption = scene.description().empty() ? scene.title() : scene.description();
        segment.seconds = choices.stillSeconds;
        const std::string still = scene.imageUrl();
        // The placeholder still is drawn as such by the renderer.
        if (!still.empty() && still != PLACEHOLDER_STILL) segment.still = [readMedia, still] { return readMedia(still); };
        const auto clip = scene.videoUrl();
        // A clip is used only when completed and non-empty; processing or failed scenes keep their
        // still.
        if (scene.videoStatus() == "completed" && clip && !clip->empty()) {
            segment.clip = [readMedia, url = *clip] { return readMedia(url); };
        }
        plan.segments.push_back(std::move(segment));
    }

    episode::Segment end;
    end.kind = episode::Segment::Kind::EndCard;
    end.title = sitcom.showTitle();
    for (const auto& entity : sitcom.entities()) {
        // Only CHARACTER entities with a name are credited, in the entities' order.
        if (entity.type() == "CHARACTER" && !entity.name().empty()) end.starring.push_back(entity.name());
    }
    end.seconds = episode::END_CARD_SECONDS;
    plan.segments.push_back(std::move(end));
    return plan;
}

std::string episodeFileName(const Json& show, episode::Container container) {
    // Any container other than Mp4 is named .webm.
    return baseName(show) + (container == episode::Container::Mp4 ? ".mp4" : ".webm");
}

std::string episodeCaptionsFileName(const Json& show) { return baseName(show) + ".vtt"; }

const char* episodeMediaType(episode::Container container) {
    return container == episode::Container::Mp4 ? "video/mp4" : "video/webm";
}

}  // namespace reelwright::studio
