// An archive file as the studio's import reads it, streamed one show at a time: each entry made fit
// to store, its texts bounded, and its export read back by the same import to the same show.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "generation/user_error.h"
#include "platform/clock.h"
#include "platform/random.h"
#include "studio/archive.h"
#include "studio/archive_import.h"
#include "studio/media_check.h"
#include "studio/records.h"

namespace {

std::vector<reelwright::Json> entriesOf(const std::filesystem::path& file, const std::string& bytes) {
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    std::vector<reelwright::Json> entries;
    reelwright::studio::forEachArchiveEntry(file, [&](reelwright::Json entry) { entries.push_back(std::move(entry)); });
    return entries;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace reelwright;
    static platform::VirtualClock clock;
    static platform::Random random(7);
    // One scratch file per process, removed at exit.
    static const struct Scratch {
        std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     ("reelwright-fuzz-archive-" + std::to_string(getpid()) + ".json");
        ~Scratch() {
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
        }
    } scratch;
    const std::filesystem::path& file = scratch.path;
    try {
        for (Json& entry : entriesOf(file, std::string(reinterpret_cast<const char*>(data), size))) {
            Json show = studio::prepareArchiveEntry(entry);
            if (show.is_null()) continue;
            studio::cutLongTexts(show);
            show = studio::normaliseSceneIds(show, clock, random);
            studio::makeMediaInert(show);
            // Whatever the import keeps, its export imports again as the same show.
            std::ostringstream exported;
            studio::writeShowArchive(exported, show);
            const auto again = entriesOf(file, exported.str());
            if (again.size() != 1 || again[0] != show) std::abort();
        }
    } catch (const studio::InvalidJsonFile&) {
    } catch (const generation::UserError&) {
    }
    return 0;
}
