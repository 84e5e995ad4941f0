/*
 * These tests check that each Service has its own host-override variable and built-in origin. They
 * confirm that serviceOrigin cleans an override before using it, and that the base URL helpers add
 * fixed paths to whichever origin wins. EnvGuard sets or unsets one variable for its scope and
 * restores the prior state, so a case does not leak its setting into later cases or tests.
 */
#include "generation/service_hosts.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace reelwright::generation {
namespace {

// Sets one variable for the life of the guard, then restores the environment.
class EnvGuard {
public:
    EnvGuard(std::string name, const char* value) : name_(std::move(name)) {
        // The previous value is saved before any change, so the destructor can put it back or
        // remove the variable if it was unset.
        if (const char* old = std::getenv(name_.c_str())) old_ = old;
        if (value)
            ::setenv(name_.c_str(), value, 1);
        else
            ::unsetenv(name_.c_str());
    }
    ~EnvGuard() {
        if (old_)
            ::setenv(name_.c_str(), old_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }

private:
    std::string name_;
    std::optional<std::string> old_;
};

TEST(ServiceHosts, BuiltInOriginsAndVariableNames) {
    const std::vector<std::tuple<Service, std::string, std::string>> rows = {
        {Service::GEMINI, "REELWRIGHT_GEMINI_HOST", "https://generativelanguage.googleapis.com"},
        {Service::OPENAI, "REELWRIGHT_OPENAI_HOST", "https://api.openai.com"},
        {Service::ANTHROPIC, "REELWRIGHT_ANTHROPIC_HOST", "https://api.anthropic.com"},
        {Service::OPENROUTER, "REELWRIGHT_OPENROUTER_HOST", "https://openrouter.ai"},
        {Service::OPENCODE, "REELWRIGHT_OPENCODE_HOST", "https://opencode.ai"},
        {Service::RUNWAY, "REELWRIGHT_RUNWAY_HOST", "https://api.dev.runwayml.com"},
        {Service::LUMA, "REELWRIGHT_LUMA_HOST", "https://api.lumalabs.ai"},
    };
    for (const auto& [service, variable, origin] : rows) {
        // Each row unsets its variable first, so the built-in origin is what serviceOrigin
        // returns.
        EnvGuard unset(variable, nullptr);
        EXPECT_EQ(serviceHostVariable(service), variable);
        EXPECT_EQ(builtInServiceOrigin(service), origin);
        EXPECT_EQ(serviceOrigin(service), origin);
    }
    // The service list must have exactly one row per service, so adding a service without a row
    // here fails.
    EXPECT_EQ(SERVICES.size(), rows.size());
}

TEST(ServiceHosts, OverridesAreCleanedAndKeepTheFixedPaths) {
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"http://127.0.0.1:9000", "http://127.0.0.1:9000"},
        {"  http://127.0.0.1:9000//  ", "http://127.0.0.1:9000"},
        {"gateway.internal:8443", "https://gateway.internal:8443"},
        {"", "https://openrouter.ai"},
        {"  / ", "https://openrouter.ai"},
    };
    for (const auto& [value, origin] : cases) {
        EnvGuard guard("REELWRIGHT_OPENROUTER_HOST", value);
        EXPECT_EQ(serviceOrigin(Service::OPENROUTER), origin) << value;
        // The /api/v1 path is appended to whatever origin wins, overridden or built-in.
        EXPECT_EQ(openRouterBaseUrl(), origin + "/api/v1");
    }
    EnvGuard openai("REELWRIGHT_OPENAI_HOST", "http://127.0.0.1:1");
    EnvGuard anthropic("REELWRIGHT_ANTHROPIC_HOST", "http://127.0.0.1:2");
    EnvGuard opencode("REELWRIGHT_OPENCODE_HOST", "http://127.0.0.1:3");
    EXPECT_EQ(openAiBaseUrl(), "http://127.0.0.1:1/v1");
    EXPECT_EQ(anthropicBaseUrl(), "http://127.0.0.1:2/v1");
    // The three overrides coexist, and each helper appends its own path (/v1 or /zen/v1) to its
    // own service's origin.
    EXPECT_EQ(openCodeBaseUrl(), "http://127.0.0.1:3/zen/v1");
    // Each variable replaces only its own service.
    EXPECT_EQ(serviceOrigin(Service::LUMA), "https://api.lumalabs.ai");
}

}  // namespace
}  // namespace reelwright::generation
