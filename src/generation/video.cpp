/*
 * Produces a short video clip as a data URL by dispatching on the route's provider to the runtime,
 * Runway, Luma, OpenAI's videos API or Veo. Each cloud flow checks for a key, posts one job, then
 * polls it on a fixed interval against a deadline taken from the settings' cloud call limit. A
 * finished job yields a clip URL that downloadClip fetches and re-wraps as a data URL. Replies are
 * read as JSON before their status is checked, so provider messages can be carried into the
 * UserError texts.
 */
#include "generation/video.h"

#include <algorithm>
#include <vector>

#include "generation/model_json.h"
#include "generation/service_hosts.h"
#include "generation/user_error.h"
#include "platform/base64.h"
#include "platform/log.h"
#include "platform/text_case.h"
#include "platform/url_origin.h"
#include "runtime/media_type.h"
#include "runtime/runtime_media.h"
#include "runtime/url.h"

namespace reelwright::generation {

namespace {

// Job ids arrive as text or as whole numbers.
std::optional<std::string> idOf(const Json& reply) {
    // A missing id, an empty string or any other JSON type all read as no id, which the callers
    // treat as a rejected job.
    const Json* id = member(reply, "id");
    if (!id) return std::nullopt;
    if (id->is_string() && !id->get_ref<const std::string&>().empty()) return id->get<std::string>();
    // dump() renders a whole number as plain decimal text, so 42 becomes "42" and can go into a
    // URL path.
    if (id->is_number_integer()) return id->dump();
    return std::nullopt;
}

std::string statusText(int status) { return std::to_string(status); }

// The first truthy of the named members as a user text, else nullopt.
std::optional<std::string> firstTruthy(const Json& reply, std::initializer_list<std::string_view> keys) {
    // Keys are tried in the order given, so {"error", "message"} prefers "error" when both are
    // truthy.
    for (auto key : keys)
        if (hasTruthyMember(reply, key)) return displayText(*member(reply, key));
    return std::nullopt;
}

std::optional<std::string> nonEmptyText(const Json* value) {
    if (!value || !value->is_string() || value->get_ref<const std::string&>().empty()) return std::nullopt;
    return value->get<std::string>();
}

bool hasImage(const std::optional<std::string>& imageUrl) { return imageUrl && !imageUrl->empty(); }

// One segment of a name the service gives: letters, digits, "-", "_" and ".", led by a letter or
// digit, so "..", "%2e", a query or a fragment never fits.
bool isNameSegment(std::string_view segment) {
    // The length cap of 200 and the leading letter or digit are checked before the per-character
    // scan.
    if (segment.empty() || segment.size() > 200 || !std::isalnum(static_cast<unsigned char>(segment[0]))) return false;
    return std::all_of(segment.begin(), segment.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '_' || c == '.';
    });
}

// An operation name goes into the path that is sent the key, so only the shapes the service gives
// pass: "operations/<id>" and "models/<model>/operations/<id>".
bool isVeoOperationName(std::string_view name) {
    // Splitting keeps empty pieces, so a leading, trailing or doubled "/" gives an empty segment
    // that isNameSegment rejects.
    std::vector<std::string_view> segments;
    for (std::size_t start = 0;;) {
        const std::size_t slash = name.find('/', start);
        // Without a further slash the segment runs to the end of the name; with one it stops just
        // before it.
        segments.push_back(name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    if (!std::all_of(segments.begin(), segments.end(), isNameSegment)) return false;
    // Two segments: "operations/abc" passes; "files/abc" does not.
    if (segments.size() == 2) return segments[0] == "operations";
    // Four segments must read "models", a model, "operations", an id; three segments or five
    // always fail.
    return segments.size() == 4 && segments[0] == "models" && segments[2] == "operations";
}

// ---- Runway -------------------------------------------------------------------------------

std::string runwayRatio(const std::string& wireModelId) {
    // Model ids starting with "gen3" get 1280:768; every other model gets 1280:720.
    return wireModelId.rfind("gen3", 0) == 0 ? "1280:768" : "1280:720";
}

// ---- Veo ----------------------------------------------------------------------------------

struct InlineImage {
    std::string data;
    std::string mimeType;
};

std::optional<InlineImage> veoImage(const std::optional<std::string>& imageUrl) {
    // Only data URLs are sent inline; an http(s) still or no still gives nullopt, and Veo then
    // works from the prompt alone.
    if (!imageUrl || imageUrl->rfind("data:", 0) != 0) return std::nullopt;
    const std::string& url = *imageUrl;
    const auto comma = url.find(',');
    if (comma == std::string::npos) return std::nullopt;
    InlineImage image;
    const auto next = url.find(',', comma + 1);
    // The payload runs from the first comma up to a second comma if one exists, else to the end of
    // the URL.
    image.data = url.substr(comma + 1, next == std::string::npos ? std::string::npos : next - comma - 1);
    const std::string head = url.substr(0, comma);
    const auto colon = head.find(':');
    // The media type is the text between "data:" and the first ";", so
    // "data:image/webp;base64,AAAA" gives "image/webp" and data "AAAA".
    const auto semicolon = head.find(';', colon + 1);
    if (semicolon != std::string::npos) image.mimeType = head.substr(colon + 1, semicolon - colon - 1);
    // A header with no ";" leaves the type empty, and "image/png" is declared instead.
    if (image.mimeType.empty()) image.mimeType = "image/png";
    return image;
}

// Gemini answers a failed request with its error reply; that reply, as JSON text, is the message.
Json geminiOperationReply(const platform::HttpResponse& response) {
    // The body is read before the status check so that a failed request's error body becomes the
    // message.
    Json reply = readJsonBody(response, "Veo");
    if (!response.ok()) throw UserError(jsonText(reply));
    return reply;
}

bool operationDone(const Json& operation) { return hasTruthyMember(operation, "done"); }

std::optional<std::string> veoVideoUri(const Json& operation) {
    const Json* response = member(operation, "response");
    // Each step of the path response.generateVideoResponse.generatedSamples[0].video.uri is
    // null-checked, so any missing level gives nullopt.
    const Json* videoResponse = response ? member(*response, "generateVideoResponse") : nullptr;
    const Json* samples = videoResponse ? member(*videoResponse, "generatedSamples") : nullptr;
    const Json* sample = samples ? element(*samples, 0) : nullptr;
    const Json* video = sample ? member(*sample, "video") : nullptr;
    return video ? nonEmptyText(member(*video, "uri")) : std::nullopt;
}

std::string runtimeClip(const Collaborators& services, const Json& settings, const Route& route,
                        const VideoInput& input) {
    const RuntimeCallContext context(services);
    runtime::ClipRequest request;
    // A route without its own mode asks the runtime for "quorvel/video".
    request.mode = route.quorvelMode.value_or("quorvel/video");
    request.prompt = input.prompt;
    request.imageUrl = input.imageUrl;
    return runtime::renderRuntimeClip(context.get(), settings, request);
}

// Minutes as people say them: "15 minutes", "1.5 minutes".
std::string minutesText(std::int64_t ms) {
    // Rounds to the nearest tenth of a minute: 900000 ms gives 150 tenths, "15 minutes"; 90000 ms
    // gives 15 tenths, "1.5 minutes".
    const std::int64_t tenths = (ms + 3000) / 6000;
    std::string text = std::to_string(tenths / 10);
    if (tenths % 10 != 0) text += "." + std::to_string(tenths % 10);
    // Only exactly ten tenths reads in the singular, "1 minute".
    return text + (tenths == 10 ? " minute" : " minutes");
}

}  // namespace

std::string veoDownloadUrl(const std::string& uri, const std::string& key) {
    // Both the URI and the Gemini origin are parsed the same way; if either fails to parse, the
    // URI comes back unchanged and without the key.
    const auto target = platform::requestTarget(uri);
    const auto gemini = platform::requestTarget(serviceOrigin(Service::GEMINI));
    if (!target || !gemini || target->hasUserInfo || target->origin != gemini->origin) return uri;
    // Anything after "#" is dropped so the key lands in the query, not in a fragment.
    const auto hash = uri.find('#');
    const std::string base = uri.substr(0, hash);
    // The key joins an existing query with "&" or starts one with "?", and is percent-encoded
    // first.
    return base + (base.find('?') == std::string::npos ? "?" : "&") + "key=" + runtime::encodeUriComponent(key);
}

VideoInput VideoInput::fromJson(const Json& input) {
    VideoInput out;
    out.prompt = textMember(input, "prompt").value_or("");
    out.imageUrl = textMember(input, "imageUrl");
    return out;
}

std::string downloadClip(platform::HttpClient& http, const std::string& url, const platform::Headers& headers) {
    platform::HttpRequest request;
    request.url = url;
    request.headers = headers;
    request.redirects = platform::Redirects::Any;
    request.maxBodyBytes = platform::MEDIA_MAX_BODY_BYTES;
    request.timeoutMs = CLOUD_REQUEST_LIMIT_MS;
    const auto response = http.send(request);
    if (!response.ok())
        throw UserError("Failed to download generated video. Status: " + statusText(response.status));
    // Parameters such as "; charset=..." are stripped, and a missing Content-Type falls back to a
    // generic binary type.
    std::string mediaType = runtime::essenceOf(response.header("Content-Type"));
    if (mediaType.empty()) mediaType = "application/octet-stream";
    return platform::makeDataUrl(mediaType, response.body);
}

std::string runwayClip(const Collaborators& services, const Route& route, const std::string& prompt,
                       const std::optional<std::string>& imageUrl) {
    // Runs before the image check, so a missing key is reported ahead of a missing still.
    const std::string key = requireApiKey(route.apiKey, route.model.name, route.providerType);
    if (!hasImage(imageUrl))
        throw UserError("Runway animates an existing frame. Render the scene image first, then hit Action!");

    const std::string origin = serviceOrigin(Service::RUNWAY);
    // The auth headers are kept on their own for the polls and the downloads; only the first POST
    // also sends a JSON content type.
    const platform::Headers auth = {{"Authorization", "Bearer " + key}, {"X-Runway-Version", std::string(RUNWAY_VERSION)}};
    platform::Headers headers = {{"Content-Type", "application/json"}};
    headers.insert(headers.end(), auth.begin(), auth.end());
    const Json body = {{"model", route.wireModelId},
                       {"promptImage", *imageUrl},
                       {"promptText", firstChars(prompt, RUNWAY_PROMPT_CHARS)},
                       {"ratio", runwayRatio(route.wireModelId)},
                       {"duration", 5}};
    const auto started = postJson(services.http, origin + "/v1/image_to_video", std::move(headers), body);
    const Json job = readJsonBody(started, serviceLabel(route));
    const auto id = idOf(job);
    // A 2xx reply without a usable id is treated as a rejection, as is any non-2xx status.
    if (!started.ok() || !id) {
        throw UserError("Runway rejected the job: " +
                        firstTruthy(job, {"error", "message"}).value_or(statusText(started.status)));
    }

    // The wait comes before each poll, so the first check happens one interval after the job
    // starts, and the clock is read again before every further wait.
    for (const auto deadline = services.clock.nowMs() + services.callLimitMs; services.clock.nowMs() < deadline;) {
        services.clock.sleep(VIDEO_POLL_INTERVAL_MS);
        const auto polled = getFrom(services.http, origin + "/v1/tasks/" + runtime::encodeUriComponent(*id), auth);
        const Json task = readJsonBody(polled, serviceLabel(route));
        // Any status other than SUCCEEDED or FAILED, or a missing one, keeps the loop polling
        // until the deadline.
        const auto status = textMember(task, "status");
        if (status == "SUCCEEDED") {
            const Json* output = member(task, "output");
            // Only the first element of "output" is used as the clip URL.
            const auto clipUrl = nonEmptyText(output ? element(*output, 0) : nullptr);
            if (!clipUrl) throw UserError("Runway finished but returned no clip URL.");
            // The clip URL is fetched without the Runway auth headers.
            return downloadClip(services.http, *clipUrl);
        }
        if (status == "FAILED") {
            throw UserError("Runway could not finish the clip: " +
                            firstTruthy(task, {"failure", "failureCode"}).value_or("unknown error"));
        }
    }
    throw UserError("Runway clip timed out. Check your dashboard — it may still finish there.");
}

std::string lumaClip(const Collaborators& services, const Route& route, const std::string& prompt,
                     const std::optional<std::string>& imageUrl) {
    const std::string key = requireApiKey(route.apiKey, route.model.name, route.providerType);
    Json body = {{"prompt", firstChars(prompt, LUMA_PROMPT_CHARS)},
                 {"model", route.wireModelId},
                 {"resolution", "720p"},
                 {"duration", "5s"}};
    // A still held as a data URL cannot be sent; the clip is then made from the text alone.
    if (imageUrl && (platform::startsWithNoCase(*imageUrl, "http://") || platform::startsWithNoCase(*imageUrl, "https://")))
        body["keyframes"] = {{"frame0", {{"type", "image"}, {"url", *imageUrl}}}};

    const std::string base = serviceOrigin(Service::LUMA) + "/dream-machine/v1/generations";
    const platform::Headers auth = {{"Authorization", "Bearer " + key}};
    // The start request sends the key and a JSON content type; the polls reuse only the auth
    // header.
    const auto started = postJson(services.http, base,
                                  {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + key}}, body);
    const Json job = readJsonBody(started, serviceLabel(route));
    const auto id = idOf(job);
    if (!started.ok() || !id) {
        std::string reason;
        // A truthy "detail" goes through jsonText instead of displayText, while "error" and the
        // status number are the fallbacks.
        if (hasTruthyMember(job, "detail"))
            reason = jsonText(*member(job, "detail"));
        else
            reason = firstTruthy(job, {"error"}).value_or(statusText(started.status));
        throw UserError("Luma rejected the job: " + reason);
    }

    for (const auto deadline = services.clock.nowMs() + services.callLimitMs; services.clock.nowMs() < deadline;) {
        services.clock.sleep(VIDEO_POLL_INTERVAL_MS);
        const auto polled = getFrom(services.http, base + "/" + runtime::encodeUriComponent(*id), auth);
        const Json generation = readJsonBody(polled, serviceLabel(route));
        const auto state = textMember(generation, "state");
        if (state == "completed") {
            const Json* assets = member(generation, "assets");
            // The clip URL comes from assets.video; a missing assets object or empty value counts
            // as no clip.
            const auto clipUrl = nonEmptyText(assets ? member(*assets, "video") : nullptr);
            if (!clipUrl) throw UserError("Luma finished but returned no clip URL.");
            return downloadClip(services.http, *clipUrl);
        }
        if (state == "failed") {
            throw UserError("Luma could not finish the clip: " +
                            firstTruthy(generation, {"failure_reason"}).value_or("unknown error"));
        }
    }
    throw UserError("Luma clip timed out. Check your dashboard — it may still finish there.");
}

std::string soraClip(const Collaborators& services, const Route& route, const std::string& prompt) {
    const std::string key = requireApiKey(route.apiKey, route.model.name, route.providerType);
    // An empty base URL counts as unset, and the OpenAI default is used.
    const std::string base = route.baseUrl && !route.baseUrl->empty() ? *route.baseUrl : openAiBaseUrl();
    const platform::Headers auth = {{"Authorization", "Bearer " + key}};
    const Json body = {{"model", route.wireModelId},
                       {"prompt", firstChars(prompt, SORA_PROMPT_CHARS)},
                       {"size", "1280x720"},
                       {"seconds", "8"}};
    const auto started = postJson(services.http, base + "/videos",
                                  {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + key}}, body);
    const Json job = readJsonBody(started, serviceLabel(route));
    const auto id = idOf(job);
    // Unlike the other flows, a truthy "error" member in a 2xx reply also counts as a rejection.
    if (!started.ok() || hasTruthyMember(job, "error") || !id) {
        // These two statuses are reported as the key lacking video access, ahead of any provider
        // message.
        if (started.status == 403 || started.status == 404)
            throw UserError("Sora is not enabled on this OpenAI key yet. Use Veo, Runway, Luma or Quorvel Video instead.");
        const Json* error = member(job, "error");
        throw UserError("OpenAI rejected the video job: " +
                        (error ? firstTruthy(*error, {"message"}) : std::nullopt).value_or(statusText(started.status)));
    }

