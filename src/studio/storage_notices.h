#pragma once
// What the studio tells when storage or stills fail.
#include <cstddef>
#include <string>

namespace reelwright::studio {

// Start-up found the data folder's disk full: reading works, saving does not.
inline constexpr const char* DISK_FULL_NOTICE =
    "The disk that holds your library is full: your shows can still be opened and watched, but nothing "
    "new can be saved until space is freed.";
inline constexpr const char* IMPORT_NO_SPACE_ALERT = "The archive could not be imported: not enough disk space.";

// "An import was stopped before it finished: {stored} of {total} shows were stored. Import the
// archive again to add the rest; the shows already stored are not added twice."
std::string interruptedImportNotice(std::size_t stored, std::size_t total);

// "{failed} of {total} stills could not be made and show "SIGNAL LOST" ({reason}). Use "Reshoot"
// on those scenes to try again."
inline constexpr const char* STILL_FAILED_REASON = "the image service gave no reason";
inline constexpr const char* STILL_NOT_AN_IMAGE_REASON = "the image service sent something that is not an image";
std::string failedStillsNotice(std::size_t failed, std::size_t total, const std::string& reason);

}  // namespace reelwright::studio
