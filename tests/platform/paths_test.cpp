#include "platform/paths.h"

#include <gtest/gtest.h>

#include "fakes/temp_dir.h"

namespace reelwright::platform {
namespace {

using testing::EnvGuard;
using Env = std::optional<std::string>;

TEST(Paths, DataDirFollowsOverrideThenXdgThenHome) {
    struct Case {
        Env override_, xdg, home;
        std::string expected;
    };
    const Case cases[] = {
        {"/portable/data", "/xdg/data", "/home/u", "/portable/data"},
        {std::nullopt, "/xdg/data", "/home/u", "/xdg/data/reelwright"},
        {"", "", "/home/u", "/home/u/.local/share/reelwright"},
        {std::nullopt, "relative/ignored", "/home/u", "/home/u/.local/share/reelwright"},
    };
    for (const auto& c : cases) {
        EnvGuard a("REELWRIGHT_DATA_DIR", c.override_), b("XDG_DATA_HOME", c.xdg), h("HOME", c.home);
        EXPECT_EQ(defaultDataDir(), std::filesystem::path(c.expected));
    }
}

TEST(Paths, ConfigDirFollowsXdgThenHome) {
    struct Case {
        Env xdg, home;
        std::string expected;
    };
    const Case cases[] = {
        {"/xdg/config", "/home/u", "/xdg/config/reelwright"},
        {std::nullopt, "/home/u", "/home/u/.config/reelwright"},
        {"not/absolute", "/home/u", "/home/u/.config/reelwright"},
    };
    for (const auto& c : cases) {
        EnvGuard x("XDG_CONFIG_HOME", c.xdg), h("HOME", c.home);
        EXPECT_EQ(defaultConfigDir(), std::filesystem::path(c.expected));
    }
}

}  // namespace
}  // namespace reelwright::platform
