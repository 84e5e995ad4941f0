#include "fakes/cloud_fakes.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace reelwright::fakes {

namespace {

// Casting to unsigned char keeps tolower defined for bytes above 127; different lengths fail at
// once.
bool sameNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

bool pathMatches(const std::string& pattern, const std::string& path) {
    if (!pattern.empty() && pattern.back() == '*') return path.rfind(pattern.substr(0, pattern.size() - 1), 0) == 0;
    return pattern == path;
}

}  // namespace

bool RecordedRequest::hasHeader(const std::string& name) const {
    return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return sameNoCase(h.first, name); });
}

// The first header of that name wins; an absent one gives an empty string, so hasHeader tells it
// from an empty value.
std::string RecordedRequest::header(const std::string& name) const {
    for (const auto& [key, value] : headers)
        if (sameNoCase(key, name)) return value;
    return "";
}

Json RecordedRequest::json() const { return Json::parse(body); }

FakeReply FakeReply::json(const Json& body, int status) {
    FakeReply reply;
    reply.status = status;
    reply.body = body.dump();
    return reply;
}

FakeReply FakeReply::raw(int status, std::string body, std::string contentType) {
    FakeReply reply;
    reply.status = status;
    reply.body = std::move(body);
    reply.contentType = std::move(contentType);
    return reply;
}

struct FakeServer::Impl {
    struct Route {
        std::string method;
        std::string path;
        FakeHandler handler;
    };

    httplib::Server server;
    std::thread thread;
    int port = 0;
    mutable std::mutex mutex;
    std::vector<Route> routes;
    std::vector<RecordedRequest> recorded;

    // Records the request before choosing a handler, so unmatched requests are counted too. The
    // handler is copied out under the lock and called after it is released, so a slow or delayed
    // reply blocks neither other requests nor the test's reads.
    void serve(const httplib::Request& req, httplib::Response& res) {
        RecordedRequest request;
        request.method = req.method;
        request.path = req.path;
        request.target = req.target;
        for (const auto& [key, value] : req.headers) request.headers.emplace_back(key, value);
        request.body = req.body;

        FakeHandler handler;
        {
            std::lock_guard<std::mutex> lock(mutex);
            recorded.push_back(request);
            // The newest script for a route wins.
            for (auto it = routes.rbegin(); it != routes.rend(); ++it) {
                if (it->method == req.method && pathMatches(it->path, req.path)) {
                    handler = it->handler;
                    break;
                }
            }
        }
        // With no route, a 404 JSON error names the path.
        FakeReply reply = handler ? handler(request)
                                  : FakeReply::json({{"error", {{"message", "No such route: " + req.path}}}}, 404);
        // Sleeps on this request's thread before answering.
        if (reply.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(reply.delayMs));
        res.status = reply.status;
        for (const auto& [key, value] : reply.headers) res.set_header(key, value);
        res.set_content(reply.body, reply.contentType.c_str());
    }
};

