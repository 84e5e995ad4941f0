#pragma once
// A download the user saves through a dialog. The bytes go to a private temporary file at once,
// so a dialog left open never holds up the transfer (the studio's answer is not left waiting);
// the file appears at the chosen place only whole, or not at all, and a failure is told.
#include <filesystem>
#include <optional>
#include <string>

namespace reelwright::shell {

// Puts the file `from` at `to` whole or not at all: renamed when both are on one disk, else
// copied beside `to` under a temporary name, flushed to disk, then renamed. Throws
// std::runtime_error with the message to show; `to` is then untouched and no copy is left.
void placeFileWhole(const std::filesystem::path& from, const std::filesystem::path& to);

class DownloadHandoff {
public:
    // What the window tells the user once both the transfer and the dialog have ended.
    struct Outcome {
        std::optional<std::filesystem::path> saved;  // the file is there, whole
        std::string error;                           // empty when saved or when the user cancelled
    };

    // temporary: where the transfer writes; removed when the handoff ends.
    explicit DownloadHandoff(std::filesystem::path temporary);
    ~DownloadHandoff();
    DownloadHandoff(const DownloadHandoff&) = delete;
    DownloadHandoff& operator=(const DownloadHandoff&) = delete;

    const std::filesystem::path& temporary() const { return temporary_; }

    // Each gives the outcome when it completes the pair (transfer ended, dialog answered), and
    // nothing while the other side is still open or the outcome was already given.
    std::optional<Outcome> received();                         // the transfer ended whole
    std::optional<Outcome> failed(const std::string& reason);  // the transfer broke off
    std::optional<Outcome> chosen(const std::filesystem::path& destination);
    std::optional<Outcome> cancelled();

    // True once the user cancelled while bytes still arrive: the transfer should be stopped.
    bool abandoned() const { return cancelled_ && transfer_ == Transfer::Running; }

private:
    enum class Transfer { Running, Whole, Failed };
    std::optional<Outcome> settle();

    std::filesystem::path temporary_;
    Transfer transfer_ = Transfer::Running;
    std::string failure_;
    std::optional<std::filesystem::path> destination_;
    bool cancelled_ = false;
    bool settled_ = false;
};

// A download's own folder for its temporary file, private to the user, under `cacheDir`.
std::filesystem::path makeDownloadTemporary(const std::filesystem::path& cacheDir, const std::string& name);

}  // namespace reelwright::shell
