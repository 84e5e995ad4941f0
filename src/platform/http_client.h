#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace reelwright::platform {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Shared between the caller and a request in flight; cancel() aborts the transfer.
class CancelToken {
public:
    void cancel() { cancelled_.store(true); }
    bool cancelled() const { return cancelled_.load(); }

private:
    std::atomic<bool> cancelled_{false};
};

// Bodies beyond this end the transfer with TransportError::Kind::TooLarge: replies in general,
// and downloads of stills and clips.
inline constexpr std::size_t DEFAULT_MAX_BODY_BYTES = 64 * 1024 * 1024;
inline constexpr std::size_t MEDIA_MAX_BODY_BYTES = 512 * 1024 * 1024;

enum class Redirects {
    SameOrigin,  // calls that carry a key: a redirect to another origin is answered as it came
    Any,         // media downloads: followed anywhere, without any of the request's headers
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    Headers headers;
    std::string body;
    std::int64_t timeoutMs = 0;  // 0: no limit
    std::shared_ptr<CancelToken> cancel;
    Redirects redirects = Redirects::SameOrigin;
    std::size_t maxBodyBytes = DEFAULT_MAX_BODY_BYTES;
};

struct HttpResponse {
    int status = 0;
    Headers headers;  // names as sent by the server
    std::string body;

    // First header with that name, compared without letter case; empty when absent.
    std::string header(std::string_view name) const;
    bool ok() const { return status >= 200 && status < 300; }
};

// No usable HTTP answer arrived: the request never reached a server, the head never came back,
// or the body grew past the request's limit.
class TransportError : public std::runtime_error {
public:
    enum class Kind { Refused, Reset, NameNotResolved, TimedOut, Cancelled, Tls, TooLarge, Other };
    TransportError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

class HttpClient {
public:
    virtual ~HttpClient() = default;
    // Returns any HTTP answer, whatever its status; throws TransportError when none arrived.
    virtual HttpResponse send(const HttpRequest& request) = 0;
};

// libcurl with TLS verification on. Safe to share between threads.
std::shared_ptr<HttpClient> makeCurlHttpClient();

}  // namespace reelwright::platform
