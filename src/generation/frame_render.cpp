/*
 * Produces a scene's still through a backend chosen from the route's provider: the runtime for
 * "quorvel", Gemini's generateContent for "google", and an OpenAI-style /images/generations
 * endpoint for any other. A route carrying a refusal fails before any request is made. The result
 * is a data URL of base64 labelled PNG or, from the images endpoint only, the link the service
 * answered with; a reply without image data ends in a UserError with NO_IMAGE.
 */
#include "generation/frame_render.h"

#include "generation/model_json.h"
#include "generation/service_hosts.h"
#include "generation/user_error.h"
#include "runtime/runtime_media.h"

namespace reelwright::generation {

namespace {

constexpr const char* NO_IMAGE = "No image data returned.";

// The call context lives only for this one still; the size asked for is fixed at
// RUNTIME_FRAME_WIDTH x RUNTIME_FRAME_HEIGHT, and the mode defaults to "quorvel/image".
std::string runtimeFrame(const Collaborators& services, const Json& settings, const Route& route,
                         const std::string& visualPrompt) {
    const RuntimeCallContext context(services);
    runtime::StillRequest request;
    request.mode = route.quorvelMode.value_or("quorvel/image");
    request.prompt = visualPrompt;
    request.controls = Json{{"width", RUNTIME_FRAME_WIDTH}, {"height", RUNTIME_FRAME_HEIGHT}};
    return runtime::renderRuntimeStill(context.get(), settings, request);
}

std::string geminiFrame(const Collaborators& services, const Route& route, const std::string& visualPrompt) {
    // Throws MissingKeyError before any request when the route has no key; unlike the images
    // endpoint, no style suffix is added to the prompt.
    const std::string key = requireApiKey(route.apiKey, route.model.name, route.providerType);
    const Json body = {{"contents", Json::array({{{"parts", Json::array({{{"text", visualPrompt}}})}}})},
                       {"generationConfig", {{"imageConfig", {{"aspectRatio", "4:3"}}}}}};
    const auto response =
        postJson(services.http,
                 serviceOrigin(Service::GEMINI) + "/v1beta/models/" + route.wireModelId + ":generateContent",
                 {{"Content-Type", "application/json"}, {"x-goog-api-key", key}}, body);
    // An error status surfaces the parsed error body as JSON text; a body that is not JSON has
    // already become readJsonBody's HTTP message.
    if (!response.ok()) throw UserError(jsonText(readJsonBody(response, serviceLabel(route))));

    const Json reply = readJsonBody(response, serviceLabel(route));
    // Walks candidates[0].content.parts with each step null when the shape differs, so a malformed
    // reply reaches NO_IMAGE rather than a JSON exception.
    const Json* candidates = member(reply, "candidates");
    const Json* candidate = candidates ? element(*candidates, 0) : nullptr;
    const Json* content = candidate ? member(*candidate, "content") : nullptr;
    const Json* parts = content ? member(*content, "parts") : nullptr;
    if (parts && parts->is_array()) {
        // Parts without an inlineData object, such as text, are skipped; the first part with one
        // decides, and empty or missing data there fails without looking further.
        for (const Json& part : *parts) {
            const Json* inlineData = member(part, "inlineData");
            if (!inlineData || !inlineData->is_object()) continue;
            // Labelled PNG whatever the part declares.
            if (auto data = textMember(*inlineData, "data"); data && !data->empty())
                return "data:image/png;base64," + *data;
            throw UserError(NO_IMAGE);
        }
    }
    throw UserError(NO_IMAGE);
}

std::string imagesEndpointFrame(const Collaborators& services, const Route& route, const std::string& visualPrompt) {
    // An openai-compatible route may run without a key; the Authorization header is sent only when
    // a nonempty key exists.
    if (route.providerType != "openai-compatible") requireApiKey(route.apiKey, route.model.name, route.providerType);
    platform::Headers headers = {{"Content-Type", "application/json"}};
    if (route.apiKey && !route.apiKey->empty()) headers.emplace_back("Authorization", "Bearer " + *route.apiKey);

    // Only this backend appends FRAME_STYLE_SUFFIX. dall-e-3 is asked for base64 output at
    // 1024x1024, gpt-image-1 for the size alone, and other models get the service's defaults.
    Json body = {{"model", route.wireModelId}, {"prompt", visualPrompt + std::string(FRAME_STYLE_SUFFIX)}, {"n", 1}};
    if (route.wireModelId == "dall-e-3") {
        body["size"] = "1024x1024";
        body["response_format"] = "b64_json";
    } else if (route.wireModelId == "gpt-image-1") {
        body["size"] = "1024x1024";
    }

    // An empty baseUrl counts as none.
    const std::string base = route.baseUrl && !route.baseUrl->empty() ? *route.baseUrl : openAiBaseUrl();
    const auto response = postJson(services.http, base + "/images/generations", std::move(headers), body);
    const Json reply = readJsonBody(response, serviceLabel(route));
    // An error member is honoured whatever the HTTP status; its message text is preferred, else
    // the whole error is shown as text.
    if (hasTruthyMember(reply, "error")) {
        const Json& error = *member(reply, "error");
        auto message = textMember(error, "message");
        throw UserError(message && !message->empty() ? *message : displayText(error));
    }
    const Json* data = member(reply, "data");
    const Json* first = data ? element(*data, 0) : nullptr;
    if (!first || first->is_null()) throw UserError(NO_IMAGE);
    // Base64 data wins over a link when the reply carries both.
    if (auto b64 = textMember(*first, "b64_json"); b64 && !b64->empty()) return "data:image/png;base64," + *b64;
    if (auto url = textMember(*first, "url"); url && !url->empty()) return *url;
    throw UserError(NO_IMAGE);
}

}  // namespace

std::string renderFrame(const Collaborators& services, const Json& settings, const Route& route,
                        const std::string& visualPrompt) {
    if (route.refusal) throw UserError(*route.refusal);
    if (route.providerType == "quorvel") return runtimeFrame(services, settings, route, visualPrompt);
    if (route.providerType == "google") return geminiFrame(services, route, visualPrompt);
    return imagesEndpointFrame(services, route, visualPrompt);
}

}  // namespace reelwright::generation
