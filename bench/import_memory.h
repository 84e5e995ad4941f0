#pragma once
// Peak memory of the streamed archive import, measured like the export's in a fresh child
// process: the same import of a small and of a ten times larger archive, whose peaks should be
// about the same (the import holds one show at a time).
#include <filesystem>
#include <optional>
#include <string>

#include "bench_data.h"
#include "export_memory.h"

namespace reelwright::bench {

// Child side: `reelwright_bench --import-child <archive> <dataDir>` imports the archive (which
// the import removes) into an empty library there and prints one measure line.
inline constexpr const char* IMPORT_CHILD_FLAG = "--import-child";
// `reelwright_bench --real-archive <file> <shows>` writes the archive of real stills goal 8 imports.
inline constexpr const char* REAL_ARCHIVE_FLAG = "--real-archive";
int runImportChild(const std::filesystem::path& archive, const std::filesystem::path& dataDir);

// Writes a library archive of `shows` made shows to `file`, one show at a time.
void writeArchiveFile(const std::filesystem::path& file, int shows, const BenchSizes& sizes, std::uint64_t seed);

// Parent side: imports the archive in a child; on failure says why in `error`.
std::optional<ExportMeasure> measureImport(const std::filesystem::path& archive, const std::filesystem::path& dataDir,
                                           std::string& error);

}  // namespace reelwright::bench
