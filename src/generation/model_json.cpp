#include "generation/model_json.h"

#include "generation/user_error.h"
#include "platform/json_limits.h"
#include "platform/text_case.h"
#include "platform/white_space.h"

namespace reelwright::generation {

namespace {

constexpr std::string_view FENCE = "```";
constexpr std::string_view MODEL_ANSWER = "The model's answer";

std::string_view stripFences(std::string_view text) {
    if (text.substr(0, FENCE.size()) == FENCE) {
        text.remove_prefix(FENCE.size());
        if (platform::startsWithNoCase(text, "json")) text.remove_prefix(4);
        text = platform::trimWhiteSpaceLeft(text);
    }
    // The text was trimmed, so a closing fence followed by white space ends it exactly.
    if (text.size() >= FENCE.size() && text.substr(text.size() - FENCE.size()) == FENCE)
        text.remove_suffix(FENCE.size());
    text = platform::trimWhiteSpace(text);
    if (text.size() > 1) {
        // A fence that still follows the first character closes the block; prose after it goes.
        auto pos = text.find(FENCE, 1);
        if (pos != std::string_view::npos) text = platform::trimWhiteSpace(text.substr(0, pos));
    }
    return text;
}

}  // namespace

Json parseModelJson(const std::optional<std::string>& reply) {
    if (!reply) throw UserError("Model returned an empty response.");
    std::string_view text = platform::trimWhiteSpace(*reply);
    if (text.find(FENCE) != std::string_view::npos) text = stripFences(text);
    try {
        Json value = platform::parseLimitedJson(text, platform::PLAIN_JSON_LIMITS, MODEL_ANSWER);
        if (!value.is_discarded()) return value;

        // Prose around the JSON: the braces cut out are read by the same reader, within the same limits.
        const auto first = text.find('{');
        const auto last = text.rfind('}');
        if (first != std::string_view::npos && last != std::string_view::npos && last > first) {
            return platform::parseLimitedJson(text.substr(first, last - first + 1), platform::PLAIN_JSON_LIMITS,
                                              MODEL_ANSWER, true);
        }
    } catch (const platform::JsonLimitError& error) {
        throw UserError(error.what());
    } catch (const Json::exception& error) {
        throw UserError(error.what());
    }
    throw UserError("Model did not return valid JSON.");
}

std::string requireApiKey(const std::optional<std::string>& key, std::string_view modelName,
                          std::string_view providerId) {
    if (key && !key->empty()) return *key;
    throw MissingKeyError(std::string(modelName) + " needs a " + std::string(providerId) +
                    " API key. Add it in Command Center, or switch this slot to another model.");
}

}  // namespace reelwright::generation
