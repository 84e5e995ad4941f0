#pragma once
// A still or clip a service hands back as an address outside the studio is fetched here into
// bytes the studio keeps, so the page never loads anything from elsewhere. No header goes with
// the request or its redirects (no key leaves with it); the bytes must be of the kind asked for.
#include <string>

#include "platform/http_client.h"
#include "platform/media_sniff.h"

namespace reelwright::studio {

inline constexpr const char* STILL_NOT_FETCHED_MESSAGE = "The still at the address the service gave could not be fetched.";
inline constexpr const char* CLIP_NOT_FETCHED_MESSAGE = "The clip at the address the service gave could not be fetched.";

// A base64 data URL of the bytes at url, typed by the bytes. Throws generation::UserError with
// the message of the kind when the address does not answer, answers too much, or gives anything
// but an image (a still) or a video (a clip).
std::string fetchOutsideMedia(platform::HttpClient& http, const std::string& url, platform::MediaKind kind);

}  // namespace reelwright::studio
