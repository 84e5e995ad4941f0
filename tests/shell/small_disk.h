#pragma once
// A small tmpfs mounted over a test's data folder, so a full disk is a real one: SQLite, the
// studio's own files and the import all meet ENOSPC. Mounting needs CAP_SYS_ADMIN; where the
// machine does not allow it, mounted() is false and why() says so (the test skips).
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace reelwright::testing {

class SmallDisk {
public:
    SmallDisk(const std::filesystem::path& dir, int megabytes) : dir_(dir) {
        std::filesystem::create_directories(dir_);
        const std::string options = "size=" + std::to_string(megabytes) + "m,mode=0700";
        if (::mount("tmpfs", dir_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0) {
            mounted_ = true;
        } else {
            why_ = "cannot mount a " + std::to_string(megabytes) + " MB tmpfs at " + dir_.string() + " (" +
                   std::strerror(errno) + "); the full-disk cases need a machine that lets the test mount";
        }
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }

    // Writes a file until the disk refuses another byte, leaving keepBytes free when asked.
    void fill(std::uintmax_t keepBytes = 0) {
        const std::filesystem::path filler = dir_ / "filler";
        std::FILE* out = std::fopen(filler.c_str(), "ab");
        if (out == nullptr) return;
        std::setvbuf(out, nullptr, _IONBF, 0);
        for (std::size_t chunk : {std::size_t{1} << 20, std::size_t{4096}, std::size_t{1}}) {
            const std::string bytes(chunk, 'x');
            while (std::filesystem::space(dir_).available > keepBytes + chunk &&
                   std::fwrite(bytes.data(), 1, chunk, out) == chunk) {
            }
            if (keepBytes == 0) {
                while (std::fwrite(bytes.data(), 1, chunk, out) == chunk) {
                }
            }
        }
        std::fclose(out);
    }
    void freeSpace() {
        std::error_code ignored;
        std::filesystem::remove(dir_ / "filler", ignored);
    }
    std::uintmax_t available() const { return std::filesystem::space(dir_).available; }

private:
    std::filesystem::path dir_;
    bool mounted_ = false;
    std::string why_;
};

}  // namespace reelwright::testing
