#pragma once
// Shared by the route files of the studio API server; includes httplib, so never include it from
// a public header.
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "shell/api_server.h"

namespace reelwright::shell::detail {

struct EventStream;

// Open event streams beyond this are refused (503); calls always have workers of their own.
inline constexpr std::size_t MAX_EVENT_STREAMS = 128;
inline constexpr std::size_t API_CALL_WORKERS = 32;
// Request bodies other than the import's and the QR reader's (which has its own limit).
inline constexpr std::size_t MAX_API_BODY_BYTES = 128 * 1024 * 1024;
// Those bodies held in memory at once, over all requests.
inline constexpr std::size_t MAX_BODY_BYTES_HELD = 2 * MAX_API_BODY_BYTES;

struct ServerContext {
    StudioBackend& backend;
    ApiServerOptions options;
    std::string token;
    int port = 0;
    std::string origin;  // "http://127.0.0.1:<port>"
    std::string host;    // "127.0.0.1:<port>"

    std::mutex streamsMutex;
    std::list<std::weak_ptr<EventStream>> streams;
    std::atomic<bool> stopping{false};

    std::mutex bodiesMutex;
    std::size_t bodyBytesHeld = 0;
    std::unordered_map<const httplib::Request*, std::size_t> bodiesHeld;

    ServerContext(StudioBackend& b, ApiServerOptions o) : backend(b), options(std::move(o)) {}
};

// Answers with {"error": message} and the status.
void sendError(httplib::Response& res, int status, const std::string& message);
void sendJson(httplib::Response& res, const Json& body, int status = 200);
// Runs handler, mapping BadRequest to 400, NotFound to 404 and other failures to 500.
void guarded(httplib::Response& res, const std::function<void()>& handler);

bool constantTimeEquals(const std::string& a, const std::string& b);
bool hasValidBearer(const ServerContext& ctx, const httplib::Request& req);
// A "sig" parameter that signs the request's path (see url_signature.h).
bool hasValidSignature(const ServerContext& ctx, const httplib::Request& req);

// Reserves room for a body about to be read; false when the bodies held already fill the budget.
// The room is given back once the request has been handled (installBodyBudget).
bool admitBody(ServerContext& ctx, const httplib::Request& req, std::size_t bytes);
void installBodyBudget(httplib::Server& server, ServerContext& ctx);

// The server's worker threads: grown on demand, see api_workers.cpp.
httplib::TaskQueue* makeApiWorkers();

// Installed in this order by ApiServer::start.
void installGuards(httplib::Server& server, ServerContext& ctx);
void installQr(httplib::Server& server);
void installCalls(httplib::Server& server, ServerContext& ctx);
void installMedia(httplib::Server& server, ServerContext& ctx);
void installEvents(httplib::Server& server, ServerContext& ctx);
void installStatic(httplib::Server& server, ServerContext& ctx);
// Exports leave as they are: httplib would brotli-compress them on the fly for any client that
// accepts it (minutes for tens of MB), while base64 media hardly shrink.
void leaveDownloadsUncompressed(httplib::Request& req);
// Wakes every open event stream so that it ends.
void closeEventStreams(ServerContext& ctx);

}  // namespace reelwright::shell::detail
