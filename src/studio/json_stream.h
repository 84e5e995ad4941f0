#pragma once
// JSON written straight to a stream, as a browser's JSON.stringify would write it, so a large
// library or page is never built as one string.
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "platform/json.h"

namespace reelwright::studio {

// Writes the JSON string of the data URL a stored media reference stands for, streamed, and
// returns true; returns false, writing nothing, when the text is not a reference (it is then
// written as it is).
using MediaExpander = std::function<bool(std::string_view text, std::ostream& out, bool scriptSafe)>;

struct JsonStreamOptions {
    int indent = -1;              // spaces per level; -1 writes compact JSON
    int baseDepth = 0;            // levels the value already sits at (pretty form only)
    bool scriptSafe = false;      // "<", U+2028 and U+2029 as \u escapes, for text inside <script>
    const MediaExpander* media = nullptr;
};

// Levels written with line breaks and indentation; deeper values are written compact.
inline constexpr std::size_t PRETTY_DEPTH_LIMIT = 16;

void writeJson(std::ostream& out, const Json& value, const JsonStreamOptions& options);
// One JSON string literal; invalid UTF-8 becomes U+FFFD.
void writeJsonString(std::ostream& out, std::string_view text, bool scriptSafe);
// Deepest nesting of arrays and objects (a scalar is 0); stops counting past limit.
int jsonDepth(const Json& value, int limit);

}  // namespace reelwright::studio
