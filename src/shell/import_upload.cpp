/*
 * Streams an uploaded archive into a new owner-only file in the data folder, without letting it
 * eat the disk's last free bytes. receiveArchive measures free space, creates the file under a
 * fresh random name, then has writeBody fill a stream whose buffer refuses bytes beyond the room
 * left. Any failure removes the file and rethrows, with running out of room reported as the import
 * no-space message.
 */
#include "shell/import_upload.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <string>

#include "platform/disk_space.h"

namespace reelwright::shell {

namespace {

// A file stream that refuses bytes beyond its room: the stream fails, as on a full disk.
class RoomLimitedBuffer : public std::filebuf {
public:
    explicit RoomLimitedBuffer(std::uintmax_t room) : room_(room) {}
    bool exceeded() const { return exceeded_; }

protected:
    // Returning 0 for a refused write makes the ostream fail, so writeBody sees the same effect as
    // a full disk.
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        if (!take(n)) return 0;
        return std::filebuf::xsputn(s, n);
    }
    int_type overflow(int_type c) override {
        // An eof argument only asks for a flush and is not charged; a real character costs one
        // byte.
        if (!traits_type::eq_int_type(c, traits_type::eof()) && !take(1)) return traits_type::eof();
        return std::filebuf::overflow(c);
    }

private:
    // Once refused, every later take is refused too, even one that would fit: with room 10,
    // take(8) leaves 2, take(3) fails, and take(1) then fails as well.
    bool take(std::streamsize n) {
        if (exceeded_ || static_cast<std::uintmax_t>(n) > room_) {
            exceeded_ = true;
            return false;
        }
        room_ -= static_cast<std::uintmax_t>(n);
        return true;
    }
    std::uintmax_t room_;
    bool exceeded_ = false;
};

std::filesystem::path makePrivateFile(const std::filesystem::path& dataDir, platform::Random& random) {
    // O_EXCL with random names means an existing file is never opened; mode 0600 keeps the file
    // private to the user.
    for (int attempt = 0;; ++attempt) {
        auto candidate = dataDir / ("import-" + std::to_string(::getpid()) + "-" +
                                    std::to_string(random.below(1'000'000'000)) + ".part");
        int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return candidate;
        }
        // The loop gives up after ten failed names, attempts 0 through 9.
        if (attempt > 8) throw std::runtime_error("The archive could not be received: no room in the data folder.");
    }
}

}  // namespace

std::filesystem::path receiveArchive(const std::filesystem::path& dataDir, platform::Random& random,
                                     const std::function<void(std::ostream&)>& writeBody, std::uintmax_t keepFree) {
    std::error_code error;
    const auto space = std::filesystem::space(dataDir, error);
    // A failed space query counts as no space, so the upload is refused rather than unbounded.
    const std::uintmax_t available = error ? 0 : space.available;
    if (available <= keepFree) throw std::runtime_error(IMPORT_NO_ROOM_MESSAGE);
    const auto file = makePrivateFile(dataDir, random);
    try {
        // With 10 MB available and keepFree 2 MB, the stream takes at most 8 MB.
        RoomLimitedBuffer buffer(available - keepFree);
        if (!buffer.open(file, std::ios::out | std::ios::binary | std::ios::trunc)) {
            throw std::runtime_error("The archive could not be received: the data folder cannot be written.");
        }
        std::ostream out(&buffer);
        writeBody(out);
        out.flush();
        const bool closed = buffer.close() != nullptr;
        // Checked first so hitting the room limit is reported as no space, not as a generic write
        // failure.
        if (buffer.exceeded()) throw std::runtime_error(IMPORT_NO_ROOM_MESSAGE);
        if (!out || !closed) {
            // Checked before the part file goes, while its bytes still fill the disk.
            throw std::runtime_error(platform::diskNearlyFull(dataDir) ? IMPORT_NO_ROOM_MESSAGE
                                                                       : "The archive could not be received in full.");
        }
    } catch (...) {
        // The filesystem error code is reused here so removal failure cannot replace the error
        // being rethrown.
        std::filesystem::remove(file, error);
        throw;
    }
    return file;
}

}  // namespace reelwright::shell
