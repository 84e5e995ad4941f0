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
#include "runtime/runtime_context.h"
#include "runtime/runtime_settings.h"

namespace reelwright::runtime {
class JobsPlane;
}

namespace reelwright::generation {

// Passed to every call; nothing here is global.
struct Collaborators {
    platform::HttpClient& http;
    platform::Clock& clock;
    runtime::RuntimeMirrors mirrors;
    runtime::JobsPlane* jobs = nullptr;  // may be null: runtime media then goes without the jobs plane
    std::string appOrigin;               // the studio's own origin, sent as OpenRouter's HTTP-Referer
};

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

// The body parsed as JSON; otherwise a UserError with the JSON reader's message (kept short,
// since a large body would otherwise be echoed into it).
Json readJsonBody(std::string_view body);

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

bool startsWithNoCase(std::string_view text, std::string_view prefix);

platform::HttpResponse postJson(platform::HttpClient& http, const std::string& url, platform::Headers headers,
                                const Json& body);
platform::HttpResponse getFrom(platform::HttpClient& http, const std::string& url, platform::Headers headers);

}  // namespace reelwright::generation
