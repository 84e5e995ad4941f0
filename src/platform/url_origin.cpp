/*
 * Parses URLs with libcurl's URL API, either into a comparable origin string or into a readable
 * origin for messages. UrlHandle owns the parsed handle and copies each requested part out,
 * freeing curl's copy.
 */
#include "platform/url_origin.h"

#include <curl/curl.h>

#include <cctype>

namespace reelwright::platform {

namespace {

struct UrlHandle {
    CURLU* handle = curl_url();
    ~UrlHandle() { curl_url_cleanup(handle); }
    std::optional<std::string> part(CURLUPart which, unsigned int flags = 0) const {
        char* text = nullptr;
        if (curl_url_get(handle, which, &text, flags) != CURLUE_OK || text == nullptr) return std::nullopt;
        std::string out(text);
        curl_free(text);
        return out;
    }
};

}  // namespace

std::optional<RequestTarget> requestTarget(std::string_view url) {
    UrlHandle parsed;
    if (parsed.handle == nullptr) return std::nullopt;
    // c_str() would end the string at an embedded NUL, so curl would parse a shorter URL than the
    // one given.
    if (url.find('\0') != std::string_view::npos) return std::nullopt;
    if (curl_url_set(parsed.handle, CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) return std::nullopt;
    auto scheme = parsed.part(CURLUPART_SCHEME);
    auto host = parsed.part(CURLUPART_HOST);
    auto port = parsed.part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host || !port || (*scheme != "http" && *scheme != "https")) return std::nullopt;
    // Host names compare without letter case.
    for (auto& c : *host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    RequestTarget target;
    target.origin = *scheme + "://" + *host + ":" + *port;
    // Either a user name or a password in the URL sets this.
    target.hasUserInfo = parsed.part(CURLUPART_USER).has_value() || parsed.part(CURLUPART_PASSWORD).has_value();
    return target;
}

std::string originForMessages(std::string_view url) {
    UrlHandle parsed;
    if (parsed.handle == nullptr || url.find('\0') != std::string_view::npos) return "the server";
    if (curl_url_set(parsed.handle, CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) return "the server";
    auto scheme = parsed.part(CURLUPART_SCHEME);
    auto host = parsed.part(CURLUPART_HOST);
    auto port = parsed.part(CURLUPART_PORT);
    if (!scheme || !host) return "the server";
    return *scheme + "://" + *host + (port ? ":" + *port : std::string());
}

}  // namespace reelwright::platform
