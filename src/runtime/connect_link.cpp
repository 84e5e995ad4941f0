/*
 * Parses a pasted connect link into a ConnectLink and turns it into a settings patch.
 * parseConnectLink trims white space and accepts only an http(s) URL whose path is /connect. It
 * reads k, m and n from the fragment's &-separated name=value pairs, and rejects a link with no
 * key or with control characters. connectLinkPatch maps the link onto baseUrl, apiKey, appName and
 * disposition, and applyRuntimePatch merges such a patch, with null meaning delete. isLoopbackUrl
 * stands apart and recognises localhost, ::1 and 127.x hosts.
 */
#include "runtime/connect_link.h"

#include <map>
#include <vector>

#include "platform/white_space.h"
#include "runtime/json_read.h"
#include "runtime/modes.h"
#include "runtime/url.h"

namespace reelwright::runtime {
namespace {

bool isAsciiAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// App names are 1 to 64 ASCII letters, digits, '.', '_' or '-', starting with a letter or digit;
// an invalid name drops only the name, not the link.
bool isValidAppName(const std::string& name) {
    if (name.empty() || name.size() > 64 || !isAsciiAlnum(name[0])) return false;
    for (char c : name)
        if (!isAsciiAlnum(c) && c != '.' && c != '_' && c != '-') return false;
    return true;
}

// Length of the white-space character that starts at text[i], else 0; U+0085 (next line) counts too.
std::size_t whiteSpaceAt(std::string_view text, std::size_t i) {
    // UTF-8 encodes U+0085 as the bytes C2 85, so that two-byte match is tested before deferring
    // to the platform helper.
    if (text.substr(i, 2) == "\xC2\x85") return 2;
    return platform::whiteSpaceAt(text, i);
}

bool hasWhiteSpace(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i)
        if (whiteSpaceAt(text, i) > 0) return true;
    return false;
}

// A pasted link may come with any white space around it (no-break spaces from a chat window).
std::string_view trimWhiteSpace(std::string_view text) {
    for (std::size_t n; !text.empty() && (n = whiteSpaceAt(text, 0)) > 0;) text.remove_prefix(n);
    // Trailing white space is sought as a character of 1 to 3 bytes that ends the text; each pass
    // removes the first width that decodes to exactly that many bytes, and passes repeat until
    // none matches.
    for (bool trimmed = true; trimmed && !text.empty();) {
        trimmed = false;
        for (std::size_t n = 1; n <= 3 && n <= text.size(); ++n) {
            if (whiteSpaceAt(text, text.size() - n) == n) {
                text.remove_suffix(n);
                trimmed = true;
                break;
            }
        }
    }
    return text;
}

// C0 controls, DEL and C1 controls: a key holding one would break every later request.
bool hasControlCharacter(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) return true;
        // In UTF-8 the C1 controls U+0080 to U+009F are C2 followed by 80 to 9F, so a C2 lead byte
        // with a second byte below A0 flags one.
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0) return true;
    }
    return false;
}

}  // namespace

std::optional<ConnectLink> parseConnectLink(std::string_view text) {
    std::string trimmed(trimWhiteSpace(text));
    // White space left inside after trimming means the text is not a single URL.
    if (trimmed.empty() || hasWhiteSpace(trimmed)) return std::nullopt;
    auto url = parseUrl(trimmed);
    if (!url || (url->scheme != "http" && url->scheme != "https")) return std::nullopt;
    if (url->path != "/connect" && url->path != "/connect/") return std::nullopt;

    std::map<std::string, std::string> params;
    std::string_view fragment = url->fragment;
    // Drops a leading '#' in case the parsed fragment keeps it.
    if (!fragment.empty() && fragment.front() == '#') fragment.remove_prefix(1);
    std::size_t start = 0;
    // `<=` lets the loop visit an empty last piece after a trailing '&'; once the last piece is
    // taken, `start` passes the size and the loop ends. For example, "k=abc&m=" gives the pieces
    // "k=abc" and "m=".
    while (start <= fragment.size()) {
        std::size_t end = fragment.find('&', start);
        if (end == std::string_view::npos) end = fragment.size();
        std::string_view piece = fragment.substr(start, end - start);
        start = end + 1;
        if (piece.empty()) continue;
        std::size_t eq = piece.find('=');
        std::string name(piece.substr(0, eq));
        // A piece without '=' names a parameter with an empty value; a value that fails
        // percent-decoding is kept raw.
        std::string raw = eq == std::string_view::npos ? "" : std::string(piece.substr(eq + 1));
        std::string value = decodeUriComponent(raw).value_or(raw);
        params.emplace(name, value);  // the first occurrence wins
    }
    // Checked on the decoded, untrimmed values, so an encoded %0A, for example, fails the whole
    // link before trimming could hide it.
    for (const char* name : {"k", "m", "n"}) {
        if (auto it = params.find(name); it != params.end() && hasControlCharacter(it->second)) return std::nullopt;
    }
    auto param = [&](const std::string& name) {
        auto it = params.find(name);
        return it == params.end() ? std::string() : trim(it->second);
    };

    ConnectLink link;
    link.apiKey = param("k");
    if (link.apiKey.empty()) return std::nullopt;
    link.model = param("m");
    if (link.model.empty()) link.model = "quorvel/auto";
    if (std::string app = param("n"); isValidAppName(app)) link.app = app;
    link.origin = url->origin();
    link.baseUrl = link.origin + "/v1";
    return link;
}

Json connectLinkPatch(const ConnectLink& link) {
    Json patch = {{"baseUrl", link.baseUrl}, {"apiKey", link.apiKey}};
    patch["appName"] = link.app ? Json(*link.app) : Json(nullptr);
    ModeParse mode = parseModeId(link.model);
    // A model id that parseModeId could not read (fellBack) leaves the saved disposition untouched
    // rather than writing the fallback.
    if (!mode.fellBack) patch["disposition"] = mode.disposition;
    return patch;
}

Json applyRuntimePatch(Json quorvel, const Json& patch) {
    // A missing or non-object record starts as an empty object so the patch can still be applied.
    if (!quorvel.is_object()) quorvel = Json::object();
    for (auto it = patch.begin(); it != patch.end(); ++it) {
        if (it.value().is_null()) {
            quorvel.erase(it.key());
        } else {
            quorvel[it.key()] = it.value();
        }
    }
    return quorvel;
}

bool isLoopbackUrl(std::string_view text) {
    auto url = parseUrl(text);
    if (!url) return false;
    std::string host = url->host;
    // Bracketed IPv6 hosts such as [::1] are unwrapped before comparing; any host beginning "127."
    // counts.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

}  // namespace reelwright::runtime
