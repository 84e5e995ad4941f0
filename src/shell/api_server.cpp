/*
 * Serves the studio API from a loopback listener that a background thread runs, with a launch
 * token that gates access. The constructor fixes the token, from the options or freshly random.
 * start() opens the connection front first, because only then is the port known. It then derives
 * the Host and Origin the guards check from that port, installs the guards and routes in order,
 * and runs the front on its own thread. stop() undoes this in reverse.
 */
#include "shell/api_server.h"

#include <sodium.h>

#include <stdexcept>
#include <thread>

#include "shell/api_connections.h"
#include "shell/api_endpoint_models.h"
#include "shell/api_endpoint_test.h"
#include "shell/api_internal.h"

namespace reelwright::shell {

using detail::ServerContext;

std::string makeLaunchToken() {
    // Randomness is drawn only after sodium initialises; a failed initialisation throws instead of
    // returning a weak token.
    if (sodium_init() < 0) throw std::runtime_error("no secure random source");
    unsigned char bytes[32];
    randombytes_buf(bytes, sizeof bytes);
    // 32 bytes give 64 hex digits plus the terminator that sodium_bin2hex writes.
    char hex[sizeof bytes * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
    return hex;
}

std::string cleanFileName(const std::string& name) {
    std::string out;
    for (unsigned char c : name) {
        // Path separators, control characters, quotes and ';' become '_', so a name can neither
        // split a path nor end a quoted header parameter.
        if (c < 0x20 || c == 0x7f || c == '/' || c == '\\' || c == '"' || c == ':' || c == '*' || c == '?' ||
            c == '<' || c == '>' || c == '|' || c == ';') {
            out += '_';
        } else {
            out += static_cast<char>(c);
        }
    }
    // Leading dots would hide the file or climb a folder.
    auto first = out.find_first_not_of(". ");
    // For example, "../x" has already become ".._x" and is trimmed here to "_x".
    out = first == std::string::npos ? std::string() : out.substr(first);
    while (!out.empty() && (out.back() == ' ' || out.back() == '.')) out.pop_back();
    if (out.size() > 200) out.resize(200);
    // A name made only of dots and spaces, or an empty one, comes out as "download".
    return out.empty() ? "download" : out;
}

struct ApiServer::Impl {
    ServerContext ctx;
    detail::RoutedServer server;
    std::unique_ptr<httplib::TaskQueue> workers;
    std::unique_ptr<detail::ConnectionFront> front;
    std::thread thread;
    bool started = false;

    Impl(StudioBackend& backend, ApiServerOptions options) : ctx(backend, std::move(options)) {}
};

ApiServer::ApiServer(StudioBackend& backend, ApiServerOptions options)
    : impl_(std::make_unique<Impl>(backend, std::move(options))) {
    // An empty option token means a fresh random one for each server.
    impl_->ctx.token = impl_->ctx.options.token.empty() ? makeLaunchToken() : impl_->ctx.options.token;
}

ApiServer::~ApiServer() { stop(); }

void ApiServer::start() {
    if (impl_->started) return;
    auto& server = impl_->server;
    auto& ctx = impl_->ctx;
    // What clients are told; the front door closes idle connections later than that.
    server.set_keep_alive_timeout(2);
    impl_->workers.reset(detail::makeApiWorkers());
    impl_->front = std::make_unique<detail::ConnectionFront>(server, *impl_->workers, ctx.options.port,
                                                             detail::leaveDownloadsUncompressed);
    // With option port 0 this is the port actually bound; the Host and Origin the guards compare
    // against are built from it.
    const int port = impl_->front->port();
    ctx.port = port;
    ctx.host = "127.0.0.1:" + std::to_string(port);
    ctx.origin = "http://" + ctx.host;
    // Routes match in the order they are registered, so the specific handlers come before the
    // generic /api/ calls and the catch-all.
    detail::installGuards(server, ctx);
    detail::installBodyBudget(server, ctx);
    detail::installQr(server);
    detail::installEndpointTest(server, ctx);  // before the generic /api/ calls
    detail::installEndpointModels(server, ctx);
    detail::installCalls(server, ctx);
    detail::installMedia(server, ctx);
    detail::installEvents(server, ctx);
    detail::installStatic(server, ctx);  // last: its catch-all answers every other GET
    impl_->thread = std::thread([front = impl_->front.get()] { front->run(); });
    impl_->started = true;
}

void ApiServer::stop() {
    if (!impl_->started) return;
    impl_->started = false;
    impl_->ctx.stopping = true;
    // Event streams are woken before the front stops, so their long-lived connections do not hold
    // up the join.
    detail::closeEventStreams(impl_->ctx);
    impl_->front->stop();
    if (impl_->thread.joinable()) impl_->thread.join();
    impl_->workers->shutdown();
}

int ApiServer::port() const { return impl_->ctx.port; }
const std::string& ApiServer::token() const { return impl_->ctx.token; }
std::string ApiServer::origin() const { return impl_->ctx.origin; }
std::string ApiServer::launchUrl() const { return impl_->ctx.origin + "/?token=" + impl_->ctx.token; }

}  // namespace reelwright::shell
