#include "platform/json_limits.h"

namespace reelwright::platform {

void checkJsonLimits(std::string_view text, const JsonLimits& limits, std::string_view what) {
    if (text.size() > limits.maxBytes) {
        throw JsonLimitError(std::string(what) + " is larger than " + std::to_string(limits.maxBytes / MEBIBYTE) +
                             " MB.");
    }
    std::size_t depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limits.maxDepth) {
                throw JsonLimitError(std::string(what) + " is nested more than " + std::to_string(limits.maxDepth) +
                                     " levels deep.");
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
}

Json parseLimitedJson(std::string_view text, const JsonLimits& limits, std::string_view what) {
    checkJsonLimits(text, limits, what);
    return Json::parse(text.begin(), text.end(), nullptr, false);
}

}  // namespace reelwright::platform
