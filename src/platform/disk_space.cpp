/*
 * Decides whether a failure came from a full disk: freeBytes asks statvfs for the space an
 * unprivileged user may still write, diskNearlyFull compares it with the margin, and
 * failedForSpace reads SQLite codes, errno values or both.
 */
#include "platform/disk_space.h"

#include <sqlite3.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <limits>
#include <system_error>

#include "platform/database.h"

namespace reelwright::platform {

std::uint64_t freeBytes(const std::filesystem::path& dir) {
    struct statvfs info {};
    if (::statvfs(dir.c_str(), &info) != 0) return std::numeric_limits<std::uint64_t>::max();
    // Available blocks times fragment size: 200 blocks of 4096 bytes make 819,200 bytes, under the
    // 1 MiB margin.
    return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
}

bool diskNearlyFull(const std::filesystem::path& dir) { return freeBytes(dir) < FULL_DISK_MARGIN_BYTES; }

bool failedForSpace(int errnoValue) { return errnoValue == ENOSPC || errnoValue == EDQUOT; }

bool failedForSpace(const std::exception& error, const std::filesystem::path& dir) {
    if (const auto* database = dynamic_cast<const DatabaseError*>(&error)) {
        const int primary = database->code() & 0xFF;
        if (primary == SQLITE_FULL) return true;
        // An I/O or open error counts only while the folder is nearly full.
        return (primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN) && diskNearlyFull(dir);
    }
    if (const auto* system = dynamic_cast<const std::system_error*>(&error)) {
        const auto& category = system->code().category();
        // Values of other categories are not errno values, so they read as not full.
        if (category == std::generic_category() || category == std::system_category()) {
            return failedForSpace(system->code().value());
        }
    }
    return false;
}

}  // namespace reelwright::platform
