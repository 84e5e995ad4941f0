#pragma once
// The library of shows and the settings record, in the SQLite file Reelwright_DB (version 2) in
// the data folder. Photos, stills and clips are kept once each, keyed by content hash; a stored
// show holds "media:<hash>" references in their place. Each show has a summary row beside it and
// each still a small rendition, so a listing reads neither records nor media. Every operation opens its own connection
// and runs in one transaction, so the store may be used from any thread.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"
#include "platform/key_value_store.h"
#include "platform/secret_box.h"
#include "runtime/runtime_settings.h"
#include "studio/library_listing.h"
#include "studio/media_refs.h"

namespace reelwright::studio {

inline constexpr const char* DATABASE_NAME = "Reelwright_DB";
inline constexpr int DATABASE_VERSION = 3;
inline constexpr const char* KEY_VALUE_FILE = "kv.sqlite";

struct MediaItem {
    std::string mediaType;
    std::string bytes;
};

enum class MediaForm {
    References,  // "media:<hash>" where media was stored apart
    Expanded,    // the exact text the show was saved with
};

// The row key of a show id. The library is keyed by the id as a value, so the number 5 and the
// text "5" are two shows: a number is keyed "#" and its text, and a text that begins with "#"
// gains one more "#", so no text meets a number.
std::string showKey(const Json& id);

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
    // platform::DatabaseError (naming the file) when the file is not a usable database. The
    // first call also keeps a connection open for the store's life (see KeptConnection).
    void openDatabase() const;

    // Inserts or replaces the show with the same id. Takes media inline or as references. Makes
    // no rendition (addThumbnail does, later). Gives the show's new summary.
    ShowSummary saveShow(const Json& show) const;
    // Appends one scene to a stored show: the scene and the show's order are written, the rest of
    // the record is left as it is (the row stays one whole show, as every reader expects). Gives
    // the show's new summary, or nothing (and writes nothing) when the stored show does not hold
    // exactly scenesBefore scenes, so the caller saves the show whole instead.
    std::optional<ShowSummary> appendScene(const Json& showId, const Json& scene, std::size_t scenesBefore) const;
    // Newest first; equal timestamps in key order; shows without a timestamp last. With pin, the
    // media the shows refer to are pinned in the same step as the read (see media_refs.h).
    std::vector<Json> loadLibrary(MediaForm form = MediaForm::References, MediaPins::Pin* pin = nullptr) const;
    std::optional<Json> loadShow(const Json& id, MediaForm form = MediaForm::References,
                                 MediaPins::Pin* pin = nullptr) const;
    // From the summary rows alone, in no particular order.
    std::vector<ShowSummary> listSummaries() const;
    // Stores the rendition made of a listed show's first still (makeThumbnail, outside any lock),
    // or, given nothing, marks that still as one that has none; the new summary, or nothing when
    // the show or its first still changed meanwhile.
    std::optional<ShowSummary> addThumbnail(const ShowSummary& summary, const std::optional<std::string>& rendition) const;
    // Stores an inline medium (a base64 data URL) on its own and gives its
    // reference, so that a show is published only with references; other texts come back as
    // they are. The medium is pinned into pin from before its write is committed, so no save or
    // delete can drop it before a show links it; then it stays while a stored show refers to it.
    std::string storeMedia(const std::string& text, MediaPins::Pin& pin) const;
    // A show that could not be saved, with its inline media held in memory and referenced like
    // stored ones, so snapshots stay small and /media serves them. The next save of a show that
    // refers to them stores them; they are dropped once stored or when nothing pins them.
    Json keepUnsaved(const Json& show) const;
    // About how many bytes an export writes of the show with this id, or of the whole library:
    // its records and its media as base64, read from the rows' sizes alone.
    std::uint64_t exportSizeEstimate(const std::optional<Json>& id = std::nullopt) const;
    // An id that is not stored is not an error.
    void deleteShow(const Json& id) const;
    // Drops media that no stored show links and nothing pins: those released since the last
    // collection, or with everything every such medium in the file.
    void collectMedia(bool everything = false) const;
    MediaPins& mediaPins() const { return *pins_; }

    // Mirrors the runtime address and key, then stores the record with its secrets protected.
    void saveSettings(const Json& settings) const;
    // The stored record with defaults laid under and runtime fields normalised. A secret that
    // cannot be opened reads as "" and is named in problems (and the log); the stored value stays.
    Json loadSettings(std::vector<std::string>* problems = nullptr) const;

    // A stored medium or rendition by its hash, or one held by keepUnsaved.
    std::optional<MediaItem> readMedia(const std::string& hash) const;
    // The saved text for a reference, or nothing when the text is not a stored reference.
    std::optional<std::string> expandReference(std::string_view text) const;
    Json expandMedia(const Json& show) const;

private:
    friend class StoreReader;
    std::filesystem::path dataDir_;
    std::filesystem::path databaseFile_;
    std::shared_ptr<platform::SecretBox> box_;
    std::shared_ptr<platform::KeyValueStore> keyValue_;
    std::shared_ptr<MediaPins> pins_ = std::make_shared<MediaPins>();
    // Keeps the WAL index mapped, so each operation's connection attaches to it and a read
    // needs no new disk space (a full disk still lets the user watch their library).
    struct KeptConnection;
    std::shared_ptr<KeptConnection> kept_;
    struct UnsavedMedia;
    std::shared_ptr<UnsavedMedia> unsaved_;
};

// One connection and one read transaction for a whole export: the shows, then their media
// streamed straight from the database in pieces, never held whole. For one thread.
class StoreReader {
public:
    explicit StoreReader(const LibraryStore& store);
    ~StoreReader();
    StoreReader(const StoreReader&) = delete;
    StoreReader& operator=(const StoreReader&) = delete;

    std::vector<Json> loadLibrary();  // as LibraryStore::loadLibrary with references
    // Writes the JSON string of the saved text a stored reference stands for; false (writing
    // nothing) when text is not a stored reference.
    bool writeMediaString(std::string_view text, std::ostream& out, bool scriptSafe);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace reelwright::studio
