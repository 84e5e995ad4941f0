/*
 * Renders stills and clips through the runtime. It tries the jobs media plane first and falls back
 * to the runtime's native image or video routes only when that plane reports
 * jobs_media_unsupported. A still falls back from the native images route to a chat call that
 * returns an image URL. A clip falls back to the videos route and polls its job until it is done
 * or the read budget runs out. Every remote media address goes through fetchRuntimeMedia, which
 * returns a data URL and decides whether the runtime key may travel with the request.
 */
#include "runtime/runtime_media.h"

#include "platform/base64.h"
#include "platform/clock.h"
#include "platform/http_client.h"
#include "platform/json_limits.h"
#include "platform/log.h"
#include "platform/url_origin.h"
#include "runtime/jobs_error_text.h"
#include "runtime/json_read.h"
#include "runtime/media_type.h"
#include "runtime/modes.h"
#include "runtime/runtime_chat.h"
#include "runtime/runtime_errors.h"
#include "runtime/runtime_fetch.h"
#include "runtime/url.h"

namespace reelwright::runtime {
namespace {

// Time limits that only keep a silent runtime from holding a worker forever.
constexpr std::int64_t RENDER_REQUEST_LIMIT_MS = 900000;
constexpr std::int64_t MEDIA_FETCH_LIMIT_MS = 900000;
constexpr std::int64_t CLIP_STATUS_LIMIT_MS = 120000;

// Mirrors the parse in runtimeChat: an over-limit or unreadable body becomes bad_reply with the
// answer's status.
Json readReply(const platform::HttpResponse& response) {
    Json reply;
    try {
        reply = platform::parseLimitedJson(response.body, platform::MEDIA_JSON_LIMITS, "Quorvel's answer");
    } catch (const platform::JsonLimitError& error) {
        throw QuorvelError(error.what(), "bad_reply", response.status);
    }
    if (reply.is_discarded())
        throw QuorvelError("Quorvel sent an answer Reelwright could not read.", "bad_reply", response.status);
    return reply;
}

// The log line keeps the stage and raw text for maintainers. The raised error uses
// jobsErrorUserText's wording together with the media error's code, status and fixes.
QuorvelError asQuorvelError(const DuskmillMediaError& error) {
    platform::logWarn(std::string("Jobs media plane (") + error.stage() + "): " + error.what());
    return QuorvelError(jobsErrorUserText(error), error.code(), error.status(), error.fix());
}

// Brackets around an IPv6 literal are stripped first, so "[::1]" matches. Any host beginning with
// "127." counts as loopback.
bool isLoopbackHost(std::string host) {
    if (host.size() >= 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
    return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

std::string mediaFromJobs(const MediaResult& result) { return platform::makeDataUrl(result.mime, result.blob); }

// Asks for one image as base64. A base64 answer is always labelled PNG, while a URL answer is
// fetched and typed from its response.
std::string nativeStill(const RuntimeContext& ctx, const Json& settings, const StillRequest& request) {
    Json body = {{"model", request.mode}, {"prompt", request.prompt}, {"n", 1}, {"response_format", "b64_json"}};
    if (request.controls) body["quorvel_controls"] = *request.controls;
    platform::HttpRequest http;
    http.method = "POST";
    http.url = runtimeBaseUrlOf(settings) + "/images/generations";
    http.headers = runtimeHeaders(ctx, settings, {request.mode, true, "image", "image"});
    http.body = body.dump();
    http.timeoutMs = RENDER_REQUEST_LIMIT_MS;
    Json reply = readReply(runtimeFetch(ctx, http));
    // An answer with no data array, or an empty one, falls through both checks to
    // no_image_returned.
    Json first = reply.is_object() && reply.contains("data") && reply["data"].is_array() && !reply["data"].empty()
                     ? reply["data"][0]
                     : Json::object();
    if (auto b64 = textAt(first, "b64_json")) return "data:image/png;base64," + *b64;
    if (auto url = textAt(first, "url")) return fetchRuntimeMedia(ctx, settings, *url);
    throw QuorvelError("Quorvel returned no image data.", "no_image_returned", 200,
                       {"Check Setup › Media in the runtime"});
}

// Sends a single user message holding one text part. Only the first media URL of the reply is
// used. When no URL comes back, the reply's own text becomes the error message where there is one.
std::string chatStill(const RuntimeContext& ctx, const Json& settings, const StillRequest& request) {
    RuntimeCall call;
    call.mode = request.mode;
    call.messages = Json::array({{{"role", "user"}, {"content", Json::array({{{"type", "text"}, {"text", request.prompt}}})}}});
    call.intent = "image";
    call.accept = "image";
    RuntimeChatReply reply = runtimeChat(ctx, settings, call);
    if (reply.mediaUrls.empty()) {
        throw QuorvelError(reply.text.empty() ? "Quorvel answered without an image." : reply.text,
                           "no_image_returned", 200, {"Pick a mode whose class is image"});
    }
    return fetchRuntimeMedia(ctx, settings, reply.mediaUrls.front());
}

}  // namespace

// Privacy precedence: an explicit mediaPrivacy other than "runtime" wins. Otherwise a local
// disposition, from either the mode or the settings, forces "local-only". Otherwise privacy keeps
// the JobsContext default.
JobsContext jobsContextFor(const RuntimeContext& ctx, const Json& settings, const std::string& mode) {
    JobsContext jobs;
    jobs.baseUrl = runtimeBaseUrlOf(settings);
    jobs.apiKey = runtimeKeyOf(&settings, ctx.mirrors);
    jobs.app = runtimeAppName(settings);
    Json quorvel = objectAt(settings, "quorvel");
    auto privacy = textAt(quorvel, "mediaPrivacy");
    if (privacy && *privacy != "runtime") {
        jobs.privacy = *privacy;
    } else if (parseModeId(mode).disposition == "local" || textAt(quorvel, "disposition") == "local") {
        jobs.privacy = "local-only";
    }
    return jobs;
}

// With no class info, or info naming neither a chat carrier nor routes, the answer is native. A
// listed native path wins even over a chat carrier. An image class with a chat carrier and no
// native path gives chat. Video never gets chat, so without its path it gives none.
std::string chooseMediaRoute(const std::string& want, const std::optional<RuntimeClassRoutes>& info) {
    if (!info || (!info->chatCarrier && !info->routes)) return "native";
    std::string nativePath = want == "image" ? "/v1/images/generations" : "/v1/videos";
    if (info->routes) {
        for (const auto& route : *info->routes)
            if (textAt(route, "path") == nativePath) return "native";
    }
    if (want == "image" && info->chatCarrier == true) return "chat";
    return "none";
}

std::string fetchRuntimeMedia(const RuntimeContext& ctx, const Json& settings, const std::string& url) {
    // Data URLs are returned unchanged and no request is made.
    if (url.rfind("data:", 0) == 0) return url;
    std::string base = runtimeBaseUrlOf(settings);
    auto runtime = parseUrl(base);
    // A path-only address is the runtime's own.
    std::string target = (!url.empty() && url.front() == '/' && runtime) ? runtime->origin() + url : url;
    auto parsed = parseUrl(target);
    if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https")) {
        throw QuorvelError("Quorvel pointed at a media address Reelwright will not open.", "bad_media_url", 0);
    }
    std::string key = runtimeKeyOf(&settings, ctx.mirrors);
    // The runtime key goes only to the runtime itself, or to another loopback address on its port,
    // and only when libcurl, which sends the request, reads the same origin (no user info or
    // backslash tricks).
    const auto sent = platform::requestTarget(target);
    const auto meant = platform::requestTarget(parsed->origin());
    bool ownHost = runtime && sent && meant && !sent->hasUserInfo && sent->origin == meant->origin &&
                   (parsed->origin() == runtime->origin() ||
                    (isLoopbackHost(parsed->host) && isLoopbackHost(runtime->host) &&
                     parsed->scheme == runtime->scheme && parsed->port == runtime->port));
    platform::HttpRequest request;
    request.url = target;
    if (ownHost) request.headers.emplace_back("Authorization", "Bearer " + key);
    request.timeoutMs = MEDIA_FETCH_LIMIT_MS;
    request.maxBodyBytes = platform::MEDIA_MAX_BODY_BYTES;
    // Without the key, a media address may redirect anywhere.
    if (!ownHost) request.redirects = platform::Redirects::Any;
    platform::HttpResponse response;
    try {
        response = ctx.http.send(request);
    } catch (const platform::TransportError&) {
        throw runtimeUnreachable();
    }
    // Checked before the general failure branch so that an expired artifact gets its table wording
    // rather than shapeRuntimeError's.
    if (response.status == 410) {
        throw QuorvelError(*runtimeErrorText("artifact_expired"), "artifact_expired", 410);
    }
    if (!response.ok()) {
        // The placeholder is judged from the key itself, because a request to another host carries
        // no Authorization header, and sentPlaceholderKey would count that as the placeholder.
        bool placeholder = (response.status == 401 || response.status == 403) && key == RUNTIME_KEY_PLACEHOLDER;
        throw shapeRuntimeError(response, placeholder, target);
    }
    // The type comes from the Content-Type header's essence, and the body bytes are sniffed only
    // when that header gives nothing.
    std::string type = essenceOf(response.header("Content-Type"));
    if (type.empty()) type = sniffMediaType(response.body);
    return platform::makeDataUrl(type, response.body);
}

// Any jobs-plane error other than jobs_media_unsupported surfaces at once and skips every
// fallback. A successful jobs render is recorded through rememberStill with its job id, seq and
// name before it is returned.
std::string renderRuntimeStill(const RuntimeContext& ctx, const Json& settings, const StillRequest& request) {
    JobsContext jobs = jobsContextFor(ctx, settings, request.mode);
    try {
        MediaResult result = renderMedia(ctx, jobs, {"image", request.prompt, request.prompt, std::nullopt});
        std::string dataUrl = mediaFromJobs(result);
        rememberStill(ctx, jobs, dataUrl, {result.jobId, result.seq, result.name});
        return dataUrl;
    } catch (const DuskmillMediaError& error) {
        if (error.code() != "jobs_media_unsupported") throw asQuorvelError(error);
    }
    std::string route = chooseMediaRoute("image", findRuntimeClass(ctx, settings, "image"));
    if (route == "none") {
        throw QuorvelError("This runtime publishes no jobs media plane and no image route, so it cannot render a frame.",
                           "image_unsupported", 404);
    }
    // The native route is skipped only when useNativeRoutes is exactly false. A 404 from it falls
    // through to chat, and any other error propagates.
    if (route == "native" && boolAt(objectAt(settings, "quorvel"), "useNativeRoutes") != false) {
        try {
            return nativeStill(ctx, settings, request);
        } catch (const QuorvelError& error) {
            if (error.status() != 404) throw;
        }
    }
    return chatStill(ctx, settings, request);
}

std::string renderRuntimeClip(const RuntimeContext& ctx, const Json& settings, const ClipRequest& request) {
    JobsContext jobs = jobsContextFor(ctx, settings, request.mode);
    try {
        MediaResult result = renderMedia(ctx, jobs,
                                         {"video", request.prompt, request.prompt, findStill(ctx, jobs, request.imageUrl)});
        return mediaFromJobs(result);
    } catch (const DuskmillMediaError& error) {
        if (error.code() != "jobs_media_unsupported") throw asQuorvelError(error);
    }
    // Video has no chat fallback, so any route other than native ends here.
    if (chooseMediaRoute("video", findRuntimeClass(ctx, settings, "video")) != "native") {
        throw QuorvelError("This runtime publishes no jobs media plane and no video route, so it cannot render a clip.",
                           "video_unsupported", 404);
    }
    std::string base = runtimeBaseUrlOf(settings);
    Json body = {{"model", request.mode}, {"prompt", request.prompt}};
    // A starting image travels as the init_image control; without one the body holds only model
    // and prompt.
    if (request.imageUrl) body["quorvel_controls"] = {{"init_image", *request.imageUrl}};
    platform::HttpRequest create;
    create.method = "POST";
    create.url = base + "/videos";
    create.headers = runtimeHeaders(ctx, settings, {request.mode, true, "video", "video"});
    create.body = body.dump();
    create.timeoutMs = RENDER_REQUEST_LIMIT_MS;
    Json reply = readReply(runtimeFetch(ctx, create));
    auto id = idAt(reply, "id");
    if (!id) throw QuorvelError("Quorvel accepted the clip but returned no job id.", "no_job_id", 200);

    // The status of the create reply is checked first, so a job that finishes at once is never
    // polled. reads counts polls, and after CLIP_MAX_READS of them the loop stops even while the
    // job is pending. The artifact check below then decides the outcome.
    for (int reads = 0;;) {
        std::string status = toLower(textAt(reply, "status").value_or(""));
        if (status == "completed" || status == "succeeded" || status == "done") break;
        if (status == "failed" || status == "cancelled" || status == "canceled") {
            throw QuorvelError("Quorvel could not finish the clip.", "video_failed", 500,
                               {"Check the runtime log", "Try a shorter clip"});
        }
        if (reads >= CLIP_MAX_READS) break;
        ctx.clock.sleep(CLIP_POLL_MS);
        platform::HttpRequest poll;
        poll.url = base + "/videos/" + encodeUriComponent(*id);
        // Polls use the fixed "quorvel/video" mode and carry no body, whatever mode created the
        // job.
        poll.headers = runtimeHeaders(ctx, settings, {"quorvel/video", false, std::nullopt, std::nullopt});
        poll.timeoutMs = CLIP_STATUS_LIMIT_MS;
        reply = readReply(runtimeFetch(ctx, poll));
        ++reads;
    }

    Json artifacts = listAt(reply, "artifacts").value_or(Json::array());
    std::optional<Json> chosen;
    // The first artifact whose kind is video or missing is chosen. Failing that, the first
    // artifact of any kind is chosen.
    for (const auto& artifact : artifacts) {
        auto kind = textAt(artifact, "kind");
        if (!kind || *kind == "video") {
            chosen = artifact;
            break;
        }
    }
    if (!chosen && !artifacts.empty()) chosen = artifacts[0];
    auto b64 = chosen ? textAt(*chosen, "b64_json") : std::nullopt;
    auto url = chosen ? textAt(*chosen, "url") : std::nullopt;
    if (!b64 && !url) {
        throw QuorvelError("The clip finished but Quorvel returned no file.", "no_artifact", 200,
                           {"Check media retention in the runtime"});
    }
    // Base64 wins over a URL when both are present, and the MIME type defaults to video/mp4.
    if (b64) return "data:" + textAt(*chosen, "mime").value_or("video/mp4") + ";base64," + *b64;
    return fetchRuntimeMedia(ctx, settings, *url);
}

}  // namespace reelwright::runtime
