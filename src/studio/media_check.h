#pragma once
// Stills and clips come from archives, runtimes and providers that may be hostile. Only media
// that are what they claim are kept: a still whose bytes are not an image becomes the
// placeholder still, a clip whose bytes are not a video becomes a failed clip. An address
// outside the studio (http, https) is neither: the page loads media from the studio only, and a
// stranger's archive must not make the studio reach out. Stored references pass as they are;
// what the studio serves itself is checked again when it is served.
#include <optional>
#include <string>
#include <string_view>

#include "platform/json.h"

namespace reelwright::studio {

inline constexpr const char* CLIP_NOT_A_VIDEO_MESSAGE = "The clip that came back is not a video.";
inline constexpr const char* CLIP_OUTSIDE_MESSAGE = "The clip was an address outside the studio and was not kept.";

// True for http:// and https:// in any letter case.
bool isOutsideAddress(std::string_view text);

bool isInertStill(std::string_view still);
// The still itself when it may be kept, else PLACEHOLDER_STILL. Undecodable base64, SVG (other
// than the placeholder), HTML, scripts and any other scheme are not stills.
std::string inertStill(std::string_view still);

// True when the clip may be kept: a base64 data URL of video bytes, a reference.
bool isInertClip(std::string_view clip);

struct InertChanges {
    int stills = 0;  // replaced by the placeholder still
    int clips = 0;   // dropped, the scene's clip marked failed
    bool any() const { return stills + clips > 0; }
};
// Applies both to every scene of a show ("imageUrl", and "videoUrl" with its "videoStatus"
// and "videoError"), and tells what it changed.
InertChanges makeMediaInert(Json& show);

}  // namespace reelwright::studio
