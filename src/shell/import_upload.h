#pragma once
// An uploaded archive, kept in the studio's private data folder until the import has read it.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>

#include "platform/random.h"
#include "studio/storage_notices.h"

namespace reelwright::shell {

// Left free on the data folder's disk while an archive arrives, so the library can still write its
// own records; storing the shows themselves is checked as they are stored.
inline constexpr std::uintmax_t IMPORT_KEEP_FREE_BYTES = 2ull * 1024 * 1024;
inline constexpr const char* IMPORT_NO_ROOM_MESSAGE = studio::IMPORT_NO_SPACE_ALERT;

// writeBody copies the archive's bytes into the stream it is given. Returns the file that holds
// them ("import-<pid>-<n>.part" in dataDir, private to the user). The upload stops once it would
// leave less than keepFree bytes free on that disk. On any failure (writeBody throws, the disk
// bound, a write error) the file is removed and the error thrown.
std::filesystem::path receiveArchive(const std::filesystem::path& dataDir, platform::Random& random,
                                     const std::function<void(std::ostream&)>& writeBody,
                                     std::uintmax_t keepFree = IMPORT_KEEP_FREE_BYTES);

}  // namespace reelwright::shell