    const std::string videoUrl = base + "/videos/" + runtime::encodeUriComponent(*id);
    for (const auto deadline = services.clock.nowMs() + services.callLimitMs; services.clock.nowMs() < deadline;) {
        services.clock.sleep(VIDEO_POLL_INTERVAL_MS);
        const Json video = readJsonBody(getFrom(services.http, videoUrl, auth), serviceLabel(route));
        const auto status = textMember(video, "status");
        // The finished clip is fetched from the job's "/content" URL with the same auth header
        // used for polling.
        if (status == "completed") return downloadClip(services.http, videoUrl + "/content", auth);
        if (status == "failed") {
            const Json* error = member(video, "error");
            throw UserError("Sora could not finish the clip: " +
                            (error ? firstTruthy(*error, {"message"}) : std::nullopt).value_or("unknown error"));
        }
    }
    throw UserError("Sora clip timed out. Check your OpenAI dashboard — it may still finish there.");
}

std::string veoClip(const Collaborators& services, const Route& route, const std::string& prompt,
                    const std::optional<std::string>& imageUrl) {
    const std::string key = requireApiKey(route.apiKey, route.model.name, route.providerType);
    const std::string origin = serviceOrigin(Service::GEMINI);

    // The prompt is sent whole, with no character cap like the other flows apply.
    Json instance = {{"prompt", prompt}};
    if (auto image = veoImage(imageUrl))
        instance["image"] = {{"bytesBase64Encoded", image->data}, {"mimeType", image->mimeType}};
    const Json body = {{"instances", Json::array({instance})},
                       {"parameters", {{"sampleCount", 1}, {"resolution", "720p"}, {"aspectRatio", "16:9"}}}};
    // The first reply may already be done, in which case the loop below never polls.
    Json operation = geminiOperationReply(
        postJson(services.http, origin + "/v1beta/models/" + route.wireModelId + ":predictLongRunning",
                 {{"Content-Type", "application/json"}, {"x-goog-api-key", key}}, body));

    const auto deadline = services.clock.nowMs() + services.callLimitMs;
    // The name is read and checked again on each pass, because every poll reply replaces the whole
    // operation.
    while (!operationDone(operation)) {
        const auto name = textMember(operation, "name");
        if (!name || name->empty()) throw UserError("Video generation failed: Unknown error");
        // A name not of the service's form is never requested, since the polling URL is built from
        // it and carries the key header.
        if (!isVeoOperationName(*name)) throw UserError(VEO_OPERATION_NAME_MESSAGE);
        // The deadline is checked before sleeping, so the timeout message can fire only after at
        // least one further poll was due.
        if (services.clock.nowMs() >= deadline) {
            throw UserError("Veo clip timed out after " + minutesText(services.callLimitMs) +
                            ". Check Google AI Studio — it may still finish there.");
        }
        services.clock.sleep(VIDEO_POLL_INTERVAL_MS);
        operation = geminiOperationReply(
            getFrom(services.http, origin + "/v1beta/" + *name, {{"x-goog-api-key", key}}));
    }

    // An error is looked at only once the operation reports done.
    if (hasTruthyMember(operation, "error")) {
        throw UserError("Video generation failed: " +
                        firstTruthy(*member(operation, "error"), {"message"}).value_or("Unknown error"));
    }
    const auto uri = veoVideoUri(operation);
    if (!uri) {
        // The whole operation is logged so the missing-URI case can be inspected.
        platform::logError("Video Operation completed without URI. Full response: " + jsonText(operation));
        throw UserError(
            "Video generation completed but returned no URI. The content may have been blocked by safety filters.");
    }
    // veoDownloadUrl adds the key only for a Gemini-origin URI; others are fetched bare.
    return downloadClip(services.http, veoDownloadUrl(*uri, key));
}

std::string generateVideoClip(const Collaborators& collaborators, const Json& settings, const Route& route,
                              const VideoInput& input) {
    // A copy is taken so the settings' call limit can replace callLimitMs without changing the
    // caller's collaborators.
    Collaborators services = collaborators;
    services.callLimitMs = cloudCallLimitMs(settings);
    const std::string& provider = route.providerType;
    // Provider names are compared exactly, so a case or spelling difference falls through to the
    // error below.
    if (provider == "quorvel") return runtimeClip(services, settings, route, input);
    if (provider == "runway") return runwayClip(services, route, input.prompt, input.imageUrl);
    if (provider == "luma") return lumaClip(services, route, input.prompt, input.imageUrl);
    if (provider == "openai") return soraClip(services, route, input.prompt);
    if (provider != "google")
        throw UserError(route.model.name + " cannot render video. Pick Veo, Sora, Runway, Luma or Quorvel Video.");
    // Only "google" reaches Veo; every provider not matched above is refused.
    return veoClip(services, route, input.prompt, input.imageUrl);
}

}  // namespace reelwright::generation
