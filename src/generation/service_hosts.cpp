/*
 * Maps each Service to its name and built-in origin through one table indexed by the enum's value,
 * and builds effective origins and base URLs by letting an environment variable replace the
 * built-in origin. The environment is read on every call, so a changed variable applies to the
 * next request.
 */
#include "generation/service_hosts.h"

#include <cctype>
#include <cstdlib>

namespace reelwright::generation {

namespace {

struct HostRow {
    std::string_view name;
    std::string_view origin;
};

// Rows must follow the Service enum's declaration order, because rowOf indexes by the enum's
// integer value.
constexpr std::array<HostRow, 7> HOSTS = {{
    {"GEMINI", "https://generativelanguage.googleapis.com"},
    {"OPENAI", "https://api.openai.com"},
    {"ANTHROPIC", "https://api.anthropic.com"},
    {"OPENROUTER", "https://openrouter.ai"},
    {"OPENCODE", "https://opencode.ai"},
    {"RUNWAY", "https://api.dev.runwayml.com"},
    {"LUMA", "https://api.lumalabs.ai"},
}};

const HostRow& rowOf(Service service) { return HOSTS[static_cast<std::size_t>(service)]; }

std::string cleanOrigin(std::string text) {
    std::size_t begin = 0;
    while (begin < text.size() && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    text.erase(0, begin);
    while (!text.empty() && (std::isspace(static_cast<unsigned char>(text.back())) || text.back() == '/'))
        text.pop_back();
    if (!text.empty() && text.find("://") == std::string::npos) text = "https://" + text;
    return text;
}

}  // namespace

std::string_view serviceName(Service service) { return rowOf(service).name; }

std::string serviceHostVariable(Service service) {
    return "REELWRIGHT_" + std::string(serviceName(service)) + "_HOST";
}

std::string_view builtInServiceOrigin(Service service) { return rowOf(service).origin; }

std::string serviceOrigin(Service service) {
    if (const char* value = std::getenv(serviceHostVariable(service).c_str())) {
        std::string origin = cleanOrigin(value);
        // A value of only spaces or slashes cleans to empty and falls back to the built-in origin.
        if (!origin.empty()) return origin;
    }
    return std::string(builtInServiceOrigin(service));
}

std::string openAiBaseUrl() { return serviceOrigin(Service::OPENAI) + "/v1"; }
std::string anthropicBaseUrl() { return serviceOrigin(Service::ANTHROPIC) + "/v1"; }
std::string openRouterBaseUrl() { return serviceOrigin(Service::OPENROUTER) + "/api/v1"; }
std::string openCodeBaseUrl() { return serviceOrigin(Service::OPENCODE) + "/zen/v1"; }

}  // namespace reelwright::generation
