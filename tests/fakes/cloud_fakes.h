#pragma once
// Loopback stand-ins for the cloud services (Gemini, OpenAI, Anthropic, OpenRouter, OpenCode,
// Runway, Luma). One scripted server per test: every request is recorded, and each route answers
// from a script of replies (the last one repeats) or from a handler. Helpers below build the
// replies in each service's own wire format.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/json.h"

namespace reelwright::fakes {

struct RecordedRequest {
    std::string method;
    std::string path;    // decoded by the server
    std::string target;  // as sent: raw path and query
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    bool hasHeader(const std::string& name) const;   // without letter case
    std::string header(const std::string& name) const;  // "" when absent
    // The body as JSON; throws when it is not JSON.
    Json json() const;
};

struct FakeReply {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    std::int64_t delayMs = 0;  // real time before the answer: a slow service
    std::vector<std::pair<std::string, std::string>> headers;

    static FakeReply json(const Json& body, int status = 200);
    static FakeReply raw(int status, std::string body, std::string contentType);
};

using FakeHandler = std::function<FakeReply(const RecordedRequest&)>;

class FakeServer {
public:
    // Listens on 127.0.0.1 at a free port until destroyed.
    FakeServer();
    ~FakeServer();
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    // "http://127.0.0.1:<port>"
    std::string origin() const;
    int port() const;

    // Replies for one method and decoded path, in order; the last one repeats. A path ending
    // in "*" matches every path that begins with the text before it. Later scripts for the
    // same route replace earlier ones. Unscripted routes answer 404 with a JSON error.
    void script(const std::string& method, const std::string& path, std::vector<FakeReply> replies);
    void handle(const std::string& method, const std::string& path, FakeHandler handler);

    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requestsTo(const std::string& method, const std::string& path) const;
    std::size_t count(const std::string& method, const std::string& path) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Sets REELWRIGHT_<SERVICE>_HOST for the life of the object, restoring the old value after.
class ScopedHostOverride {
public:
    ScopedHostOverride(std::string serviceName, const std::string& origin);
    ~ScopedHostOverride();
    ScopedHostOverride(const ScopedHostOverride&) = delete;
    ScopedHostOverride& operator=(const ScopedHostOverride&) = delete;

private:
    std::string variable_;
    std::optional<std::string> previous_;
};

// Replies in each service's wire format.
namespace gemini {
// {"candidates":[{"content":{"parts":[{"text":...}],"role":"model"}}]}
Json textReply(const std::string& text);
Json partsReply(const Json& parts);
Json imageReply(const std::string& base64, const std::string& mimeType);
// {"error":{"code":...,"message":...,"status":...}}
Json errorReply(int code, const std::string& message, const std::string& status);
Json operation(const std::string& name, bool done);
Json doneOperation(const std::string& name, const std::string& videoUri);
}  // namespace gemini

namespace anthropic {
Json textReply(const std::string& text);
Json errorReply(const std::string& type, const std::string& message);
}  // namespace anthropic

namespace chat {  // OpenAI-compatible chat completions (OpenAI, OpenRouter, OpenCode, custom)
Json textReply(const std::string& text);
Json partsReply(const Json& contentParts);
Json errorReply(const std::string& message);
}  // namespace chat

namespace images {  // OpenAI-compatible images endpoint
Json base64Reply(const std::string& base64);
Json urlReply(const std::string& url);
}  // namespace images

namespace runway {
Json task(const std::string& id, const std::string& status);
Json succeeded(const std::string& id, const std::string& clipUrl);
}  // namespace runway

namespace luma {
Json generation(const std::string& id, const std::string& state);
Json completed(const std::string& id, const std::string& clipUrl);
}  // namespace luma

namespace sora {
Json video(const std::string& id, const std::string& status);
}  // namespace sora

// A clip download: the bytes with their media type.
FakeReply clip(const std::string& bytes, const std::string& mediaType);

}  // namespace reelwright::fakes
