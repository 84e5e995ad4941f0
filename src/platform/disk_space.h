#pragma once
// Whether a failed write failed for want of disk space, so the user is told to free space rather
// than that something broke.
#include <cstdint>
#include <exception>
#include <filesystem>

namespace reelwright::platform {

// Below this, a folder's file system counts as full: SQLite and our own files need some room
// beyond the bytes they write.
inline constexpr std::uint64_t FULL_DISK_MARGIN_BYTES = 1024 * 1024;

// Bytes a non-root user may still write under dir; nothing known reads as plenty.
std::uint64_t freeBytes(const std::filesystem::path& dir);
bool diskNearlyFull(const std::filesystem::path& dir);
// error says the disk is full (SQLite's "database or disk is full", ENOSPC, EDQUOT), or a write
// under dir failed while its file system is nearly full (SQLite reports a failed -shm growth as a
// plain I/O error).
bool failedForSpace(const std::exception& error, const std::filesystem::path& dir);
bool failedForSpace(int errnoValue);

}  // namespace reelwright::platform
