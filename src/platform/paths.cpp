#include "platform/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace reelwright::platform {

namespace {

// Relative XDG values are invalid and must be ignored.
std::filesystem::path absoluteEnv(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return {};
    std::filesystem::path path(value);
    return path.is_absolute() ? path : std::filesystem::path();
}

std::filesystem::path homeDir() {
    if (auto home = absoluteEnv("HOME"); !home.empty()) return home;
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
        return entry->pw_dir;
    }
    return std::filesystem::temp_directory_path();
}

}  // namespace

std::filesystem::path defaultDataDir() {
    if (const char* value = std::getenv("REELWRIGHT_DATA_DIR"); value != nullptr && *value != '\0') {
        return std::filesystem::absolute(value);
    }
    if (auto xdg = absoluteEnv("XDG_DATA_HOME"); !xdg.empty()) return xdg / "reelwright";
    return homeDir() / ".local" / "share" / "reelwright";
}

std::filesystem::path defaultConfigDir() {
    if (auto xdg = absoluteEnv("XDG_CONFIG_HOME"); !xdg.empty()) return xdg / "reelwright";
    return homeDir() / ".config" / "reelwright";
}

}  // namespace reelwright::platform
