#pragma once
// The runtime's durable folder: where it lies, and whole-file reads and writes that a crash or a
// full disk never leaves half done.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace reelwright::sim {

// $XDG_STATE_HOME/reelwright-runtime-sim, else ~/.local/state/reelwright-runtime-sim; nothing when
// neither variable names an absolute folder.
std::optional<std::filesystem::path> defaultStateDir();

// Makes `folder` and its missing parents readable by the user only (0700), like mkdir -p -m 700;
// folders already there keep their mode. Throws std::runtime_error with the path on failure.
void makePrivateFolders(const std::filesystem::path& folder);

// Writes beside the target and renames over it. Throws std::runtime_error with the path on failure.
void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes);
std::optional<std::string> readWholeFile(const std::filesystem::path& path);

// Holds an exclusive lock on `folder`/lock while it lives, so two runtimes never share one state.
class FolderLock {
public:
    // Throws std::runtime_error when the lock file cannot be opened or another process holds it.
    explicit FolderLock(const std::filesystem::path& folder);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int fd_ = -1;
};

// Ids and file names the runtime made itself; anything else never becomes part of a path.
bool isSafeFileName(std::string_view name);

}  // namespace reelwright::sim
