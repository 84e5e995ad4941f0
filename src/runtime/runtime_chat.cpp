/*
 * Sends one non-streaming chat completion to the runtime and reduces its JSON answer to reply text
 * plus any media URLs. runtimeChat builds the body from a RuntimeCall and attaches the runtime
 * headers. It sends through runtimeFetch, which retries 429s and raises QuorvelError on other
 * failures, then parses the body under the media JSON limits. readChatReply then splits the parsed
 * answer, and it gives an empty reply instead of throwing when the answer has an unexpected shape.
 */
#include "runtime/runtime_chat.h"

#include "platform/json_limits.h"
#include "runtime/json_read.h"
#include "runtime/runtime_errors.h"
#include "runtime/runtime_fetch.h"

namespace reelwright::runtime {
namespace {

// A chat may think for a long while; this only keeps a silent runtime from holding a worker forever.
constexpr std::int64_t CHAT_LIMIT_MS = 900000;

}  // namespace

RuntimeChatReply readChatReply(const Json& reply) {
    RuntimeChatReply out;
    // An answer without a non-empty choices array yields empty text and no URLs, not an error.
    // Callers such as chatStill decide what an empty reply means.
    if (!reply.is_object() || !reply.contains("choices") || !reply["choices"].is_array() ||
        reply["choices"].empty())
        return out;
    Json message = objectAt(reply["choices"][0], "message");
    if (!message.contains("content")) return out;
    const Json& content = message["content"];
    // A plain string content is taken as is, untrimmed, unlike the joined text of the array form
    // below.
    if (content.is_string()) {
        out.text = content.get<std::string>();
        return out;
    }
    if (!content.is_array()) return out;
    std::string text;
    bool first = true;
    // Text parts join with one newline between them, so parts "a" and "b" give "a\nb". A text part
    // without a string text is skipped and adds no separator. Parts of unknown type are ignored.
    // Media URLs keep the order of their parts.
    for (const auto& part : content) {
        std::string type = textAt(part, "type").value_or("");
        if (type == "text") {
            if (!part.contains("text") || !part["text"].is_string()) continue;
            if (!first) text += "\n";
            text += part["text"].get<std::string>();
            first = false;
        } else if (type == "image_url") {
            if (auto url = textAt(objectAt(part, "image_url"), "url")) out.mediaUrls.push_back(*url);
        } else if (type == "output_image" || type == "video") {
            if (auto url = textAt(part, "url")) out.mediaUrls.push_back(*url);
        } else if (type == "audio") {
            if (auto url = textAt(objectAt(part, "audio"), "url")) out.mediaUrls.push_back(*url);
        }
    }
    out.text = trim(text);
    return out;
}

RuntimeChatReply runtimeChat(const RuntimeContext& ctx, const Json& settings, const RuntimeCall& call) {
    Json body = {{"model", call.mode},
                 {"messages", call.messages},
                 {"stream", false},
                 {"temperature", call.temperature.value_or(DEFAULT_CHAT_TEMPERATURE)},
                 {"max_tokens", call.maxTokens.value_or(DEFAULT_CHAT_MAX_TOKENS)}};
    // When jsonMode is off the body carries no response_format key at all.
    if (call.jsonMode) body["response_format"] = {{"type", "json_object"}};

    platform::HttpRequest request;
    request.method = "POST";
    request.url = runtimeBaseUrlOf(settings) + "/chat/completions";
    request.headers = runtimeHeaders(ctx, settings, {call.mode, true, call.intent, call.accept});
    request.body = body.dump();
    request.timeoutMs = CHAT_LIMIT_MS;
    platform::HttpResponse response = runtimeFetch(ctx, request);
    Json reply;
    try {
        // A body over the limits becomes a bad_reply error that carries the status of the
        // otherwise successful answer.
        reply = platform::parseLimitedJson(response.body, platform::MEDIA_JSON_LIMITS, "Quorvel's answer");
    } catch (const platform::JsonLimitError& error) {
        throw QuorvelError(error.what(), "bad_reply", response.status);
    }
    // A discarded value marks a body that failed to parse without throwing, for example one that
    // is not JSON.
    if (reply.is_discarded()) {
        throw QuorvelError("Quorvel sent an answer Reelwright could not read.", "bad_reply", response.status);
    }
    return readChatReply(reply);
}

}  // namespace reelwright::runtime
