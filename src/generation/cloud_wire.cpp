/*
 * Helpers shared by the cloud calls: a per-call runtime context, the call time limit read from
 * settings, HTTP helpers that give each request CLOUD_REQUEST_LIMIT_MS, and JSON readers that
 * return null or nullopt instead of throwing on a reply of the wrong shape. Reply bodies are
 * parsed within size limits, and failures become UserError messages kept short by plainExcerpt and
 * firstChars, which measure length in UTF-16 units.
 */
#include "generation/cloud_wire.h"

#include <cctype>

#include "generation/user_error.h"
#include "platform/json_limits.h"
#include "platform/text_case.h"
#include "platform/utf8.h"
#include "runtime/jobs_plane.h"

namespace reelwright::generation {

namespace {

// Longest JSON reader message passed on before it is cut and marked with "...".
constexpr std::size_t MAX_READER_MESSAGE = 400;

// Null, false, zero and the empty string are false; arrays and objects are true even when empty.
bool truthy(const Json& value) {
    if (value.is_null()) return false;
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number()) return value.get<double>() != 0.0;
    if (value.is_string()) return !value.get_ref<const std::string&>().empty();
    return true;
}

}  // namespace

// Without a shared plane a fresh JobsPlane is made and the context refers to it; ownJobs_ is
// declared before context_, so it is destroyed after the context that references it.
RuntimeCallContext::RuntimeCallContext(const Collaborators& services) {
    if (!services.jobs) ownJobs_ = std::make_unique<runtime::JobsPlane>();
    context_ = std::make_unique<runtime::RuntimeContext>(runtime::RuntimeContext{
        services.http, services.clock, services.mirrors.store, services.mirrors,
        services.jobs ? *services.jobs : *ownJobs_});
}

RuntimeCallContext::~RuntimeCallContext() = default;

// Example: 30 minutes gives 1,800,000 ms. Zero, negatives, NaN (which fails value > 0) and
// anything over 1440 minutes keep the default.
std::int64_t cloudCallLimitMs(const Json& settings) {
    const Json* minutes = member(settings, "cloudCallLimitMinutes");
    if (!minutes || !minutes->is_number()) return DEFAULT_CLOUD_CALL_LIMIT_MS;
    const double value = minutes->get<double>();
    // Up to a day; a larger or unusable number keeps the default.
    if (!(value > 0) || value > 24 * 60) return DEFAULT_CLOUD_CALL_LIMIT_MS;
    return static_cast<std::int64_t>(value * 60 * 1000);
}

// A body that parses is returned even with an error status; the status matters only when parsing
// fails, where it chooses between the HTTP message and the reader's own.
Json readJsonBody(const platform::HttpResponse& response, std::string_view service) {
    const std::string_view body = response.body;
    try {
        return platform::parseLimitedJson(body, platform::MEDIA_JSON_LIMITS, std::string(service) + "'s reply", true);
    } catch (const platform::JsonLimitError& error) {
        throw UserError(error.what());
    } catch (const Json::exception& error) {
        if (!response.ok()) {
            const std::string excerpt = plainExcerpt(body);
            throw UserError(std::string(service) + " answered HTTP " + std::to_string(response.status) +
                            (excerpt.empty() ? std::string() : ": " + excerpt));
        }
        std::string message = error.what();
        // Cut with firstChars, so no character is split.
        if (message.size() > MAX_READER_MESSAGE) message = firstChars(message, MAX_READER_MESSAGE) + "...";
        throw UserError(message);
    }
}

// Unlisted providers, such as an openai-compatible one, are named by the route's model name, or
// "The service" when it has none.
std::string serviceLabel(const Route& route) {
    static constexpr std::pair<std::string_view, std::string_view> LABELS[] = {
        {"google", "Gemini"},   {"openai", "OpenAI"}, {"anthropic", "Anthropic"}, {"openrouter", "OpenRouter"},
        {"opencode-go", "OpenCode"}, {"runway", "Runway"}, {"luma", "Luma"},       {"quorvel", "The runtime"},
    };
    for (const auto& [provider, label] : LABELS)
        if (provider == route.providerType) return std::string(label);
    return route.model.name.empty() ? std::string("The service") : route.model.name;
}

