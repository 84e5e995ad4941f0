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

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    Headers headers;
    std::string body;
    std::int64_t timeoutMs = 0;  // 0: no limit
    std::shared_ptr<CancelToken> cancel;
};

struct HttpResponse {
    int status = 0;
    Headers headers;  // names as sent by the server
    std::string body;

    // First header with that name, compared without letter case; empty when absent.
    std::string header(std::string_view name) const;
    bool ok() const { return status >= 200 && status < 300; }
};

// No HTTP answer arrived: the request never reached a server or the head never came back.
class TransportError : public std::runtime_error {
public:
    enum class Kind { Refused, Reset, NameNotResolved, TimedOut, Cancelled, Tls, Other };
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
