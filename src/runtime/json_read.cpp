/*
 * Reads typed values out of parsed JSON replies. A missing key, a parent that is not an object, or
 * a value of the wrong type reads as absent instead of throwing. Every typed reader goes through
 * the private `field` lookup, and `idAt` is built from `textAt` and `wholeAt`. `parseJsonOr`
 * parses under the platform's plain limits and returns the fallback when the text is not JSON or
 * breaks a limit. The small text helpers `toLower` and `trim` sit here too.
 */
#include "runtime/json_read.h"

#include <cmath>

#include "platform/json_limits.h"
#include "platform/text_case.h"

namespace reelwright::runtime {
namespace {

// The pointer points into `j` and is valid only while `j` lives; a non-object gives null.
const Json* field(const Json& j, std::string_view key) {
    if (!j.is_object()) return nullptr;
    auto it = j.find(key);
    return it == j.end() ? nullptr : &*it;
}

}  // namespace

Json parseJsonOr(std::string_view text, Json fallback) {
    try {
        Json parsed = platform::parseLimitedJson(text, platform::PLAIN_JSON_LIMITS, "The runtime's answer");
        // A discarded value means the parser rejected the text without throwing; both that case
        // and a limit error yield `fallback`.
        return parsed.is_discarded() ? fallback : parsed;
    } catch (const platform::JsonLimitError&) {
        return fallback;
    }
}

Json objectAt(const Json& j, std::string_view key) {
    const Json* v = field(j, key);
    return v && v->is_object() ? *v : Json::object();
}

std::optional<std::string> textAt(const Json& j, std::string_view key) {
    const Json* v = field(j, key);
    // An empty string counts as absent, so "" reads the same as a missing key.
    if (!v || !v->is_string() || v->get_ref<const std::string&>().empty()) return std::nullopt;
    return v->get<std::string>();
}

std::optional<std::string> idAt(const Json& j, std::string_view key) {
    if (auto text = textAt(j, key)) return text;
    // A number id becomes its decimal text, e.g. 42 or 42.0 becomes "42"; 42.5 gives nullopt.
    if (auto whole = wholeAt(j, key)) return std::to_string(*whole);
    return std::nullopt;
}

std::optional<bool> boolAt(const Json& j, std::string_view key) {
    const Json* v = field(j, key);
    if (!v || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
}

std::optional<std::int64_t> wholeAt(const Json& j, std::string_view key) {
    const Json* v = field(j, key);
    if (!v) return std::nullopt;
    if (v->is_number_integer()) return v->get<std::int64_t>();
    if (v->is_number_float()) {
        double d = v->get<double>();
        // Below 9.0e15, a double still holds every whole number exactly, since 2^53 is about
        // 9.007e15, and the value fits in int64. Examples: 3.0 gives 3, while 3.5, 1e16 and NaN
        // give nullopt.
        if (std::isfinite(d) && std::floor(d) == d && std::fabs(d) < 9.0e15) return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

std::optional<double> numberAt(const Json& j, std::string_view key) {
    const Json* v = field(j, key);
    if (!v || !v->is_number()) return std::nullopt;
    return v->get<double>();
}

std::optional<std::vector<std::string>> textListAt(const Json& j, std::string_view key) {
    const Json* v = field(j, key);
    if (!v || !v->is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& item : *v)
        if (item.is_string()) out.push_back(item.get<std::string>());
    return out;
}

std::optional<Json> listAt(const Json& j, std::string_view key) {
    const Json* v = field(j, key);
    if (!v || !v->is_array()) return std::nullopt;
    return *v;
}

std::string toLower(std::string_view text) { return platform::asciiLower(text); }

std::string trim(std::string_view text) {
    // A fixed ASCII whitespace set, so the result does not depend on the locale.
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return std::string(text);
}

}  // namespace reelwright::runtime
