#include "studio/media_check.h"

#include <cctype>

#include "platform/base64.h"
#include "platform/media_sniff.h"
#include "platform/text_case.h"
#include "studio/library_store.h"
#include "studio/records.h"

namespace reelwright::studio {

bool isOutsideAddress(std::string_view text) {
    return platform::startsWithNoCase(text, "https://") || platform::startsWithNoCase(text, "http://");
}

namespace {

// Passes as it is: nothing, a stored reference or the studio's own media URL.
bool passesAsIs(std::string_view text) {
    return text.empty() || referencedHash(text).has_value() ||
           (text.rfind("/media/", 0) == 0 && text.find_first_not_of(
                "0123456789abcdefABCDEF", 7) == std::string_view::npos);
}

// A base64 data URL whose declared type and bytes are both of the kind; nothing else is.
bool isDataUrlOf(std::string_view text, platform::MediaKind kind) {
    if (!platform::startsWithNoCase(text, "data:")) return false;
    try {
        // The whole payload is checked, but only its first bytes decoded: an archive's stills are
        // decoded once more when they are stored.
        const platform::DataUrlHead url = platform::parseDataUrlHead(text);
        if (!url.base64) return false;
        const auto sniffed = platform::sniffMedia(platform::base64DecodePrefix(url.payload, platform::SNIFF_BYTES));
        const std::string_view declared = kind == platform::MediaKind::Image ? "image/" : "video/";
        return sniffed && sniffed->kind == kind && platform::startsWithNoCase(url.mediaType, declared);
    } catch (const platform::Base64Error&) {
        return false;
    }
}

}  // namespace

bool isInertStill(std::string_view still) {
    return passesAsIs(still) || still == PLACEHOLDER_STILL || isDataUrlOf(still, platform::MediaKind::Image);
}

std::string inertStill(std::string_view still) { return isInertStill(still) ? std::string(still) : PLACEHOLDER_STILL; }

bool isInertClip(std::string_view clip) { return passesAsIs(clip) || isDataUrlOf(clip, platform::MediaKind::Video); }

InertChanges makeMediaInert(Json& show) {
    InertChanges changes;
    if (!show.is_object()) return changes;
    auto scenes = show.find("scenes");
    if (scenes == show.end() || !scenes->is_array()) return changes;
    for (auto& scene : *scenes) {
        if (!scene.is_object()) continue;
        if (auto still = scene.find("imageUrl"); still != scene.end() && still->is_string()) {
            if (!isInertStill(still->get_ref<const std::string&>())) {
                *still = PLACEHOLDER_STILL;
                ++changes.stills;
            }
        }
        if (auto clip = scene.find("videoUrl"); clip != scene.end() && clip->is_string() &&
                                                !isInertClip(clip->get_ref<const std::string&>())) {
            const bool outside = isOutsideAddress(clip->get_ref<const std::string&>());
            scene.erase("videoUrl");
            scene["videoStatus"] = "failed";
            scene["videoError"] = outside ? CLIP_OUTSIDE_MESSAGE : CLIP_NOT_A_VIDEO_MESSAGE;
            ++changes.clips;
        }
    }
    return changes;
}

}  // namespace reelwright::studio
