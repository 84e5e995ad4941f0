/*
 * Keeps a small JSON journal of an import's total and stored counts in the data folder, so an
 * import that a later run finds cut short can be reported. begin writes the journal, stored
 * rewrites it while the import is open, and finish removes it. At the next start,
 * takeInterruptedImportNotice reads and deletes what an earlier run left and turns it into a
 * notice.
 */
#include "studio/import_journal.h"

#include <fstream>
#include <system_error>

#include "platform/json.h"
#include "platform/log.h"
#include "studio/storage_notices.h"

namespace reelwright::studio {

ImportJournal::ImportJournal(std::filesystem::path dataDir) : file_(std::move(dataDir) / IMPORT_JOURNAL_FILE) {}

// stored_ is reset to 0 and the file is written at once, so a kill before the first show still
// leaves "0 of total".
void ImportJournal::begin(std::size_t total) {
    total_ = total;
    stored_ = 0;
    open_ = true;
    write();
}

// count is the running total, not an increment. After finish it is recorded but nothing is
// written.
void ImportJournal::stored(std::size_t count) {
    stored_ = count;
    if (open_) write();
}

// open_ is cleared before the file goes, so a late stored() call cannot write the journal again.
void ImportJournal::finish() {
    open_ = false;
    std::error_code ignored;
    std::filesystem::remove(file_, ignored);
}

// Written whole and renamed into place, so a kill mid-write leaves the previous count. A journal
// that cannot be written (a full disk) costs only the notice, never the import.
void ImportJournal::write() const {
    const std::filesystem::path temporary = file_.string() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << Json{{"total", total_}, {"stored", stored_}}.dump();
        out.flush();
        if (!out) {
            platform::logWarn("Could not write the import journal " + temporary.string());
            return;
        }
    }
    std::error_code error;
    std::filesystem::rename(temporary, file_, error);
    if (error) platform::logWarn("Could not write the import journal " + file_.string() + ": " + error.message());
}

// A leftover .tmp from a write that was cut short is discarded. The journal is deleted before it
// is parsed, so a bad journal is reported once and not at every start.
std::optional<std::string> takeInterruptedImportNotice(const std::filesystem::path& dataDir) {
    const std::filesystem::path file = dataDir / IMPORT_JOURNAL_FILE;
    std::error_code ignored;
    std::filesystem::remove(file.string() + ".tmp", ignored);
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text(4096, '\0');  // the journal is a few dozen bytes; more is not ours
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    in.close();
    std::filesystem::remove(file, ignored);
    // Parsed without exceptions; on bad text the result is not an object, and count() then gives
    // nothing for both keys.
    Json journal = Json::parse(text, nullptr, false);
    const auto count = [&](const char* key) -> std::optional<std::size_t> {
        if (!journal.is_object() || !journal.contains(key) || !journal[key].is_number_unsigned()) return std::nullopt;
        return journal[key].get<std::size_t>();
    };
    auto total = count("total"), stored = count("stored");
    // A journal such as {"total":3,"stored":5} is rejected like an unreadable one.
    if (!total || !stored || *stored > *total) {
        platform::logWarn("Skipped an import journal that does not read: " + file.string());
        return std::nullopt;
    }
    return interruptedImportNotice(*stored, *total);
}

}  // namespace reelwright::studio
