#pragma once
// One studio per data folder: two processes on one folder would each sweep the media the other
// still holds. The lock is an advisory flock on a file in the folder, let go when the holder ends
// (also when it crashes).
#include <filesystem>
#include <stdexcept>

namespace reelwright::platform {

inline constexpr const char* FOLDER_LOCK_FILE = "reelwright.lock";

class FolderBusy : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class FolderLock {
public:
    // Takes the folder's lock without waiting. Throws FolderBusy, naming the folder, when another
    // holder has it; std::runtime_error when the lock file cannot be opened.
    explicit FolderLock(const std::filesystem::path& folder);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int fd_ = -1;
};

}  // namespace reelwright::platform
