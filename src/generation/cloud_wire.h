#pragma once
// What the cloud adapters and video flows share: their collaborators and the small readers
// that keep a reply of the wrong shape from turning into a crash.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/http_client.h"
#include "platform/json.h"
#include "generation/route.h"
#include "runtime/runtime_context.h"
#include "runtime/runtime_settings.h"

namespace reelwright::runtime {
class JobsPlane;
}

namespace reelwright::generation {

inline constexpr std::int64_t DEFAULT_CLOUD_CALL_LIMIT_MS = 15 * 60 * 1000;

// Passed to every call; nothing here is global.
struct Collaborators {
    platform::HttpClient& http;
    platform::Clock& clock;
    runtime::RuntimeMirrors mirrors;
    runtime::JobsPlane* jobs = nullptr;  // may be null: runtime media then goes without the jobs plane
    std::string appOrigin;               // the studio's own origin, sent as OpenRouter's HTTP-Referer
    // How long one cloud job (a clip with all its polls) may take, on `clock`.
    std::int64_t callLimitMs = DEFAULT_CLOUD_CALL_LIMIT_MS;
};

// The settings' "cloudCallLimitMinutes" when it is a positive number, else the default.
std::int64_t cloudCallLimitMs(const Json& settings);

// The runtime client's context for one call. Without a shared jobs plane the call gets a plane
// of its own, so identical renders are then not joined across calls.
class RuntimeCallContext {
public:
    explicit RuntimeCallContext(const Collaborators& services);
    ~RuntimeCallContext();
    const runtime::RuntimeContext& get() const { return *context_; }

private:
    std::unique_ptr<runtime::JobsPlane> ownJobs_;
    std::unique_ptr<runtime::RuntimeContext> context_;
};

// The reply's body parsed as JSON, within the limits for replies that may carry media. A body
// that is not JSON is a UserError: "<service> answered HTTP 502: <plain excerpt>" for an error
// status (an HTML error page), else the JSON reader's message, kept short.
Json readJsonBody(const platform::HttpResponse& response, std::string_view service);

// "Gemini", "OpenAI", ...: the service a route's calls go to, for messages.
std::string serviceLabel(const Route& route);

// Up to `chars` characters of a reply as plain text: tags, scripts and styles dropped, white
// space collapsed.
std::string plainExcerpt(std::string_view body, std::size_t chars = 160);

// Compact JSON text; invalid UTF-8 is replaced rather than thrown on.
std::string jsonText(const Json& value);

// Safe readers: nullptr / nullopt when the value is not an object or list, or the field is absent.
const Json* member(const Json& value, std::string_view key);
const Json* element(const Json& value, std::size_t index);
std::optional<std::string> textMember(const Json& value, std::string_view key);
// A member that is present and neither null nor false (how a script engine tests it).
bool hasTruthyMember(const Json& value, std::string_view key);
// A message for the user from a JSON value: text as it is, anything else as JSON text.
std::string displayText(const Json& value);

// The first `units` UTF-16 code units of the text (how a script engine counts characters),
// never cutting a character in half.
std::string firstChars(std::string_view text, std::size_t units);

// A stalled service must not hold a production for ever: every cloud request has a time limit.
inline constexpr std::int64_t CLOUD_REQUEST_LIMIT_MS = 10 * 60 * 1000;

platform::HttpResponse postJson(platform::HttpClient& http, const std::string& url, platform::Headers headers,
                                const Json& body);
platform::HttpResponse getFrom(platform::HttpClient& http, const std::string& url, platform::Headers headers);

}  // namespace reelwright::generation
