/*
 * Resolves the per-user data and config folders from the environment, falling back to the home
 * folder, and creates folders with owner-only access.
 */
#include "platform/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <cstdlib>
#include <string>

namespace reelwright::platform {

namespace {

// Relative XDG values are invalid and must be ignored.
std::filesystem::path absoluteEnv(const char* name) {
    const char* value = std::getenv(name);
    // Unset, empty and relative values all give an empty path, which callers read as absent.
    if (value == nullptr || *value == '\0') return {};
    std::filesystem::path path(value);
    return path.is_absolute() ? path : std::filesystem::path();
}

std::filesystem::path homeDir() {
    if (auto home = absoluteEnv("HOME"); !home.empty()) return home;
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
        return entry->pw_dir;
    }
    // This is the last resort, used when neither HOME nor the password database names a home.
    return std::filesystem::temp_directory_path();
}

}  // namespace

std::filesystem::path defaultDataDir() {
    if (const char* value = std::getenv("REELWRIGHT_DATA_DIR"); value != nullptr && *value != '\0') {
        // Unlike the XDG values, a relative value is accepted here and resolved against the
        // current directory.
        return std::filesystem::absolute(value);
    }
    if (auto xdg = absoluteEnv("XDG_DATA_HOME"); !xdg.empty()) return xdg / "reelwright";
    return homeDir() / ".local" / "share" / "reelwright";
}

void createPrivateDirectories(const std::filesystem::path& dir) {
    // A trailing separator leaves no filename, so "a/b/" is treated as "a/b".
    std::filesystem::path target = dir.has_filename() ? dir : dir.parent_path();
    if (target.empty() || std::filesystem::is_directory(target)) return;
    // Parents get default permissions; only the last folder is made with mode 0700, which the
    // umask can narrow.
    if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path());
    // EEXIST is accepted, so another process creating the folder at the same moment causes no
    // error.
    if (::mkdir(target.c_str(), 0700) != 0 && errno != EEXIST) {
        throw std::filesystem::filesystem_error("cannot create the folder", target,
                                                std::error_code(errno, std::generic_category()));
    }
}

std::filesystem::path defaultConfigDir() {
    if (auto xdg = absoluteEnv("XDG_CONFIG_HOME"); !xdg.empty()) return xdg / "reelwright";
    return homeDir() / ".config" / "reelwright";
}

}  // namespace reelwright::platform
