// Request bodies held in memory at once, over all connections: a token holder sending several
// large bodies side by side waits for room instead of taking the studio's memory.
#include "shell/api_internal.h"

namespace reelwright::shell::detail {

bool admitBody(ServerContext& ctx, const httplib::Request& req, std::size_t bytes) {
    if (bytes == 0) return true;
    std::lock_guard lock(ctx.bodiesMutex);
    if (ctx.bodyBytesHeld + bytes > MAX_BODY_BYTES_HELD) return false;
    ctx.bodyBytesHeld += bytes;
    ctx.bodiesHeld[&req] = bytes;
    return true;
}

void installBodyBudget(httplib::Server& server, ServerContext& ctx) {
    // Runs once the handler is done with the body, before the answer is written.
    server.set_post_routing_handler([&ctx](const httplib::Request& req, httplib::Response&) {
        std::lock_guard lock(ctx.bodiesMutex);
        auto held = ctx.bodiesHeld.find(&req);
        if (held == ctx.bodiesHeld.end()) return;
        ctx.bodyBytesHeld -= held->second;
        ctx.bodiesHeld.erase(held);
    });
}

}  // namespace reelwright::shell::detail
