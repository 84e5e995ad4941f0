#include "generation/model_json.h"

#include <cctype>

#include "generation/user_error.h"
#include "platform/json_limits.h"

namespace reelwright::generation {

namespace {

// Length of the white-space character (as JSON-speaking models and script engines count
// it, Unicode spaces and the byte order mark included) at pos, or 0.
std::size_t spaceAt(std::string_view text, std::size_t pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const std::size_t left = text.size() - pos;
    const unsigned char c = byte(pos);
    if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
    if (c == 0xc2 && left >= 2 && byte(pos + 1) == 0xa0) return 2;  // U+00A0
    if (c == 0xe1 && left >= 3 && byte(pos + 1) == 0x9a && byte(pos + 2) == 0x80) return 3;  // U+1680
    if (c == 0xe2 && left >= 3) {
        const unsigned char b1 = byte(pos + 1), b2 = byte(pos + 2);
        if (b1 == 0x80 && ((b2 >= 0x80 && b2 <= 0x8a) || b2 == 0xa8 || b2 == 0xa9 || b2 == 0xaf)) return 3;
        if (b1 == 0x81 && b2 == 0x9f) return 3;  // U+205F
    }
    if (c == 0xe3 && left >= 3 && byte(pos + 1) == 0x80 && byte(pos + 2) == 0x80) return 3;  // U+3000
    if (c == 0xef && left >= 3 && byte(pos + 1) == 0xbb && byte(pos + 2) == 0xbf) return 3;  // U+FEFF
    return 0;
}

// Length of the white-space character that ends at end (exclusive), or 0.
std::size_t spaceBefore(std::string_view text, std::size_t end) {
    for (std::size_t width = 1; width <= 3 && width <= end; ++width)
        if (spaceAt(text, end - width) == width) return width;
    return 0;
}

std::string_view trimLeft(std::string_view text) {
    std::size_t n = 0;
    while (!text.empty() && (n = spaceAt(text, 0)) > 0) text.remove_prefix(n);
    return text;
}

std::string_view trim(std::string_view text) {
    text = trimLeft(text);
    std::size_t n = 0;
    while (!text.empty() && (n = spaceBefore(text, text.size())) > 0) text.remove_suffix(n);
    return text;
}

bool startsWithJsonWord(std::string_view text) {
    if (text.size() < 4) return false;
    static constexpr char word[] = "json";
    for (std::size_t i = 0; i < 4; ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != word[i]) return false;
    return true;
}

constexpr std::string_view FENCE = "```";

std::string_view stripFences(std::string_view text) {
    if (text.substr(0, FENCE.size()) == FENCE) {
        text.remove_prefix(FENCE.size());
        if (startsWithJsonWord(text)) text.remove_prefix(4);
        text = trimLeft(text);
    }
    // The text was trimmed, so a closing fence followed by white space ends it exactly.
    if (text.size() >= FENCE.size() && text.substr(text.size() - FENCE.size()) == FENCE)
        text.remove_suffix(FENCE.size());
    text = trim(text);
    if (text.size() > 1) {
        // A fence that still follows the first character closes the block; prose after it goes.
        auto pos = text.find(FENCE, 1);
        if (pos != std::string_view::npos) text = trim(text.substr(0, pos));
    }
    return text;
}

}  // namespace

Json parseModelJson(const std::optional<std::string>& reply) {
    if (!reply) throw UserError("Model returned an empty response.");
    std::string_view text = trim(*reply);
    if (text.find(FENCE) != std::string_view::npos) text = stripFences(text);
    try {
        platform::checkJsonLimits(text, platform::PLAIN_JSON_LIMITS, "The model's answer");
    } catch (const platform::JsonLimitError& error) {
        throw UserError(error.what());
    }

    Json value = Json::parse(text.begin(), text.end(), nullptr, false);
    if (!value.is_discarded()) return value;

    const auto first = text.find('{');
    const auto last = text.rfind('}');
    if (first != std::string_view::npos && last != std::string_view::npos && last > first) {
        const std::string_view braced = text.substr(first, last - first + 1);
        try {
            return Json::parse(braced.begin(), braced.end());
        } catch (const Json::exception& error) {
            throw UserError(error.what());
        }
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
