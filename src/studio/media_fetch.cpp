#include "studio/media_fetch.h"

#include <cctype>

#include "generation/cloud_wire.h"
#include "generation/user_error.h"
#include "platform/base64.h"
#include "platform/log.h"

namespace reelwright::studio {

namespace {

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    }
    return true;
}

}  // namespace

bool isOutsideAddress(std::string_view text) {
    return startsWithNoCase(text, "https://") || startsWithNoCase(text, "http://");
}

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
    const auto sniffed = response.ok() ? platform::sniffMedia(response.body) : std::nullopt;
    if (!sniffed || sniffed->kind != kind) throw generation::UserError(failure);
    return platform::makeDataUrl(sniffed->mediaType, response.body);
}

}  // namespace reelwright::studio
