#pragma once
// The one table of cloud service hosts. Each built-in public origin can be replaced by the
// environment variable REELWRIGHT_<SERVICE>_HOST holding an origin such as
// "http://127.0.0.1:9000" (for gateways and tests); the paths stay fixed by the callers.
#include <array>
#include <string>
#include <string_view>

namespace reelwright::generation {

enum class Service { GEMINI, OPENAI, ANTHROPIC, OPENROUTER, OPENCODE, RUNWAY, LUMA };

inline constexpr std::array<Service, 7> SERVICES = {Service::GEMINI,     Service::OPENAI,   Service::ANTHROPIC,
                                                    Service::OPENROUTER, Service::OPENCODE, Service::RUNWAY,
                                                    Service::LUMA};

// "GEMINI", "OPENAI", ...
std::string_view serviceName(Service service);
// "REELWRIGHT_GEMINI_HOST", ...
std::string serviceHostVariable(Service service);
// e.g. "https://api.openai.com"
std::string_view builtInServiceOrigin(Service service);
// The override when its variable is set and non-empty, else the built-in origin. Never ends
// in "/"; an override without a scheme gets "https://". Read on every call.
std::string serviceOrigin(Service service);

// Base URLs with their fixed paths.
std::string openAiBaseUrl();      // origin + "/v1"
std::string anthropicBaseUrl();   // origin + "/v1"
std::string openRouterBaseUrl();  // origin + "/api/v1"
std::string openCodeBaseUrl();    // origin + "/zen/v1" (both OpenCode wire formats)

}  // namespace reelwright::generation
