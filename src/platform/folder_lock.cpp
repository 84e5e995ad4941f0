/*
 * Holds an exclusive, non-blocking flock on a lock file in the data folder for the object's
 * lifetime; closing the descriptor in the destructor lets the lock go, and the file itself stays
 * in place.
 */
#include "platform/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace reelwright::platform {

FolderLock::FolderLock(const std::filesystem::path& folder) {
    const auto file = folder / FOLDER_LOCK_FILE;
    // O_NOFOLLOW refuses a lock file that is a symbolic link.
    fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) {
        throw std::runtime_error("The data folder " + folder.string() + " cannot be locked: " + std::strerror(errno));
    }
    // An open file description of its own, so a second lock in this process is refused too.
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        // errno is saved before close(), which may overwrite it.
        const int error = errno;
        ::close(fd_);
        fd_ = -1;
        if (error == EWOULDBLOCK) {
            throw FolderBusy("Another Reelwright is already using the data folder " + folder.string() +
                             ". Close it first, or give this one another folder with --data-dir.");
        }
        throw std::runtime_error("The data folder " + folder.string() + " cannot be locked: " + std::strerror(error));
    }
}

FolderLock::~FolderLock() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace reelwright::platform
