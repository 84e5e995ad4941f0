#pragma once
// The one reader of JSON from outside (replies, the model's text and the JSON cut out of it,
// archives, request bodies, connect links): one nesting limit for every source and a size limit
// chosen per source. A value nested 100,000 levels deep would otherwise exhaust the stack when it
// is later copied or written.
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/json.h"

namespace reelwright::platform {

// Arrays and objects nest at most this deep in any outside text.
inline constexpr int JSON_MAX_DEPTH = 128;
inline constexpr std::size_t MEBIBYTE = 1024 * 1024;

struct JsonLimits {
    std::size_t maxBytes;
};

// Replies that may carry stills or clips inline, and everything else.
inline constexpr JsonLimits MEDIA_JSON_LIMITS{256 * MEBIBYTE};
inline constexpr JsonLimits PLAIN_JSON_LIMITS{32 * MEBIBYTE};

class JsonLimitError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The parsed text. Throws JsonLimitError, naming `what` ("The runtime's answer"), when the text is
// larger than the limit or nests deeper than JSON_MAX_DEPTH; the parse stops at the first level
// too deep. Text that is not JSON gives a discarded value, or with `throwOnSyntax` the reader's
// Json::parse_error.
Json parseLimitedJson(std::string_view text, const JsonLimits& limits, std::string_view what,
                      bool throwOnSyntax = false);

// The message of a value nested deeper than JSON_MAX_DEPTH: "<what> is nested more than 128 levels deep."
std::string tooDeepMessage(std::string_view what);

}  // namespace reelwright::platform
