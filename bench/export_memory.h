#pragma once
// Peak memory of a library export, measured in a fresh child process: the benchmark itself holds
// hundreds of megabytes of test data, which would hide what the export alone needs.
#include <sodium.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <streambuf>
#include <string>
#include <vector>

namespace reelwright::bench {

// Counts and hashes what is written and keeps none of it, as a socket or file would take it
// away. The hash shows that the two export forms wrote the same archive.
class CountingBuffer : public std::streambuf {
public:
    CountingBuffer();
    std::uintmax_t bytes() const { return bytes_; }
    std::string sha256Hex();  // of everything written; call once, at the end

protected:
    std::streamsize xsputn(const char* data, std::streamsize count) override;
    int_type overflow(int_type c) override;

private:
    std::uintmax_t bytes_ = 0;
    crypto_hash_sha256_state hash_;
};

struct MemoryStatus {
    long rssKb = -1;   // resident now
    long peakKb = -1;  // highest resident since start or since the last resetPeak()
};
MemoryStatus readMemoryStatus();
// Makes the peak the current size, so a later peak belongs to what ran after; false when refused.
bool resetPeak();

enum class ExportForm {
    Streamed,  // the controller's export: shows by reference, media expanded while writing
    Whole,     // every show loaded with its media, the archive built as one text, then written
};

struct ExportMeasure {
    long baselineKb = 0;  // resident just before the export
    long peakKb = 0;      // highest resident during it
    std::uintmax_t archiveBytes = 0;
    std::string archiveSha256;
    double seconds = 0;  // wall time of the work measured, when the child reports it
    // An import only: until every rendition is made, and the export of the library it made.
    double settledSeconds = 0;
    double exportSeconds = 0;
    long growthKb() const { return peakKb > baselineKb ? peakKb - baselineKb : 0; }
};

// Child side: `reelwright_bench --export-child streamed|whole <dataDir>`. Prints one line for
// the parent; returns the exit status.
inline constexpr const char* EXPORT_CHILD_FLAG = "--export-child";
int runExportChild(const std::string& form, const std::filesystem::path& dataDir);

// Parent side: runs this program as the child; on failure says why in `error`.
std::optional<ExportMeasure> measureExport(ExportForm form, const std::filesystem::path& dataDir, std::string& error);

// Runs this program with the arguments and gives what it printed, or nothing (with `error`)
// when it failed.
std::optional<std::string> runSelf(const std::vector<std::string>& arguments, std::string& error);
// Just before a measured step: the peak becomes the current size; gives that size.
long baselineKb();

// The line the child prints and its reading.
std::string formatMeasure(const ExportMeasure& measure);
std::optional<ExportMeasure> parseMeasure(const std::string& line);

}  // namespace reelwright::bench