FakeServer::FakeServer() : impl_(std::make_unique<Impl>()) {
    auto serve = [this](const httplib::Request& req, httplib::Response& res) { impl_->serve(req, res); };
    impl_->server.Get(".*", serve);
    impl_->server.Post(".*", serve);
    impl_->server.Put(".*", serve);
    impl_->server.Patch(".*", serve);
    impl_->server.Delete(".*", serve);
    // Port 0 or a negative value means binding failed.
    impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
    if (impl_->port <= 0) throw std::runtime_error("fake server could not bind to 127.0.0.1");
    impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
    // Waits up to about 2 s, 2000 times 1 ms, for the listener to run, then returns either way.
    for (int i = 0; i < 2000 && !impl_->server.is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeServer::~FakeServer() {
    // Stopping ends listen_after_bind so the thread can be joined; impl_ is still alive, as
    // members are destroyed after this body.
    impl_->server.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

std::string FakeServer::origin() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

int FakeServer::port() const { return impl_->port; }

// Replies are given in order and the last one repeats: with [A, B] the requests get A, B, B, B.
// The counter has its own mutex because handlers run outside the server's lock.
void FakeServer::script(const std::string& method, const std::string& path, std::vector<FakeReply> replies) {
    if (replies.empty()) throw std::invalid_argument("a script needs at least one reply");
    auto state = std::make_shared<std::pair<std::mutex, std::size_t>>();
    auto shared = std::make_shared<std::vector<FakeReply>>(std::move(replies));
    handle(method, path, [state, shared](const RecordedRequest&) {
        std::lock_guard<std::mutex> lock(state->first);
        std::size_t index = std::min(state->second, shared->size() - 1);
        ++state->second;
        return (*shared)[index];
    });
}

// The newest route for a method and path shadows earlier ones, since serve searches from the back.
void FakeServer::handle(const std::string& method, const std::string& path, FakeHandler handler) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->routes.push_back({method, path, std::move(handler)});
}

std::vector<RecordedRequest> FakeServer::requests() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // Returns a copy taken under the lock, so the test can read it while requests keep arriving.
    return impl_->recorded;
}

// path is a pattern with the same trailing * rule as routes.
std::vector<RecordedRequest> FakeServer::requestsTo(const std::string& method, const std::string& path) const {
    std::vector<RecordedRequest> out;
    std::lock_guard<std::mutex> lock(impl_->mutex);
    for (const auto& request : impl_->recorded)
        if (request.method == method && pathMatches(path, request.path)) out.push_back(request);
    return out;
}

std::size_t FakeServer::count(const std::string& method, const std::string& path) const {
    return requestsTo(method, path).size();
}

ScopedHostOverride::ScopedHostOverride(std::string serviceName, const std::string& origin)
    : variable_("REELWRIGHT_" + std::move(serviceName) + "_HOST") {
    // An earlier value is kept for restoring; without one the variable is removed on destruction.
    if (const char* old = std::getenv(variable_.c_str())) previous_ = old;
    ::setenv(variable_.c_str(), origin.c_str(), 1);
}

ScopedHostOverride::~ScopedHostOverride() {
    if (previous_)
        ::setenv(variable_.c_str(), previous_->c_str(), 1);
    else
        ::unsetenv(variable_.c_str());
}

namespace gemini {
// Wraps content parts as one candidate that finished with STOP.
Json partsReply(const Json& parts) {
    return {{"candidates", Json::array({{{"content", {{"parts", parts}, {"role", "model"}}}, {"finishReason", "STOP"}}})},
            {"modelVersion", "fake"}};
}
Json textReply(const std::string& text) { return partsReply(Json::array({{{"text", text}}})); }
Json imageReply(const std::string& base64, const std::string& mimeType) {
    return partsReply(Json::array({{{"inlineData", {{"mimeType", mimeType}, {"data", base64}}}}}));
}
Json errorReply(int code, const std::string& message, const std::string& status) {
    return {{"error", {{"code", code}, {"message", message}, {"status", status}}}};
}
Json operation(const std::string& name, bool done) { return {{"name", name}, {"done", done}}; }
// A finished operation whose response holds one generated video with the given URI.
Json doneOperation(const std::string& name, const std::string& videoUri) {
    return {{"name", name},
            {"done", true},
            {"response",
             {{"@type", "type.googleapis.com/google.ai.generativelanguage.v1beta.PredictLongRunningResponse"},
              {"generateVideoResponse",
               {{"generatedSamples", Json::array({{{"video", {{"uri", videoUri}}}}})}}}}}};
}
}  // namespace gemini

namespace anthropic {
Json textReply(const std::string& text) {
    return {{"id", "msg_fake"},
            {"type", "message"},
            {"role", "assistant"},
            {"content", Json::array({{{"type", "text"}, {"text", text}}})},
            {"stop_reason", "end_turn"}};
}
Json errorReply(const std::string& type, const std::string& message) {
    return {{"type", "error"}, {"error", {{"type", type}, {"message", message}}}};
}
}  // namespace anthropic

namespace chat {
Json partsReply(const Json& contentParts) {
    // One choice from the assistant with the given content and a stop finish reason.
    return {{"id", "chatcmpl-fake"},
            {"object", "chat.completion"},
            {"choices", Json::array({{{"index", 0},
                                      {"message", {{"role", "assistant"}, {"content", contentParts}}},
                                      {"finish_reason", "stop"}}})}};
}
Json textReply(const std::string& text) { return partsReply(text); }
Json errorReply(const std::string& message) {
    return {{"error", {{"message", message}, {"type", "invalid_request_error"}, {"code", nullptr}}}};
}
}  // namespace chat

namespace images {
Json base64Reply(const std::string& base64) {
    return {{"created", 1}, {"data", Json::array({{{"b64_json", base64}}})}};
}
Json urlReply(const std::string& url) { return {{"created", 1}, {"data", Json::array({{{"url", url}}})}}; }
}  // namespace images

namespace runway {
Json task(const std::string& id, const std::string& status) { return {{"id", id}, {"status", status}}; }
// A succeeded task whose output lists the one clip URL.
Json succeeded(const std::string& id, const std::string& clipUrl) {
    return {{"id", id}, {"status", "SUCCEEDED"}, {"output", Json::array({clipUrl})}};
}
}  // namespace runway

namespace luma {
Json generation(const std::string& id, const std::string& state) { return {{"id", id}, {"state", state}}; }
// A completed generation whose video asset is the clip URL.
Json completed(const std::string& id, const std::string& clipUrl) {
    return {{"id", id}, {"state", "completed"}, {"assets", {{"video", clipUrl}}}};
}
}  // namespace luma

namespace sora {
Json video(const std::string& id, const std::string& status) {
    return {{"id", id}, {"object", "video"}, {"status", status}};
}
}  // namespace sora

// Raw media bytes with status 200 and the given content type.
FakeReply clip(const std::string& bytes, const std::string& mediaType) { return FakeReply::raw(200, bytes, mediaType); }

}  // namespace reelwright::fakes
