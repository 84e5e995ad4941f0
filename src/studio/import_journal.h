#pragma once
// The record of an import under way, kept in the data folder, so an import stopped by a crash or
// a kill is told at the next start: how many of the archive's shows it had stored.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace reelwright::studio {

inline constexpr const char* IMPORT_JOURNAL_FILE = "import-journal.json";

class ImportJournal {
public:
    explicit ImportJournal(std::filesystem::path dataDir);
    void begin(std::size_t total);
    void stored(std::size_t count);
    // The import ended and said how: nothing is left to tell at the next start. An import cut
    // short (the process ends, the studio closes) never gets here and leaves the journal behind.
    void finish();

private:
    void write() const;
    std::filesystem::path file_;
    std::size_t total_ = 0;
    std::size_t stored_ = 0;
    bool open_ = false;
};

// The notice for an import an earlier run left unfinished, and the journal removed; nothing when
// there was none.
std::optional<std::string> takeInterruptedImportNotice(const std::filesystem::path& dataDir);

}  // namespace reelwright::studio
