#pragma once
// The library of shows and the settings record, in the SQLite file Reelwright_DB (version 2) in
// the data folder. Photos, stills and clips are kept once each, keyed by content hash; a stored
// show holds "media:<hash>" references in their place. Every operation opens its own connection
// and runs in one transaction, so the store may be used from any thread.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"
#include "platform/key_value_store.h"
#include "platform/secret_box.h"
#include "runtime/runtime_settings.h"

namespace reelwright::studio {

inline constexpr const char* DATABASE_NAME = "Reelwright_DB";
inline constexpr int DATABASE_VERSION = 2;
inline constexpr const char* KEY_VALUE_FILE = "kv.sqlite";

struct MediaItem {
    std::string mediaType;
    std::string bytes;
};

// What a library listing needs, read without touching any media.
struct ShowSummary {
    Json id;  // as stored
    std::string showTitle;
    std::optional<double> timestamp;
    std::size_t sceneCount = 0;
    std::string firstStill;                      // the first scene's imageUrl as held (maybe a reference)
    std::optional<std::string> firstStillHash;   // when that is a stored media reference
};

enum class MediaForm {
    References,  // "media:<hash>" where media was stored apart
    Expanded,    // the exact text the show was saved with
};

// "media:<hash>" for a hash; the hash of such a text, else nothing.
std::string mediaReference(const std::string& hash);
std::optional<std::string> referencedHash(std::string_view text);

class LibraryStore {
public:
    // dataDir holds Reelwright_DB and the key-value file; keyValue defaults to <dataDir>/kv.sqlite.
    LibraryStore(std::filesystem::path dataDir, std::shared_ptr<platform::SecretBox> box,
                 std::shared_ptr<platform::KeyValueStore> keyValue = nullptr);

    const std::filesystem::path& databaseFile() const { return databaseFile_; }
    platform::KeyValueStore& keyValueStore() const { return *keyValue_; }
    runtime::RuntimeMirrors mirrors() const { return runtime::RuntimeMirrors{*keyValue_, box_.get()}; }

    // Creates or upgrades the database. Every operation does this first; it throws
    // platform::DatabaseError (naming the file) when the file is not a usable database.
    void openDatabase() const;

    // Inserts or replaces the show with the same id. Takes media inline or as references.
    void saveShow(const Json& show) const;
    // Newest first; equal timestamps in key order; shows without a timestamp last.
    std::vector<Json> loadLibrary(MediaForm form = MediaForm::References) const;
    std::optional<Json> loadShow(const std::string& id, MediaForm form = MediaForm::References) const;
    std::vector<ShowSummary> listSummaries() const;
    // An id that is not stored is not an error.
    void deleteShow(const std::string& id) const;

    // Mirrors the runtime address and key, then stores the record with its secrets protected.
    void saveSettings(const Json& settings) const;
    // The stored record with defaults laid under and runtime fields normalised. A secret that
    // cannot be opened reads as "" and is named in problems (and the log); the stored value stays.
    Json loadSettings(std::vector<std::string>* problems = nullptr) const;

    std::optional<MediaItem> readMedia(const std::string& hash) const;
    // The saved text for a reference, or nothing when the text is not a stored reference.
    std::optional<std::string> expandReference(std::string_view text) const;
    Json expandMedia(const Json& show) const;

private:
    std::filesystem::path dataDir_;
    std::filesystem::path databaseFile_;
    std::shared_ptr<platform::SecretBox> box_;
    std::shared_ptr<platform::KeyValueStore> keyValue_;
};

}  // namespace reelwright::studio
