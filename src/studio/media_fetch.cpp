/*
 * Fetches a still or clip from an outside address and turns it into a data URL typed by its bytes.
 * A transport failure is logged, and it is then reported as a UserError with the kind's fixed
 * message, just like a non-OK answer or bytes that sniff as the other kind. The caller therefore
 * sees one plain message per kind.
 */
#include "studio/media_fetch.h"

#include "generation/cloud_wire.h"
#include "generation/user_error.h"
#include "platform/base64.h"
#include "platform/log.h"
#include "studio/media_check.h"

namespace reelwright::studio {

std::string fetchOutsideMedia(platform::HttpClient& http, const std::string& url, platform::MediaKind kind) {
    const bool still = kind == platform::MediaKind::Image;
    const std::string failure = still ? STILL_NOT_FETCHED_MESSAGE : CLIP_NOT_FETCHED_MESSAGE;
    platform::HttpRequest request;
    request.url = url;
    request.redirects = platform::Redirects::Any;  // followed without any header
    request.maxBodyBytes = still ? platform::DEFAULT_MAX_BODY_BYTES : platform::MEDIA_MAX_BODY_BYTES;
    request.timeoutMs = generation::CLOUD_REQUEST_LIMIT_MS;
    platform::HttpResponse response;
    try {
        response = http.send(request);
    } catch (const platform::TransportError& e) {
        platform::logWarn(std::string("media fetch: ") + e.what());
        throw generation::UserError(failure);
    }
    // A non-OK status skips sniffing, so an error page that happens to be image bytes is still
    // refused.
    const auto sniffed = response.ok() ? platform::sniffMedia(response.body) : std::nullopt;
    if (!sniffed || sniffed->kind != kind) throw generation::UserError(failure);
    return platform::makeDataUrl(sniffed->mediaType, response.body);
}

}  // namespace reelwright::studio
