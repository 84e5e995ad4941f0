/*
 * Reads a runtime's self-description from a health answer and renders it as JSON. The name and
 * version are made printable and bounded so they fit on one status line. readHealthIdentity fills
 * only the service and version fields and leaves the origin and servesRuntimeModes to its caller.
 */
#include "runtime/runtime_identity.h"

#include "runtime/fingerprint.h"
#include "runtime/json_read.h"

namespace reelwright::runtime {
namespace {

// Control characters (a line break would forge a second line of the status) become spaces; runs
// of white space shrink to one.
std::optional<std::string> printable(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string out;
    for (unsigned char c : *text) {
        // Space, every byte below 0x20 and DEL count as blank. Bytes 0x80 and above pass through,
        // so UTF-8 text survives. For example, "a\n\n b" becomes "a b".
        const bool blank = c < 0x20 || c == 0x7f || c == ' ';
        if (blank) {
            if (!out.empty() && out.back() != ' ') out.push_back(' ');
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    // The text is cut before it is trimmed, so a trailing space left by the cut is removed. A text
    // made only of blanks becomes absent.
    out = trim(firstCodeUnits(out, IDENTITY_TEXT_LIMIT));
    if (out.empty()) return std::nullopt;
    return out;
}

}  // namespace

void readHealthIdentity(std::string_view body, RuntimeIdentity& into) {
    // A body that does not parse, or parses to something other than an object, leaves `into`
    // entirely untouched.
    Json parsed = parseJsonOr(body, Json());
    if (!parsed.is_object()) return;
    auto service = textAt(parsed, "service");
    // "name" is consulted only when "service" yields no text.
    into.service = printable(service ? service : textAt(parsed, "name"));
    into.version = printable(textAt(parsed, "version"));
}

Json identityJson(const RuntimeIdentity& identity) {
    return {{"origin", identity.origin},
            {"service", identity.service ? Json(*identity.service) : Json()},
            {"version", identity.version ? Json(*identity.version) : Json()},
            {"servesRuntimeModes", identity.servesRuntimeModes}};
}

}  // namespace reelwright::runtime
