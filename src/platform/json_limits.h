#pragma once
// JSON from outside (replies, the model's text, archives, request bodies, connect links) is read
// within limits: a reply nested 100,000 levels deep would otherwise exhaust the stack when the
// value is later copied or written.
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/json.h"

namespace reelwright::platform {

inline constexpr std::size_t JSON_MAX_DEPTH = 512;
inline constexpr std::size_t MEBIBYTE = 1024 * 1024;

struct JsonLimits {
    std::size_t maxBytes;
    std::size_t maxDepth = JSON_MAX_DEPTH;
};

// Replies that may carry stills or clips inline, and everything else.
inline constexpr JsonLimits MEDIA_JSON_LIMITS{256 * MEBIBYTE};
inline constexpr JsonLimits PLAIN_JSON_LIMITS{32 * MEBIBYTE};

class JsonLimitError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws JsonLimitError, naming `what` ("The runtime's reply"), when the text is larger or its
// arrays and objects nest deeper than the limits allow. Only brackets outside strings count.
void checkJsonLimits(std::string_view text, const JsonLimits& limits, std::string_view what);

// checkJsonLimits, then the parse; text that is not JSON gives a discarded value.
Json parseLimitedJson(std::string_view text, const JsonLimits& limits, std::string_view what);

}  // namespace reelwright::platform
