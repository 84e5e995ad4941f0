/*
 * Keeps the state folder on POSIX calls. It finds the default folder from the environment and
 * creates it owner-only. Files are replaced by write-then-rename and read back whole, and flock
 * keeps the folder to one process. Failures throw std::runtime_error carrying the path and the
 * strerror text. readWholeFile is the exception: it returns nothing.
 */
#include "state_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace reelwright::sim {

std::optional<std::filesystem::path> defaultStateDir() {
    const char* xdg = std::getenv("XDG_STATE_HOME");
    // A leading '/' is required, so relative or empty variables fall through.
    if (xdg && *xdg == '/') return std::filesystem::path(xdg) / "reelwright-runtime-sim";
    const char* home = std::getenv("HOME");
    if (home && *home == '/') return std::filesystem::path(home) / ".local/state/reelwright-runtime-sim";
    return std::nullopt;
}

void makePrivateFolders(const std::filesystem::path& folder) {
    std::filesystem::path made;
    // Creates one path component at a time. EEXIST is accepted, so "/" and folders already there
    // pass untouched.
    for (const auto& part : folder) {
        made /= part;
        if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) {
            throw std::runtime_error("cannot make the state folder " + made.string() + ": " + std::strerror(errno));
        }
    }
    std::error_code error;
    // A last component that exists but is a file passes mkdir with EEXIST, so it is caught here.
    if (!std::filesystem::is_directory(folder, error)) {
        throw std::runtime_error("cannot make the state folder " + folder.string() + ": it is not a folder");
    }
}

void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes) {
    auto fail = [&](const char* what) {
        throw std::runtime_error(std::string("cannot ") + what + " " + path.string() + ": " + std::strerror(errno));
    };
    std::filesystem::path temp = path;
    temp += ".tmp";
    // The temporary file sits beside the target so the rename stays on one filesystem. POSIX
    // rename then swaps it in whole, and readers see either the old file or the new one.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) fail("write");
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A zero-byte write counts as failure, so a full disk cannot loop forever. errno is saved
        // across close and unlink so the message names the real cause.
        if (n <= 0) {
            int saved = errno;
            ::close(fd);
            ::unlink(temp.c_str());
            errno = saved;
            fail("write");
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) fail("write");
    if (std::rename(temp.c_str(), path.c_str()) != 0) fail("replace");
}

std::optional<std::string> readWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

FolderLock::FolderLock(const std::filesystem::path& folder) {
    std::filesystem::path path = folder / "lock";
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) throw std::runtime_error("cannot open " + path.string() + ": " + std::strerror(errno));
    // LOCK_NB makes a second runtime fail at once rather than wait. The lock lasts until fd_ is
    // closed in the destructor.
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd_);
        fd_ = -1;
        throw std::runtime_error("the state folder " + folder.string() +
                                 " is in use by another runtime; give this one its own with --state-dir");
    }
}

FolderLock::~FolderLock() {
    if (fd_ >= 0) ::close(fd_);
}

bool isSafeFileName(std::string_view name) {
    // The leading-dot test rejects ".", ".." and hidden names. With no '/' allowed, a name cannot
    // leave its folder.
    if (name.empty() || name.size() > 120 || name.front() == '.') return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
              c == '.'))
            return false;
    return true;
}

}  // namespace reelwright::sim
