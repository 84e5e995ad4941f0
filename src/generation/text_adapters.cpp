/*
 * Sends one JSON-producing text request in the wire format a Route selects and returns the reply
 * text parsed by parseModelJson. callTextModel dispatches: a refusal is thrown, quorvel routes go
 * to the runtime chat, google and anthropic formats get their own adapters, and anything else goes
 * through the chat-completion adapter. Each adapter places the optional base64 photo beside the
 * prompt in its provider's layout, posts through the collaborators' http client, turns an error
 * reply into a UserError and pulls out the reply text before parsing.
 */
#include "generation/text_adapters.h"

#include <cmath>

#include "generation/model_json.h"
#include "generation/service_hosts.h"
#include "generation/user_error.h"
#include "runtime/runtime_chat.h"

namespace reelwright::generation {

namespace {

// A whole temperature goes out as 1, not 1.0, as a script engine writes it.
Json numberJson(double value) {
    // A value counts as whole when truncation leaves it unchanged, so 1.0 goes out as the integer
    // 1, while 0.7, NaN, infinities and magnitudes of 9e15 or more stay doubles.
    if (std::isfinite(value) && std::trunc(value) == value && std::fabs(value) < 9.0e15)
        return Json(static_cast<std::int64_t>(value));
    return Json(value);
}

// An empty base64 string counts as no photo.
bool hasPhoto(const TextRequest& request) { return request.imageBase64 && !request.imageBase64->empty(); }

std::string photoMimeType(const TextRequest& request) {
    return request.imageMimeType && !request.imageMimeType->empty() ? *request.imageMimeType
                                                                    : std::string(DEFAULT_IMAGE_MIME_TYPE);
}

bool keyPresent(const std::optional<std::string>& key) { return key && !key->empty(); }

std::string geminiUrl(const Route& route, std::string_view method) {
    return serviceOrigin(Service::GEMINI) + "/v1beta/models/" + route.wireModelId + ":" + std::string(method);
}

// The reader's error message when the body is not JSON; otherwise the body.
Json readReply(const platform::HttpResponse& response, const Route& route) {
    return readJsonBody(response, serviceLabel(route));
}

}  // namespace

// The prompt part always comes first, then the photo as a "data:{mime};base64,{data}" URL; both
// the chat-completion and runtime adapters use this layout.
Json chatContentParts(const TextRequest& request) {
    Json parts = Json::array();
    parts.push_back({{"type", "text"}, {"text", request.prompt}});
    if (hasPhoto(request)) {
        parts.push_back({{"type", "image_url"},
                         {"image_url", {{"url", "data:" + photoMimeType(request) + ";base64," + *request.imageBase64}}}});
    }
    return parts;
}

Json geminiGenerateJson(const Collaborators& services, const Route& route, const TextRequest& request) {
    // The key is checked before the body is built, so a keyless route fails without any request.
    const std::string key = requireApiKey(route.apiKey, route.model.name, route.providerType);

    Json parts = Json::array();
    // Here the photo goes before the text part, the reverse of the chat layout.
    if (hasPhoto(request))
        parts.push_back({{"inlineData", {{"mimeType", photoMimeType(request)}, {"data", *request.imageBase64}}}});
    parts.push_back({{"text", request.prompt}});

    Json generationConfig = {{"responseMimeType", "application/json"}};
    // Only this adapter forwards request.schema; the others ask for JSON through the prompt
    // suffix, response_format or jsonMode.
    if (request.schema) generationConfig["responseSchema"] = *request.schema;
    const Json body = {{"contents", Json::array({{{"parts", parts}}})}, {"generationConfig", generationConfig}};

    const auto response = postJson(services.http, geminiUrl(route, "generateContent"),
                                   {{"Content-Type", "application/json"}, {"x-goog-api-key", key}}, body);
    // On a non-success status, the reply as read becomes the error text.
    if (!response.ok()) throw UserError(jsonText(readReply(response, route)));

    const Json reply = readReply(response, route);
    std::optional<std::string> text;
    // Only the first candidate is read; missing candidates, content or parts leave text unset.
    const Json* candidate = member(reply, "candidates") ? element(*member(reply, "candidates"), 0) : nullptr;
    const Json* content = candidate ? member(*candidate, "content") : nullptr;
    const Json* replyParts = content ? member(*content, "parts") : nullptr;
    // Parts flagged thought: true are skipped and the rest are concatenated with no separator; if
    // none has text, text stays nullopt and parseModelJson reports an empty response.
    if (replyParts && replyParts->is_array()) {
        for (const Json& part : *replyParts) {
            const Json* thought = member(part, "thought");
            if (thought && thought->is_boolean() && thought->get<bool>()) continue;
            if (auto partText = textMember(part, "text")) text = text.value_or("") + *partText;
        }
    }
    return parseModelJson(text);
}

Json anthropicMessagesJson(const Collaborators& services, const Route& route, const TextRequest& request) {
    const std::string key = requireApiKey(route.apiKey, route.model.name, route.providerType);
    const std::string base = route.baseUrl && !route.baseUrl->empty() ? *route.baseUrl : anthropicBaseUrl();

    Json blocks = Json::array();
    if (hasPhoto(request)) {
        blocks.push_back(
            {{"type", "image"},
             {"source", {{"type", "base64"}, {"media_type", photoMimeType(request)}, {"data", *request.imageBase64}}}});
    }
    // The JSON-only suffix is appended because this format is sent no schema or JSON mode.
    blocks.push_back({{"type", "text"}, {"text", request.prompt + std::string(JSON_ONLY_SUFFIX)}});

    // A missing or zero maxTokens becomes 4096, and temperature defaults to 0.7.
    const std::int64_t maxTokens = request.maxTokens && *request.maxTokens != 0 ? *request.maxTokens : 4096;
    const Json body = {{"model", route.wireModelId},
                       {"max_tokens", maxTokens},
                       {"temperature", numberJson(request.temperature.value_or(0.7))},
                       {"messages", Json::array({{{"role", "user"}, {"content", blocks}}})}};

    const auto response = postJson(services.http, base + "/messages",
                                   {{"Content-Type", "application/json"},
                                    {"x-api-key", key},
                                    {"anthropic-version", std::string(ANTHROPIC_VERSION)},
                                    {"anthropic-dangerous-direct-browser-access", "true"}},
                                   body);
    const Json reply = readReply(response, route);
    // Failure is detected by a truthy "error" member in the reply, not by HTTP status; its message
    // is used only when it is non-empty text.
    if (hasTruthyMember(reply, "error")) {
        auto message = textMember(*member(reply, "error"), "message");
        throw UserError(message && !message->empty() ? *message : "Anthropic request failed.");
    }

    std::optional<std::string> text;
    if (const Json* content = member(reply, "content"); content && content->is_array()) {
        for (const Json& block : *content) {
            // Only the first block typed "text" is used; with none, text stays nullopt.
            if (textMember(block, "type") == "text") {
                text = textMember(block, "text");
                break;
            }
        }
    }
    return parseModelJson(text);
}

Json openAiChatJson(const Collaborators& services, const Route& route, const TextRequest& request) {
    // Custom endpoints may run without a key; every other provider needs one.
    if (route.providerType != "openai-compatible") requireApiKey(route.apiKey, route.model.name, route.providerType);
    const bool openRouter = route.providerType == "openrouter";

    platform::Headers headers = {{"Content-Type", "application/json"}};
    // The bearer header is added only for a non-empty key, so a keyless openai-compatible route is
    // sent without it.
    if (keyPresent(route.apiKey)) headers.emplace_back("Authorization", "Bearer " + *route.apiKey);
    if (openRouter) {
        // The Referer is sent only when the app origin is known; the title is always sent.
        if (!services.appOrigin.empty()) headers.emplace_back("HTTP-Referer", services.appOrigin);
        headers.emplace_back("X-Title", "Reelwright");
    }

    Json body = {{"model", route.wireModelId},
                 {"messages", Json::array({{{"role", "user"}, {"content", chatContentParts(request)}}})},
                 {"response_format", {{"type", "json_object"}}},
                 {"temperature", numberJson(request.temperature.value_or(0.7))}};
    // Unlike the Anthropic adapter, no default is sent when maxTokens is unset or zero.
    if (request.maxTokens && *request.maxTokens != 0) body["max_tokens"] = *request.maxTokens;
    // Reasoning is requested only for OpenRouter routes whose catalog entry sets reasoning to
    // true.
    if (openRouter && route.model.reasoning.value_or(false))
        body["reasoning"] = {{"enabled", true}, {"effort", "medium"}};

    const std::string base = route.baseUrl && !route.baseUrl->empty() ? *route.baseUrl : openAiBaseUrl();
    const auto response = postJson(services.http, base + "/chat/completions", std::move(headers), body);
    const Json reply = readReply(response, route);
    if (hasTruthyMember(reply, "error")) {
        auto message = textMember(*member(reply, "error"), "message");
        throw UserError(message && !message->empty() ? *message : "Request failed.");
    }

    const Json* choices = member(reply, "choices");
    const Json* choice = choices ? element(*choices, 0) : nullptr;
    const Json* message = choice ? member(*choice, "message") : nullptr;
    if (!message || message->is_null()) throw UserError("Provider returned no completion.");

    std::string text;
    const Json* content = member(*message, "content");
    if (content && content->is_string()) {
        text = content->get<std::string>();
    } else if (content && content->is_array()) {
        // Array content joins its text-typed parts with newlines and skips all other types;
        // content that is neither a string nor an array leaves text empty.
        bool first = true;
        for (const Json& part : *content) {
            if (textMember(part, "type") != "text") continue;
            if (!first) text += "\n";
            text += textMember(part, "text").value_or("");
            first = false;
        }
    }
    return parseModelJson(text);
}

Json runtimeChatJson(const Collaborators& services, const Json& settings, const Route& route,
                     const TextRequest& request) {
    runtime::RuntimeCall call;
    // The route's quorvelMode names the runtime mode; without it, the wire model id is used.
    call.mode = route.quorvelMode.value_or(route.wireModelId);
    call.messages = Json::array({{{"role", "user"}, {"content", chatContentParts(request)}}});
    call.jsonMode = true;
    // A missing or zero maxTokens falls back to the runtime default, and temperature stays unset
    // rather than taking 0.7.
    call.maxTokens = request.maxTokens && *request.maxTokens != 0 ? static_cast<int>(*request.maxTokens)
                                                                  : runtime::DEFAULT_CHAT_MAX_TOKENS;
    call.temperature = request.temperature;
    call.accept = "image,video";
    const RuntimeCallContext context(services);
    const auto reply = runtime::runtimeChat(context.get(), settings, call);
    return parseModelJson(reply.text);
}

Json callTextModel(const Collaborators& services, const Json& settings, const Route& route,
                   const TextRequest& request) {
    // The refusal is checked first, so a refused route never reaches any adapter.
    if (route.refusal) throw UserError(*route.refusal);
    if (route.providerType == "quorvel") return runtimeChatJson(services, settings, route, request);
    if (route.wireFormat == "google") return geminiGenerateJson(services, route, request);
    if (route.wireFormat == "anthropic") return anthropicMessagesJson(services, route, request);
    // Every other wireFormat, including "openai" and "native", takes the chat-completion path.
    return openAiChatJson(services, route, request);
}

}  // namespace reelwright::generation
