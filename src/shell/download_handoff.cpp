/*
 * Saves a downloaded file at the place the user picks, only once it is whole. DownloadHandoff
 * collects two independent events, the transfer's end (received or failed) and the dialog's answer
 * (chosen or cancelled), in any order; each call runs settle, which yields the outcome exactly
 * once, when both sides are known. Saving goes through placeFileWhole, which renames or else
 * copies into a hidden file beside the target and renames that. makeDownloadTemporary gives the
 * transfer a fresh private folder, which the handoff's destructor clears.
 */
#include "shell/download_handoff.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace reelwright::shell {

namespace {

std::string failedToSave(const std::filesystem::path& to, const std::string& why) {
    return "The file could not be saved as " + to.string() + ": " + why;
}

// Copies into a new file beside `to` and gives its name; the copy is on disk when this returns.
std::filesystem::path copyBeside(const std::filesystem::path& from, const std::filesystem::path& to) {
    // The hidden part file sits in the target's own folder, so the final rename never crosses
    // filesystems; "show.mp4" gives ".show.mp4.part-XXXXXX".
    std::string pattern = (to.parent_path() / ("." + to.filename().string() + ".part-XXXXXX")).string();
    // mkostemp fills in the XXXXXX and creates the file exclusively, so an existing file is never
    // reused.
    int out = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (out < 0) throw std::runtime_error(failedToSave(to, std::strerror(errno)));
    const std::filesystem::path part = pattern;
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    std::string error = in < 0 ? std::strerror(errno) : "";
    char buffer[1 << 16];
    while (error.empty()) {
        ssize_t n = ::read(in, buffer, sizeof buffer);
        // An interrupted read is retried; a read of 0 bytes is the end of the source.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error = std::strerror(errno);
        if (n <= 0) break;
        // write may take fewer bytes than asked, so the loop advances by what it wrote until the
        // chunk is done.
        for (ssize_t done = 0; done < n && error.empty();) {
            ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) error = std::strerror(errno);
            else done += w;
        }
    }
    // Flushed before the rename so the named file cannot be left short on disk.
    if (error.empty() && ::fsync(out) != 0) error = std::strerror(errno);
    if (in >= 0) ::close(in);
    // A close error is kept too, since a write error can surface only at close; an earlier error
    // still wins.
    if (::close(out) != 0 && error.empty()) error = std::strerror(errno);
    if (!error.empty()) {
        ::unlink(part.c_str());
        throw std::runtime_error(failedToSave(to, error));
    }
    return part;
}

}  // namespace

void placeFileWhole(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) == 0) return;
    // EXDEV means the two paths are on different filesystems; any other rename failure is final.
    if (errno != EXDEV) throw std::runtime_error(failedToSave(to, std::strerror(errno)));
    // On this path the source stays in place; the handoff's destructor removes it.
    const auto part = copyBeside(from, to);
    if (::rename(part.c_str(), to.c_str()) != 0) {
        const std::string why = std::strerror(errno);
        ::unlink(part.c_str());
        throw std::runtime_error(failedToSave(to, why));
    }
}

DownloadHandoff::DownloadHandoff(std::filesystem::path temporary) : temporary_(std::move(temporary)) {}

DownloadHandoff::~DownloadHandoff() {
    std::error_code ignored;
    std::filesystem::remove(temporary_, ignored);
    // The private folder made for it, when empty.
    std::filesystem::remove(temporary_.parent_path(), ignored);
}

std::optional<DownloadHandoff::Outcome> DownloadHandoff::received() {
    // Only the first of received or failed counts; later transfer reports leave the state as it
    // was.
    if (transfer_ == Transfer::Running) transfer_ = Transfer::Whole;
    return settle();
}

std::optional<DownloadHandoff::Outcome> DownloadHandoff::failed(const std::string& reason) {
    if (transfer_ == Transfer::Running) {
        transfer_ = Transfer::Failed;
        failure_ = reason;
    }
    return settle();
}

std::optional<DownloadHandoff::Outcome> DownloadHandoff::chosen(const std::filesystem::path& destination) {
    // The first chosen destination sticks, and none is taken after a cancel.
    if (!cancelled_ && !destination_) destination_ = destination;
    return settle();
}

std::optional<DownloadHandoff::Outcome> DownloadHandoff::cancelled() {
    // A cancel after a destination was chosen is ignored, so the save still happens.
    if (!destination_) cancelled_ = true;
    return settle();
}

std::optional<DownloadHandoff::Outcome> DownloadHandoff::settle() {
    if (settled_) return std::nullopt;
    if (cancelled_) {
        // Nothing to tell: the user chose not to save. A transfer still running is stopped.
        settled_ = transfer_ != Transfer::Running;
        return settled_ ? std::optional<Outcome>(Outcome{}) : std::nullopt;
    }
    if (!destination_ || transfer_ == Transfer::Running) return std::nullopt;
    settled_ = true;
    // For example chosen("/x/a.mp4") then failed("timeout") gives no saved path and an error
    // naming /x/a.mp4 and "timeout".
    if (transfer_ == Transfer::Failed) {
        return Outcome{std::nullopt, "The download failed, so nothing was saved as " + destination_->string() + ": " +
                                         failure_};
    }
    try {
        placeFileWhole(temporary_, *destination_);
        return Outcome{*destination_, {}};
    } catch (const std::exception& e) {
        return Outcome{std::nullopt, e.what()};
    }
}

std::filesystem::path makeDownloadTemporary(const std::filesystem::path& cacheDir, const std::string& name) {
    std::filesystem::create_directories(cacheDir);
    std::string pattern = (cacheDir / "download-XXXXXX").string();
    // mkdtemp creates a folder open only to its owner; the returned path names a file in it that
    // is not yet created.
    if (!::mkdtemp(pattern.data())) {
        throw std::runtime_error("The download has no place to go: " + std::string(std::strerror(errno)));
    }
    return std::filesystem::path(pattern) / name;
}

}  // namespace reelwright::shell
