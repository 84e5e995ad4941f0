/*
 * Parses outside JSON under a size limit checked before parsing and a nesting limit checked during
 * parsing. parseLimitedJson rejects oversized text first, then drives sax_parse with
 * DepthLimitedBuilder. The builder counts open arrays and objects and throws JsonLimitError as
 * soon as one opens past JSON_MAX_DEPTH, so a too-deep text never becomes a full tree.
 */
#include "platform/json_limits.h"

namespace reelwright::platform {
namespace {

// The library's own tree builder, stopped at the first array or object past the limit.
class DepthLimitedBuilder : public nlohmann::detail::json_sax_dom_parser<Json> {
public:
    DepthLimitedBuilder(Json& result, bool throwOnSyntax, std::string_view what)
        : json_sax_dom_parser(result, throwOnSyntax), what_(what) {}

    // sax_parse is a template over the handler type, so these same-named methods are used in place
    // of the base ones without being virtual.
    bool start_object(std::size_t size) {
        enter();
        return json_sax_dom_parser::start_object(size);
    }
    bool start_array(std::size_t size) {
        enter();
        return json_sax_dom_parser::start_array(size);
    }
    bool end_object() {
        --depth_;
        return json_sax_dom_parser::end_object();
    }
    bool end_array() {
        --depth_;
        return json_sax_dom_parser::end_array();
    }

private:
    // The counter is raised before the check, so the 128th nested level passes and the 129th
    // throws.
    void enter() {
        if (++depth_ > JSON_MAX_DEPTH) throw JsonLimitError(tooDeepMessage(what_));
    }

    std::string_view what_;
    int depth_ = 0;
};

}  // namespace

std::string tooDeepMessage(std::string_view what) {
    return std::string(what) + " is nested more than " + std::to_string(JSON_MAX_DEPTH) + " levels deep.";
}

Json parseLimitedJson(std::string_view text, const JsonLimits& limits, std::string_view what, bool throwOnSyntax) {
    if (text.size() > limits.maxBytes) {
        throw JsonLimitError(std::string(what) + " is larger than " + std::to_string(limits.maxBytes / MEBIBYTE) +
                             " MB.");
    }
    Json result;
    DepthLimitedBuilder builder(result, throwOnSyntax, what);
    // False only when the text is not JSON and throwOnSyntax is off; the partly built result is
    // dropped.
    if (!Json::sax_parse(text.begin(), text.end(), &builder)) return Json(Json::value_t::discarded);
    return result;
}

}  // namespace reelwright::platform
