/*
 * Builds the headers every runtime route expects and sends requests with a bounded retry on rate
 * limiting. runtimeHeaders derives the key, app, mode and optional cluster headers from the
 * settings. runtimeFetch sends the request, sleeps through the context clock on 429, and turns
 * transport failures and other non-2xx answers into QuorvelError. sentPlaceholderKey decides how
 * key failures are worded.
 */
#include "runtime/runtime_fetch.h"

#include "platform/clock.h"
#include "runtime/json_read.h"
#include "runtime/modes.h"
#include "runtime/runtime_errors.h"

namespace reelwright::runtime {

platform::Headers runtimeHeaders(const RuntimeContext& ctx, const Json& settings,
                                 const RuntimeHeaderOptions& options) {
    platform::Headers headers;
    headers.emplace_back("Authorization", "Bearer " + runtimeKeyOf(&settings, ctx.mirrors));
    headers.emplace_back("quorvel-app", runtimeAppName(settings));
    headers.emplace_back("quorvel-scope", "user");
    std::string mode = options.mode;
    // Only a leading "quorvel/" is dropped: "quorvel/text" is sent as "text", and other ids pass
    // unchanged.
    if (mode.rfind("quorvel/", 0) == 0) mode.erase(0, 8);
    headers.emplace_back("quorvel-mode", mode);
    headers.emplace_back("quorvel-accept", options.accept.value_or("image,video"));
    if (options.withBody) headers.emplace_back("Content-Type", "application/json");
    if (options.intent) headers.emplace_back("quorvel-intent", *options.intent);
    Json quorvel = objectAt(settings, "quorvel");
    auto cluster = textAt(quorvel, "cluster");
    // The cluster header is sent only when a cluster is configured and the mode's disposition is
    // cluster. Persist requires persistCluster to be exactly true.
    if (cluster && parseModeId(options.mode).disposition == "cluster") {
        headers.emplace_back("quorvel-cluster", *cluster);
        if (boolAt(quorvel, "persistCluster") == true) headers.emplace_back("quorvel-persist", "1");
    }
    return headers;
}

bool sentPlaceholderKey(const platform::HttpRequest& request) {
    for (const auto& [name, value] : request.headers) {
        // The header name is matched in these two spellings only.
        if (name == "Authorization" || name == "authorization")
            return value == std::string("Bearer ") + RUNTIME_KEY_PLACEHOLDER;
    }
    // A request with no Authorization header counts as having sent the placeholder.
    return true;
}

platform::HttpResponse runtimeFetch(const RuntimeContext& ctx, const platform::HttpRequest& request) {
    std::size_t retries = 0;
    for (;;) {
        platform::HttpResponse response;
        try {
            response = ctx.http.send(request);
        } catch (const platform::TransportError&) {
            throw runtimeUnreachable();
        }
        if (response.ok()) return response;
        // retries indexes the delay table. After the third wait, a fourth 429 in a row falls
        // through to error shaping, after four sends and 14000 ms of waiting.
        if (response.status == 429 && retries < RATE_LIMIT_DELAYS_MS.size()) {
            ctx.clock.sleep(RATE_LIMIT_DELAYS_MS[retries++]);
            continue;
        }
        // The placeholder question only matters for 401 and 403, so other statuses always pass
        // false.
        bool placeholder = (response.status == 401 || response.status == 403) && sentPlaceholderKey(request);
        throw shapeRuntimeError(response, placeholder, request.url);
    }
}

}  // namespace reelwright::runtime