// Collects at most chars*4 bytes, enough for chars characters of up to four bytes, then cuts with
// firstChars and adds "..." if anything was cut. Example: "<p>Bad  Gateway</p>" gives "Bad
// Gateway": each tag and each run of white space becomes one space, and none goes before the first
// word.
std::string plainExcerpt(std::string_view body, std::size_t chars) {
    std::string text;
    bool space = false;
    for (std::size_t i = 0; i < body.size() && text.size() < chars * 4;) {
        if (body[i] == '<') {
            // Scripts and styles are code, not words.
            for (std::string_view skipped : {"script", "style"}) {
                if (platform::startsWithNoCase(body.substr(i + 1), skipped)) {
                    // From a script or style opening tag, jumps to the first "</" followed by the
                    // same name, and the '>' search below then skips that closing tag; without a
                    // closing tag the rest of the body is dropped.
                    std::size_t close = body.find("</", i + 1);
                    while (close != std::string_view::npos && !platform::startsWithNoCase(body.substr(close + 2), skipped))
                        close = body.find("</", close + 2);
                    i = close == std::string_view::npos ? body.size() : close;
                    break;
                }
            }
            std::size_t end = body.find('>', i);
            i = end == std::string_view::npos ? body.size() : end + 1;
            space = true;
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(body[i++]);
        // Control bytes, spaces and DEL only mark a gap; bytes from 0x80 up pass through, so UTF-8
        // text stays whole.
        if (c < 0x20 || c == ' ' || c == 0x7f) {
            space = true;
            continue;
        }
        if (space && !text.empty()) text += ' ';
        space = false;
        text += static_cast<char>(c);
    }
    std::string out = firstChars(text, chars);
    if (out.size() < text.size()) out += "...";
    return out;
}

std::string jsonText(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

const Json* member(const Json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

const Json* element(const Json& value, std::size_t index) {
    if (!value.is_array() || index >= value.size()) return nullptr;
    return &value[index];
}

std::optional<std::string> textMember(const Json& value, std::string_view key) {
    const Json* found = member(value, key);
    if (!found || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

bool hasTruthyMember(const Json& value, std::string_view key) {
    const Json* found = member(value, key);
    return found && truthy(*found);
}

std::string displayText(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    return jsonText(value);
}

// Advances by whole UTF-8 sequences; a sequence that runs past the end or has a bad continuation
// byte counts as a single byte. Example: "aé😀" with units 3 gives "aé", since the emoji weighs 2
// and 2 + 2 exceeds 3.
std::string firstChars(std::string_view text, std::size_t units) {
    std::size_t used = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t length = platform::utf8SequenceLength(static_cast<unsigned char>(text[pos]));
        if (pos + length > text.size()) length = 1;
        for (std::size_t i = 1; i < length; ++i)
            if ((static_cast<unsigned char>(text[pos + i]) & 0xc0) != 0x80) length = 1;
        const std::size_t weight = length == 4 ? 2 : 1;  // outside the BMP: a surrogate pair
        if (used + weight > units) break;
        used += weight;
        pos += length;
    }
    return std::string(text.substr(0, pos));
}

platform::HttpResponse postJson(platform::HttpClient& http, const std::string& url, platform::Headers headers,
                                const Json& body) {
    platform::HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.headers = std::move(headers);
    request.body = jsonText(body);
    // This timeout bounds one request; callLimitMs in Collaborators bounds a whole job.
    request.timeoutMs = CLOUD_REQUEST_LIMIT_MS;
    return http.send(request);
}

platform::HttpResponse getFrom(platform::HttpClient& http, const std::string& url, platform::Headers headers) {
    platform::HttpRequest request;
    request.method = "GET";
    request.url = url;
    request.headers = std::move(headers);
    request.timeoutMs = CLOUD_REQUEST_LIMIT_MS;
    return http.send(request);
}

}  // namespace reelwright::generation
