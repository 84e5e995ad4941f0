/*
 * Keeps shows, settings and media in a database file. withReferences lifts each data URL or base64
 * photo out of a show into a media row named by a SHA-256 hash of its form, type and bytes,
 * leaving "media:<hash>" in the record. show_media links show keys to hashes, and a medium is
 * dropped only when no link and no held pin keeps it. A summary row, and a thumbnails row holding
 * a still's rendition or its refusal, are kept beside each show. Each call opens its own
 * connection through openAt, which upgrades the schema and the key format first.
 */
#include "studio/library_store.h"

#include <sodium.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <system_error>

#include "platform/base64.h"
#include "platform/database.h"
#include "platform/log.h"
#include "platform/media_sniff.h"
#include "platform/paths.h"
#include "platform/sha256.h"
#include "studio/json_stream.h"
#include "studio/media_check.h"
#include "studio/media_fields.h"
#include "studio/records.h"
#include "studio/thumbnails.h"

namespace reelwright::studio {

using platform::Database;
using platform::DatabaseError;
using platform::SecretBox;
using platform::SecretError;
using platform::Statement;

namespace {

// A reference is this prefix followed by exactly 64 lowercase hex digits, the hex form of a
// 32-byte SHA-256 digest.
constexpr std::string_view REFERENCE_PREFIX = "media:";
constexpr std::size_t HASH_HEX_SIZE = platform::SHA256_BYTES * 2;
// The file's application id once its show rows are keyed by typed id (showKey); files written
// before that carry 0 and are upgraded when opened.
constexpr std::int64_t TYPED_KEYS_ID = 0x52577431;  // "RWt1"

// ---- secrets ----------------------------------------------------------------

struct SecretField {
    const char* key;
    const char* label;
};

// Top-level settings fields that hold provider keys, each with the label that names the key in a
// decryption warning.
constexpr SecretField PROVIDER_KEYS[] = {
    {"geminiKey", "Google Gemini API key"},     {"openAiKey", "OpenAI API key"},
    {"anthropicKey", "Anthropic API key"},      {"openRouterKey", "OpenRouter API key"},
    {"openCodeGoKey", "OpenCode Go API key"},   {"runwayKey", "Runway API key"},
    {"lumaKey", "Luma Dream Machine API key"},
};

// Calls visit(value, label) for every secret text field of a settings record.
template <typename Visit>
void forEachSecret(Json& settings, Visit visit) {
    // A settings value that is not an object has no secrets. Only text values are visited, so a
    // key stored as another type is left alone.
    if (!settings.is_object()) return;
    for (const auto& field : PROVIDER_KEYS) {
        auto it = settings.find(field.key);
        if (it != settings.end() && it->is_string()) visit(*it, std::string(field.label));
    }
    auto custom = settings.find("customProviders");
    if (custom != settings.end() && custom->is_array()) {
        for (auto& provider : *custom) {
            if (!provider.is_object()) continue;
            auto key = provider.find("apiKey");
            if (key == provider.end() || !key->is_string()) continue;
            // A custom endpoint without a text name is called "unnamed" in messages.
            std::string name = provider.contains("name") && provider["name"].is_string()
                                   ? provider["name"].get<std::string>()
                                   : std::string("unnamed");
            visit(*key, "key of the custom endpoint \"" + name + "\"");
        }
    }
    auto quorvel = settings.find("quorvel");
    if (quorvel != settings.end() && quorvel->is_object()) {
        auto key = quorvel->find("apiKey");
        if (key != quorvel->end() && key->is_string()) visit(*key, std::string("runtime key"));
    }
}

// ---- media ------------------------------------------------------------------

struct PendingMedia {
    std::string hash;
    std::string form;  // "dataurl" or "base64"
    std::string mediaType;
    std::string bytes;
};

// The form and media type go into the digest ahead of the bytes. The same bytes saved as a data
// URL and as bare base64 therefore get different hashes, and each row rebuilds its own text.
// sodium_bin2hex writes lowercase hex plus a terminating NUL, hence the extra byte in hex;
// lowercase is what referencedHash accepts.
PendingMedia makeMedia(std::string form, std::string mediaType, std::string bytes) {
    PendingMedia media{"", std::move(form), std::move(mediaType), std::move(bytes)};
    std::string identity = media.form + "\n" + media.mediaType + "\n";
    const auto digest = platform::sha256({identity, media.bytes});
    char hex[HASH_HEX_SIZE + 1];
    sodium_bin2hex(hex, sizeof hex, digest.data(), digest.size());
    media.hash.assign(hex, HASH_HEX_SIZE);
    return media;
}

// The text a media row stands for, exactly as it was saved.
std::string mediaText(const std::string& form, const std::string& mediaType, const std::string& bytes) {
    // A base64 row is its bare encoding; any other row is rebuilt as a data URL from its media
    // type.
    if (form == "base64") return platform::base64Encode(bytes);
    return "data:" + mediaType + ";base64," + platform::base64Encode(bytes);
}

// A base64 data URL that rebuilds to the very same text, else nothing (it then stays inline).
std::optional<PendingMedia> dataUrlMedia(const std::string& text) {
    // Example: "data:image/png;base64,iVBO…" gives media type "image/png" and the decoded bytes.
    // "data:text/plain,hi" lacks ";base64" and stays inline. Because the text starts with "data:",
    // its first comma is at index 5 or later.
    if (text.rfind("data:", 0) != 0) return std::nullopt;
    std::size_t comma = text.find(',');
    if (comma == std::string::npos) return std::nullopt;
    std::string_view header = std::string_view(text).substr(5, comma - 5);
    constexpr std::string_view marker = ";base64";
    if (header.size() < marker.size() || header.substr(header.size() - marker.size()) != marker) return std::nullopt;
    std::string mediaType(header.substr(0, header.size() - marker.size()));
    try {
        std::string bytes = platform::base64Decode(std::string_view(text).substr(comma + 1));
        // The strict decoder accepts only the one canonical encoding, so the text rebuilds exactly.
        return makeMedia("dataurl", std::move(mediaType), std::move(bytes));
    } catch (const platform::Base64Error&) {
        return std::nullopt;
    }
}

// A photo field holds bare base64. Its media type is sniffed from the decoded bytes, with
// application/octet-stream when sniffing finds nothing. Empty or undecodable text stays inline.
std::optional<PendingMedia> photoMedia(const std::string& text) {
    if (text.empty()) return std::nullopt;
    try {
        std::string bytes = platform::base64Decode(text);
        auto sniffed = platform::sniffMedia(bytes);
        std::string type = sniffed ? sniffed->mediaType : std::string("application/octet-stream");
        return makeMedia("base64", std::move(type), std::move(bytes));
    } catch (const platform::Base64Error&) {
        return std::nullopt;
    }
}

// Replaces stored-apart media by references; hands the media out and lists every reference.
Json withReferences(const Json& show, std::vector<PendingMedia>& media, std::set<std::string>& referenced) {
    // Works on a copy, so the caller's show keeps its inline media. Texts already in reference
    // form are only added to referenced. Others are replaced when they convert, and their bytes
    // are handed out in media for the caller to store.
    Json copy = show;
    makeMediaInert(copy);
    auto replace = [&](Json& value, std::optional<PendingMedia> found) {
        if (!found) return;
        referenced.insert(found->hash);
        value = mediaReference(found->hash);
        media.push_back(std::move(*found));
    };
    auto noteReference = [&](const Json& value) {
        if (!value.is_string()) return false;
        if (auto hash = referencedHash(value.get_ref<const std::string&>())) {
            referenced.insert(*hash);
            return true;
        }
        return false;
    };
    forEachMediaField(copy, [&](Json& value, MediaField field) {
        if (noteReference(value)) return;
        const auto& text = value.get_ref<const std::string&>();
        replace(value, field == MediaField::Photo ? photoMedia(text) : dataUrlMedia(text));
    });
    return copy;
}

// A key needs a non-empty text or a number: an empty text, null, boolean, array or object id is
// refused.
bool validKey(const Json& id) {
    return (id.is_string() && !id.get_ref<const std::string&>().empty()) || id.is_number();
}

// Compact. Invalid UTF-8 in a record becomes U+FFFD instead of making the save throw.
std::string dumpRecord(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// ---- the database ---------------------------------------------------------------

// ---- summaries and renditions ---------------------------------------------------------

// A rendition is named by its own bytes, apart from any medium's hash.
std::string thumbnailHash(const std::string& bytes) {
    // The "thumbnail" form keeps a rendition's hash apart from that of a medium with identical
    // bytes.
    return makeMedia("thumbnail", THUMBNAIL_MEDIA_TYPE, bytes).hash;
}

// A still that gets no rendition keeps a row that says so, so it is never tried again.
constexpr std::string_view REFUSED_RENDITION = "refused:";

// The text found is either a rendition's hash or the refusal mark; callers tell them apart by the
// prefix.
std::optional<std::string> storedThumbnail(Database& db, const std::string& stillHash) {
    Statement select = db.prepare("SELECT hash FROM thumbnails WHERE still_hash = ?1");
    select.bind(1, stillHash);
    if (!select.step()) return std::nullopt;
    return select.text(0);
}

// The rendition, or the mark that the still has none for good.
void insertThumbnail(Database& db, const std::string& stillHash, const std::optional<std::string>& bytes) {
    // hash is UNIQUE in thumbnails, so a refusal takes "refused:" plus the still's hash, which
    // differs for each still, and stores an empty type and blob. Under ON CONFLICT DO NOTHING, a
    // row that already exists for the still is kept as it is.
    const std::string hash = bytes ? thumbnailHash(*bytes) : std::string(REFUSED_RENDITION) + stillHash;
    db.prepare("INSERT INTO thumbnails (still_hash, hash, media_type, bytes) VALUES (?1, ?2, ?3, ?4) "
               "ON CONFLICT DO NOTHING")
        .bind(1, stillHash)
        .bind(2, hash)
        .bind(3, bytes ? THUMBNAIL_MEDIA_TYPE : "")
        .bindBlob(4, bytes ? *bytes : std::string())
        .run();
}

// An upsert by key, so a save followed by a thumbnail update still leaves one row per show.
void writeSummary(Database& db, const ShowSummary& summary) {
    db.prepare("INSERT INTO show_summaries (key, summary) VALUES (?1, ?2) "
               "ON CONFLICT (key) DO UPDATE SET summary = excluded.summary")
        .bind(1, summary.key)
        .bind(2, summaryRowText(summary))
        .run();
}

// The summary of a stored record, with the rendition of its first still when there is one.
void findThumbnail(Database& db, ShowSummary& summary) {
    summary.thumbnailHash.reset();
    summary.renditionRefused = false;
    if (!summary.firstStillHash) return;
    summary.thumbnailHash = storedThumbnail(db, *summary.firstStillHash);
    if (summary.thumbnailHash && summary.thumbnailHash->rfind(REFUSED_RENDITION, 0) == 0) {
        summary.thumbnailHash.reset();
        summary.renditionRefused = true;
    }
    if (summary.thumbnailHash || summary.renditionRefused) summary.stillStandsIn = false;
}

ShowSummary storedSummary(Database& db, const std::string& key, const Json& record) {
    ShowSummary summary = summaryOf(key, record);
    findThumbnail(db, summary);
    return summary;
}

// Whether a first still that has no rendition yet may be listed as it is meanwhile: judged by
// its header, from the bytes being stored or else from the stored medium.
bool standsIn(Database& db, const std::string& stillHash, const std::vector<PendingMedia>& media) {
    if (storedThumbnail(db, stillHash)) return false;
    for (const auto& item : media) {
        if (item.hash == stillHash) return stillMayStandIn(item.bytes);
    }
    Statement select = db.prepare("SELECT bytes FROM media WHERE hash = ?1");
    select.bind(1, stillHash);
    return select.step() && stillMayStandIn(select.blob(0));
}

// Libraries stored before summary rows existed get them once, at upgrade.
void backfillSummaries(Database& db) {
    // Summaries are gathered while the select runs and written only after its block has closed the
    // statement. A row whose record does not parse gets no summary.
    std::vector<ShowSummary> summaries;
    {
        Statement select = db.prepare("SELECT key, record FROM sitcoms");
        while (select.step()) {
            Json record = Json::parse(select.text(1), nullptr, false);
            if (!record.is_discarded()) summaries.push_back(storedSummary(db, select.text(0), record));
        }
    }
    for (const auto& summary : summaries) writeSummary(db, summary);
}

void upgrade(Database& db) {
    // A write transaction, so the whole upgrade commits together or not at all.
    Database::Transaction tx(db, true);
    int version = db.userVersion();  // again, now that this connection holds the write lock
    // Every CREATE uses IF NOT EXISTS, so a file that already holds some of the tables keeps its
    // rows.
    if (version < DATABASE_VERSION) {
        db.exec("CREATE TABLE IF NOT EXISTS sitcoms (key TEXT PRIMARY KEY NOT NULL, record TEXT NOT NULL)");
        db.exec("CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL)");
        db.exec("CREATE TABLE IF NOT EXISTS media (hash TEXT PRIMARY KEY NOT NULL, form TEXT NOT NULL, "
                "media_type TEXT NOT NULL, bytes BLOB NOT NULL)");
        db.exec("CREATE TABLE IF NOT EXISTS show_media (show_key TEXT NOT NULL, hash TEXT NOT NULL, "
                "PRIMARY KEY (show_key, hash)) WITHOUT ROWID");
        db.exec("CREATE INDEX IF NOT EXISTS show_media_hash ON show_media (hash)");
        db.exec("CREATE TABLE IF NOT EXISTS show_summaries (key TEXT PRIMARY KEY NOT NULL, summary TEXT NOT NULL)");
        db.exec("CREATE TABLE IF NOT EXISTS thumbnails (still_hash TEXT PRIMARY KEY NOT NULL, hash TEXT NOT NULL UNIQUE, "
                "media_type TEXT NOT NULL, bytes BLOB NOT NULL)");
        // Runs after thumbnails is created, because storedSummary reads that table.
        backfillSummaries(db);
        db.setUserVersion(DATABASE_VERSION);
    }
    tx.commit();
}

// A file that returns no row counts as 0, the same as one written before typed keys.
std::int64_t applicationId(Database& db) {
    Statement select = db.prepare("PRAGMA application_id");
    return select.step() ? select.integer(0) : 0;
}

// Rows keyed by the id's text become keyed by the typed id; none is lost. Moves go through a
// temporary key, since one row's new key may be another's old one ("#5" text, then 5 number).
void upgradeKeys(Database& db) {
    Database::Transaction tx(db, true);
    // Checked again under the write lock, so a connection that waited for the lock does not move
    // the keys a second time.
    if (applicationId(db) == TYPED_KEYS_ID) return;
    std::vector<std::pair<std::string, std::string>> moves;
    {
        Statement select = db.prepare("SELECT key, record FROM sitcoms");
        while (select.step()) {
            std::string key = select.text(0);
            Json record = Json::parse(select.text(1), nullptr, false);
            // A record that is not an object, or has no valid id, keeps the key it has.
            if (!record.is_object() || !record.contains("id") || !validKey(record["id"])) continue;
            std::string typed = showKey(record["id"]);
            if (typed != key) moves.emplace_back(std::move(key), std::move(typed));
        }
    }
    Statement moveShow = db.prepare("UPDATE sitcoms SET key = ?2 WHERE key = ?1");
    Statement moveLinks = db.prepare("UPDATE show_media SET show_key = ?2 WHERE show_key = ?1");
    Statement moveSummary = db.prepare("UPDATE show_summaries SET key = ?2 WHERE key = ?1");
    // A show's record, its media links and its summary move together. Each statement is reset
    // after it runs so it can be bound again for the next row.
    const auto move = [&](const std::string& from, const std::string& to) {
        for (Statement* statement : {&moveShow, &moveLinks, &moveSummary}) {
            statement->bind(1, from).bind(2, to);
            statement->run();
            statement->reset();
        }
    };
    const auto temporary = [](const std::string& key) { return std::string("\x01upgrading\x01") + key; };
    // Two passes: if one row must take a key that another row still holds, a single pass would
    // collide on the primary key. Here every row first leaves for its temporary key, and only then
    // does each take its final key.
    for (const auto& [from, to] : moves) move(from, temporary(from));
    for (const auto& [from, to] : moves) move(temporary(from), to);
    // The id is set last, inside the same transaction, so an upgrade that fails is tried again at
    // the next open.
    db.exec(("PRAGMA application_id = " + std::to_string(TYPED_KEYS_ID)).c_str());
    tx.commit();
}

Database openAt(const std::filesystem::path& file) {
    platform::createPrivateDirectories(file.parent_path());
    Database db(file);
    int version = db.userVersion();
    // A file with a newer user version is refused before anything is written to it.
    if (version > DATABASE_VERSION) {
        throw DatabaseError("The database file \"" + file.string() + "\" was written by a newer version of Reelwright (" +
                                std::to_string(version) + "); it was left as it is.",
                            0);
    }
    // WAL mode is set before any upgrade. Each upgrade runs only when its own mark is missing, so
    // an up-to-date file costs only the two reads.
    db.enableWal();
    if (version < DATABASE_VERSION) upgrade(db);
    if (applicationId(db) != TYPED_KEYS_ID) upgradeKeys(db);
    return db;
}

// An existing hash stands for the same form, type and bytes, so keeping the existing row loses
// nothing. One statement serves every item and is reset between items.
void insertMedia(Database& db, const std::vector<PendingMedia>& media) {
    Statement insert = db.prepare(
        "INSERT INTO media (hash, form, media_type, bytes) VALUES (?1, ?2, ?3, ?4) ON CONFLICT (hash) DO NOTHING");
    for (const auto& item : media) {
        insert.bind(1, item.hash).bind(2, item.form).bind(3, item.mediaType).bindBlob(4, item.bytes);
        insert.run();
        insert.reset();
    }
}

// A reference that names no stored media is plain text, not a reference: it leaves the set.
void keepStoredReferences(Database& db, std::set<std::string>& referenced) {
    // A reference that names no stored medium leaves the set, so no link row is made for it. erase
    // returns the next position, which lets the loop continue.
    Statement exists = db.prepare("SELECT 1 FROM media WHERE hash = ?1");
    for (auto it = referenced.begin(); it != referenced.end();) {
        exists.bind(1, *it);
        bool found = exists.step();
        exists.reset();
        it = found ? std::next(it) : referenced.erase(it);
    }
}

std::set<std::string> hashesOf(Database& db, const std::string& key) {
    std::set<std::string> hashes;
    Statement select = db.prepare("SELECT hash FROM show_media WHERE show_key = ?1");
    select.bind(1, key);
    while (select.step()) hashes.insert(select.text(0));
    return hashes;
}

// Media rows that no show links and nothing pins go in the same transaction. The caller holds
// the pins (hold) from here until it has committed.
void dropUnused(Database& db, std::set<std::string> candidates, MediaPins& pins) {
    // The candidates are joined by the hashes the pin registry hands back as released, and any
    // hash still pinned is skipped. A media row is deleted only when no show_media link is left.
    // Its thumbnail row goes only afterwards and only if the media row is really gone, so a still
    // kept by another show keeps its rendition.
    candidates.merge(pins.takeReleasedHeld());
    Statement drop =
        db.prepare("DELETE FROM media WHERE hash = ?1 AND NOT EXISTS (SELECT 1 FROM show_media WHERE hash = ?1)");
    Statement dropThumbnail =
        db.prepare("DELETE FROM thumbnails WHERE still_hash = ?1 AND NOT EXISTS (SELECT 1 FROM media WHERE hash = ?1)");
    for (const auto& hash : candidates) {
        if (pins.pinnedHeld(hash)) continue;
        drop.bind(1, hash);
        drop.run();
        drop.reset();
        dropThumbnail.bind(1, hash);
        dropThumbnail.run();
        dropThumbnail.reset();
    }
}

// A record that does not parse is skipped with a warning naming its key, instead of failing the
// whole load.
std::optional<Json> parseRecord(const std::string& text, const std::string& key) {
    try {
        return Json::parse(text);
    } catch (const Json::exception&) {
        platform::logWarn("Skipped a stored show that is not readable JSON (id " + key + ").");
        return std::nullopt;
    }
}

// Compared in place: a comparison reads two fields, never copies a record.
void sortShows(std::vector<Json>& shows) {
    // A missing field and a non-object show both read as the shared null, so such shows sort after
    // every show that has a timestamp.
    static const Json absent;
    const auto field = [](const Json& show, const char* key) -> const Json& {
        if (!show.is_object()) return absent;
        auto it = show.find(key);
        return it == show.end() ? absent : *it;
    };
    std::sort(shows.begin(), shows.end(), [&](const Json& a, const Json& b) {
        return listedBefore(field(a, "timestamp"), field(a, "id"), field(b, "timestamp"), field(b, "id"));
    });
}

// One statement serves every reference. A hash with no media row leaves the reference text in
// place.
Json expandWith(Database& db, Json show) {
    Statement select = db.prepare("SELECT form, media_type, bytes FROM media WHERE hash = ?1");
    forEachMediaField(show, [&](Json& value, MediaField) {
        auto hash = referencedHash(value.get_ref<const std::string&>());
        if (!hash) return;
        select.bind(1, *hash);
        if (select.step()) value = mediaText(select.text(0), select.text(1), select.blob(2));
        select.reset();
    });
    return show;
}

}  // namespace

// A number id gets "#" before its text, and a text id that already starts with "#" gets one more,
// which keeps number ids apart from texts spelled the same way. For example, if idText(5) is "5",
// the number 5 gives "#5", the text "#5" gives "##5" and the text "5" stays "5".
std::string showKey(const Json& id) {
    if (id.is_number()) return "#" + idText(id);
    std::string text = idText(id);
    return text.rfind('#', 0) == 0 ? "#" + text : text;
}

std::string mediaReference(const std::string& hash) { return std::string(REFERENCE_PREFIX) + hash; }

// Only "media:" followed by exactly 64 lowercase hex digits counts; an uppercase digit or another
// length leaves the text plain.
std::optional<std::string> referencedHash(std::string_view text) {
    if (text.size() != REFERENCE_PREFIX.size() + HASH_HEX_SIZE || text.substr(0, REFERENCE_PREFIX.size()) != REFERENCE_PREFIX) {
        return std::nullopt;
    }
    std::string_view hash = text.substr(REFERENCE_PREFIX.size());
    if (hash.find_first_not_of("0123456789abcdef") != std::string_view::npos) return std::nullopt;
    return std::string(hash);
}

LibraryStore::LibraryStore(std::filesystem::path dataDir, std::shared_ptr<SecretBox> box,
                           std::shared_ptr<platform::KeyValueStore> keyValue)
    : dataDir_(std::move(dataDir)),
      databaseFile_(dataDir_ / DATABASE_NAME),
      box_(std::move(box)),
      keyValue_(keyValue ? std::move(keyValue) : platform::openFileKeyValueStore(dataDir_ / KEY_VALUE_FILE)),
      kept_(std::make_shared<KeptConnection>()),
      unsaved_(std::make_shared<UnsavedMedia>()) {
    // sodium_init returns a negative value only on failure (1 means already started); the store
    // will not start without libsodium.
    if (sodium_init() < 0) throw std::runtime_error("The encryption library could not start.");
}

// One connection kept for the store's lifetime. openDatabase fills it the first time, and later
// calls keep the first one.
struct LibraryStore::KeptConnection {
    std::mutex mutex;
    std::optional<Database> db;  // never used for a statement
};

struct LibraryStore::UnsavedMedia {
    std::mutex mutex;
    // Media of shows held in memory but not yet saved, by hash. readMedia and expandReference
    // serve them, and saveShow moves them into the database.
    std::map<std::string, PendingMedia> items;

    // Returns a copy taken under the lock, so the caller can use it after the lock is released.
    std::optional<PendingMedia> find(const std::string& hash) {
        std::lock_guard lock(mutex);
        auto it = items.find(hash);
        if (it == items.end()) return std::nullopt;
        return it->second;
    }
};

// Turns a show into its stored form without touching the database and holds its lifted media in
// memory, so its references resolve meanwhile. The registry lock is held while pruning, so the
// pinned check cannot race a pin being added.
Json LibraryStore::keepUnsaved(const Json& show) const {
    std::vector<PendingMedia> media;
    std::set<std::string> referenced;
    Json record = withReferences(show, media, referenced);
    auto held = pins_->hold();
    std::lock_guard lock(unsaved_->mutex);
    // What no show in memory refers to any more cannot be saved by anyone: let it go.
    std::erase_if(unsaved_->items, [&](const auto& item) { return !pins_->pinnedHeld(item.first); });
    // New items are added after the prune, so this call's own media survive it even before
    // anything pins them. emplace keeps an item already held under that hash.
    for (auto& item : media) unsaved_->items.emplace(item.hash, std::move(item));
    return record;
}

void LibraryStore::openDatabase() const {
    Database db = openAt(databaseFile_);
    std::lock_guard lock(kept_->mutex);
    if (!kept_->db) kept_->db.emplace(std::move(db));
}

ShowSummary LibraryStore::saveShow(const Json& show) const {
    const Json* id = show.is_object() && show.contains("id") ? &show["id"] : nullptr;
    if (id == nullptr || !validKey(*id)) throw std::invalid_argument("A show without a valid id cannot be stored.");
    // The typed key is the row key in sitcoms, show_media and show_summaries.
    std::string key = showKey(*id);
    std::vector<PendingMedia> media;
    std::set<std::string> referenced;
    Json record = withReferences(show, media, referenced);

    Database db = openAt(databaseFile_);
    // Renditions are made later, in the background; the header is read outside the write lock.
    const auto firstStill = summaryOf(key, record).firstStillHash;
    const bool standIn = firstStill && standsIn(db, *firstStill, media);
    // From here on, the record, links, media, drops and summary all change within one write
    // transaction.
    Database::Transaction tx(db, true);
    // Read before the links are replaced, to find the media this save stops using.
    std::set<std::string> previous = hashesOf(db, key);
    insertMedia(db, media);
    std::vector<std::string> fromMemory;
    {
        // Media held since an earlier save failed are stored with the first show that refers to them.
        Statement exists = db.prepare("SELECT 1 FROM media WHERE hash = ?1");
        Statement insert = db.prepare("INSERT INTO media (hash, form, media_type, bytes) VALUES (?1, ?2, ?3, ?4)");
        for (const auto& hash : referenced) {
            exists.bind(1, hash);
            bool found = exists.step();
            exists.reset();
            // A hash already stored is skipped; otherwise a copy held in memory is inserted, and
            // its hash is noted so it can leave memory after the commit.
            if (found) continue;
            auto item = unsaved_->find(hash);
            if (!item) continue;
            insert.bind(1, item->hash).bind(2, item->form).bind(3, item->mediaType).bindBlob(4, item->bytes);
            insert.run();
            insert.reset();
            fromMemory.push_back(hash);
        }
    }
    // Runs after both inserts, so a reference counts as stored whether its medium came from this
    // show, from memory or from another show.
    keepStoredReferences(db, referenced);
    db.prepare("INSERT INTO sitcoms (key, record) VALUES (?1, ?2) ON CONFLICT (key) DO UPDATE SET record = excluded.record")
        .bind(1, key)
        .bind(2, dumpRecord(record))
        .run();
    // Links are replaced whole: all are deleted, then one is inserted per stored reference.
    db.prepare("DELETE FROM show_media WHERE show_key = ?1").bind(1, key).run();
    {
        Statement link = db.prepare("INSERT INTO show_media (show_key, hash) VALUES (?1, ?2)");
        for (const auto& hash : referenced) {
            link.bind(1, key).bind(2, hash);
            link.run();
            link.reset();
        }
    }
    // Hashes the show used to link and no longer refers to become drop candidates. dropUnused
    // still keeps any that another show links or a pin holds.
    std::set<std::string> dropped;
    for (const auto& hash : previous) {
        if (referenced.count(hash) == 0) dropped.insert(hash);
    }
    // The registry lock is taken here and held through the commit. It is released on return, after
    // the memory cleanup.
    auto held = pins_->hold();
    dropUnused(db, std::move(dropped), *pins_);
    // Built from the record in reference form, so firstStillHash is set when the first still is
    // stored media.
    ShowSummary summary = summaryOf(key, record);
    summary.stillStandsIn = standIn;
    findThumbnail(db, summary);
    writeSummary(db, summary);
    tx.commit();
    // Memory copies are removed only after the commit, so a failed transaction leaves them for the
    // next save.
    if (!fromMemory.empty()) {
        std::lock_guard lock(unsaved_->mutex);
        for (const auto& hash : fromMemory) unsaved_->items.erase(hash);
    }
    return summary;
}

std::optional<ShowSummary> LibraryStore::appendScene(const Json& showId, const Json& scene,
                                                     std::size_t scenesBefore) const {
    // Returns nothing, and writes nothing, for an invalid id or a scene that is not an object.
    if (!validKey(showId) || !scene.is_object()) return std::nullopt;
    const std::string key = showKey(showId);
    std::vector<PendingMedia> media;
    std::set<std::string> referenced;
    // The scene alone goes through the same media step as a whole show.
    Json stored = withReferences(Json{{"scenes", Json::array({scene})}}, media, referenced)["scenes"][0];

    Database db = openAt(databaseFile_);
    // Only a first scene changes the listed still; its rendition is made later, in the background.
    std::optional<std::string> firstStill;
    if (scenesBefore == 0) firstStill = summaryOf(key, Json{{"scenes", Json::array({stored})}}).firstStillHash;
    const bool standIn = firstStill && standsIn(db, *firstStill, media);
    Database::Transaction tx(db, true);
    {
        // The stored scene count must equal scenesBefore. A missing show, an unreadable record, a
        // record without a scenes array, or a show changed since the caller counted gives nothing
        // and is not committed. Example: scenesBefore 3 goes on when three scenes are stored and
        // stops when there are four.
        Statement count = db.prepare(
            "SELECT json_array_length(record, '$.scenes') FROM sitcoms WHERE key = ?1 AND json_valid(record) "
            "AND json_type(record, '$.scenes') = 'array'");
        count.bind(1, key);
        if (!count.step() || count.integer(0) != static_cast<std::int64_t>(scenesBefore)) return std::nullopt;
    }
    std::optional<ShowSummary> summary;
    {
        Statement select = db.prepare("SELECT summary FROM show_summaries WHERE key = ?1");
        select.bind(1, key);
        if (select.step()) summary = summaryFromRow(key, select.text(0));
    }
    // The summary row is patched, not recomputed, so a show without a readable summary row cannot
    // take the append.
    if (!summary) return std::nullopt;
    insertMedia(db, media);
    keepStoredReferences(db, referenced);
    {
        // Links are only added here, with ON CONFLICT DO NOTHING for hashes the show already
        // links. Appending removes no reference, so no media are dropped.
        Statement link = db.prepare("INSERT INTO show_media (show_key, hash) VALUES (?1, ?2) ON CONFLICT DO NOTHING");
        for (const auto& hash : referenced) {
            link.bind(1, key).bind(2, hash);
            link.run();
            link.reset();
        }
    }
    // SQLite's json_insert with '$.scenes[#]' appends at the end of the array inside the database,
    // so the record is never parsed here. With three scenes, the new one lands at index 3.
    db.prepare("UPDATE sitcoms SET record = json_insert(record, '$.scenes[#]', json(?2)) WHERE key = ?1")
        .bind(1, key)
        .bind(2, dumpRecord(stored))
        .run();
    summary->sceneCount = scenesBefore + 1;
    // Only a first scene sets the listed still; any later scene changes only the count.
    if (scenesBefore == 0) {
        ShowSummary first = summaryOf(key, Json{{"scenes", Json::array({stored})}});
        first.stillStandsIn = standIn;
        findThumbnail(db, first);
        summary->firstStillHash = first.firstStillHash;
        summary->thumbnailHash = first.thumbnailHash;
        summary->placeholderStill = first.placeholderStill;
        summary->stillStandsIn = first.stillStandsIn;
        summary->renditionRefused = first.renditionRefused;
    }
    writeSummary(db, *summary);
    tx.commit();
    return summary;
}

std::vector<Json> LibraryStore::loadLibrary(MediaForm form, MediaPins::Pin* pin) const {
    Database db = openAt(databaseFile_);
    // With a pin, the registry lock is taken before the read transaction and held to the end. A
    // drop needs the same lock, so it cannot fall between reading the shows and pinning their
    // media.
    std::unique_lock<std::mutex> held;
    if (pin != nullptr) held = pins_->hold();
    // One read transaction, so every record and every expansion sees one state of the file.
    Database::Transaction tx(db, false);
    std::vector<Json> shows;
    {
        Statement select = db.prepare("SELECT key, record FROM sitcoms");
        while (select.step()) {
            if (auto show = parseRecord(select.text(1), select.text(0))) shows.push_back(std::move(*show));
        }
    }
    // Put into library order here; nothing relies on the order of the stored rows.
    sortShows(shows);
    if (pin != nullptr) {
        for (const auto& show : shows) pin->add(pins_->pinHeld(show));
    }
    // The expanded form replaces every reference whose medium is found with its full text.
    if (form == MediaForm::Expanded) {
        for (auto& show : shows) show = expandWith(db, std::move(show));
    }
    tx.commit();
    return shows;
}

std::optional<Json> LibraryStore::loadShow(const Json& id, MediaForm form, MediaPins::Pin* pin) const {
    // An invalid id, or a key with no stored show, gives nothing.
    if (!validKey(id)) return std::nullopt;
    std::string key = showKey(id);
    Database db = openAt(databaseFile_);
    std::unique_lock<std::mutex> held;
    if (pin != nullptr) held = pins_->hold();
    Database::Transaction tx(db, false);
    Statement select = db.prepare("SELECT record FROM sitcoms WHERE key = ?1");
    select.bind(1, key);
    if (!select.step()) return std::nullopt;
    auto show = parseRecord(select.text(0), key);
    if (show && pin != nullptr) pin->add(pins_->pinHeld(*show));
    if (show && form == MediaForm::Expanded) show = expandWith(db, std::move(*show));
    return show;
}

std::vector<ShowSummary> LibraryStore::listSummaries() const {
    Database db = openAt(databaseFile_);
    Database::Transaction tx(db, false);
    std::vector<ShowSummary> summaries;
    // Rows come back unsorted; LibraryListing's constructor puts them in order. A row that does
    // not read is skipped with a warning.
    Statement select = db.prepare("SELECT key, summary FROM show_summaries");
    while (select.step()) {
        std::string key = select.text(0);
        if (auto summary = summaryFromRow(key, select.text(1))) {
            summaries.push_back(std::move(*summary));
        } else {
            platform::logWarn("Skipped a stored show summary that is not readable (id " + key + ").");
        }
    }
    return summaries;
}

std::optional<ShowSummary> LibraryStore::addThumbnail(const ShowSummary& summary,
                                                       const std::optional<std::string>& rendition) const {
    // Nothing to do when the summary already has a rendition or a refusal, or has no stored first
    // still.
    if (summary.thumbnailHash || summary.renditionRefused || !summary.firstStillHash) return std::nullopt;
    Database db = openAt(databaseFile_);
    Database::Transaction tx(db, true);
    // A still whose media row has gone since the caller listed it gets no thumbnails row.
    if (!db.prepare("SELECT 1 FROM media WHERE hash = ?1").bind(1, *summary.firstStillHash).step()) return std::nullopt;
    // A missing rendition stores the refusal mark, so the still is not tried again.
    insertThumbnail(db, *summary.firstStillHash, rendition);
    // The row is read again: the show may have changed since the caller listed it.
    Statement select = db.prepare("SELECT summary FROM show_summaries WHERE key = ?1");
    select.bind(1, summary.key);
    if (!select.step()) return std::nullopt;
    auto current = summaryFromRow(summary.key, select.text(0));
    select.reset();
    // A show whose summary row has gone, or whose first still has changed, gives nothing.
    if (!current || current->firstStillHash != summary.firstStillHash) return std::nullopt;
    findThumbnail(db, *current);
    writeSummary(db, *current);
    tx.commit();
    return current;
}

std::string LibraryStore::storeMedia(const std::string& text, MediaPins::Pin& pin) const {
    // Text that is not a base64 data URL in canonical form comes back unchanged, and nothing is
    // stored.
    auto media = dataUrlMedia(text);
    if (!media) return text;
    Database db = openAt(databaseFile_);
    Database::Transaction tx(db, true);
    db.prepare("INSERT INTO media (hash, form, media_type, bytes) VALUES (?1, ?2, ?3, ?4) ON CONFLICT (hash) DO NOTHING")
        .bind(1, media->hash)
        .bind(2, media->form)
        .bind(3, media->mediaType)
        .bindBlob(4, media->bytes)
        .run();
    const std::string reference = mediaReference(media->hash);
    // Pinned under the registry's lock before the commit: a drop waits for that lock.
    auto held = pins_->hold();
    // The reference is wrapped as a one-scene show, the shape pinHeld takes, so this one hash is
    // pinned.
    pin.add(pins_->pinHeld(Json{{"scenes", Json::array({Json{{"imageUrl", reference}}})}}));
    tx.commit();
    return reference;
}

std::uint64_t LibraryStore::exportSizeEstimate(const std::optional<Json>& id) const {
    // An invalid id gives 0 without opening the file.
    if (id && !validKey(*id)) return 0;
    Database db = openAt(databaseFile_);
    Database::Transaction tx(db, false);
    // length() of a blob reads its size, not its pages.
    Statement select = id ? db.prepare(
                                "SELECT (SELECT COALESCE(SUM(length(record)), 0) FROM sitcoms WHERE key = ?1), "
                                "(SELECT COALESCE(SUM(length(m.bytes)), 0) FROM show_media s JOIN media m ON m.hash = s.hash "
                                "WHERE s.show_key = ?1)")
                          : db.prepare("SELECT (SELECT COALESCE(SUM(length(record)), 0) FROM sitcoms), "
                                       "(SELECT COALESCE(SUM(length(m.bytes)), 0) FROM show_media s JOIN media m ON m.hash = s.hash)");
    if (id) select.bind(1, showKey(*id));
    if (!select.step()) return 0;
    // The sum is the record text length plus the base64 size of each linked medium, at 4
    // characters per 3 bytes rounded down: 3,000,000 bytes count as 4,000,000. A medium linked by
    // several shows is counted once per link.
    const auto records = static_cast<std::uint64_t>(select.integer(0));
    const auto media = static_cast<std::uint64_t>(select.integer(1));
    return records + media / 3 * 4;
}

void LibraryStore::deleteShow(const Json& id) const {
    // An invalid id does nothing.
    if (!validKey(id)) return;
    std::string key = showKey(id);
    Database db = openAt(databaseFile_);
    Database::Transaction tx(db, true);
    // Read before the links are deleted; these hashes become the drop candidates.
    std::set<std::string> previous = hashesOf(db, key);
    db.prepare("DELETE FROM sitcoms WHERE key = ?1").bind(1, key).run();
    db.prepare("DELETE FROM show_media WHERE show_key = ?1").bind(1, key).run();
    db.prepare("DELETE FROM show_summaries WHERE key = ?1").bind(1, key).run();
    auto held = pins_->hold();
    dropUnused(db, std::move(previous), *pins_);
    tx.commit();
}

void LibraryStore::collectMedia(bool everything) const {
    Database db = openAt(databaseFile_);
    Database::Transaction tx(db, true);
    std::set<std::string> candidates;
    // With everything set, every medium without links is a candidate. Otherwise only the hashes
    // the pin registry releases go through dropUnused.
    if (everything) {
        Statement select =
            db.prepare("SELECT hash FROM media WHERE NOT EXISTS (SELECT 1 FROM show_media WHERE show_media.hash = media.hash)");
        while (select.step()) candidates.insert(select.text(0));
    }
    auto held = pins_->hold();
    dropUnused(db, std::move(candidates), *pins_);
    tx.commit();
}

void LibraryStore::saveSettings(const Json& settings) const {
    auto mirror = mirrors();
    // The mirror is updated before the database write. A non-empty base URL replaces the mirrored
    // one. The normalised key is stored there, unless it is the placeholder, which removes the
    // mirrored key; a missing key is normalised from an empty string.
    if (settings.is_object()) {
        auto quorvel = settings.find("quorvel");
        if (quorvel != settings.end() && quorvel->is_object()) {
            auto baseUrl = quorvel->find("baseUrl");
            if (baseUrl != quorvel->end() && baseUrl->is_string() && !baseUrl->get_ref<const std::string&>().empty()) {
                mirror.setBaseUrl(baseUrl->get<std::string>());
            }
            auto apiKey = quorvel->find("apiKey");
            std::string key = runtime::normaliseRuntimeKey(
                apiKey != quorvel->end() && apiKey->is_string() ? apiKey->get<std::string>() : std::string());
            if (key == runtime::RUNTIME_KEY_PLACEHOLDER) {
                mirror.removeKey();
            } else {
                mirror.setKey(key);
            }
        }
    }
    Json stored = settings;
    // Only the copy written to the file is sealed, and empty values stay empty.
    forEachSecret(stored, [&](Json& value, const std::string&) {
        const std::string& text = value.get_ref<const std::string&>();
        // A value still sealed (one that could not be opened) is kept as it was.
        if (!text.empty() && !SecretBox::isProtected(text)) value = box_->protect(text);
    });
    Database db = openAt(databaseFile_);
    Database::Transaction tx(db, true);
    db.prepare("INSERT INTO settings (key, value) VALUES ('current', ?1) "
               "ON CONFLICT (key) DO UPDATE SET value = excluded.value")
        .bind(1, dumpRecord(stored))
        .run();
    tx.commit();
    // The WAL outlives connections now: fold it in at once, so a replaced plain-text secret is
    // overwritten in the file (secure_delete) instead of waiting for the next checkpoint.
    try {
        // Runs after the commit. A failure here is only logged, because the settings are already
        // saved.
        db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    } catch (const DatabaseError& error) {
        platform::logWarn(std::string("The settings are saved; folding in the journal waits: ") + error.what());
    }
}

Json LibraryStore::loadSettings(std::vector<std::string>* problems) const {
    // A missing, unreadable or non-object row leaves an empty object, so the defaults apply.
    Json stored = Json::object();
    {
        Database db = openAt(databaseFile_);
        Database::Transaction tx(db, false);
        Statement select = db.prepare("SELECT value FROM settings WHERE key = 'current'");
        if (select.step()) {
            try {
                Json parsed = Json::parse(select.text(0));
                if (parsed.is_object()) stored = std::move(parsed);
            } catch (const Json::exception&) {
                platform::logWarn("The stored settings are not readable JSON; defaults are used.");
            }
        }
    }
    // A secret that cannot be opened becomes empty. Its message goes to the log and, when a list
    // is given, to problems.
    forEachSecret(stored, [&](Json& value, const std::string& label) {
        try {
            value = box_->reveal(value.get<std::string>());
        } catch (const SecretError& error) {
            std::string message = "The saved " + label + " could not be decrypted: " + error.what() +
                                  " Enter it again in the Command Center.";
            platform::logWarn(message);
            if (problems != nullptr) problems->push_back(message);
            value = "";
        }
    });

    auto mirror = mirrors();
    // The defaults are set first, then each stored top-level field overwrites its own, so a stored
    // field replaces a default whole.
    Json settings = Json::object();
    settings["provider"] = "gemini";
    settings["videoProvider"] = "veo";
    settings["autoRoute"] = true;
    settings["modelPrefs"] = Json::object();
    settings["customProviders"] = Json::array();
    for (auto& [key, value] : stored.items()) settings[key] = value;

    // The runtime section starts from runtimeDefaults(mirror) and takes the stored fields over it.
    // Only when nothing was stored does it take a non-empty mirrored base URL.
    Json quorvel = runtime::runtimeDefaults(mirror);
    auto storedRuntime = stored.find("quorvel");
    bool hadRuntime = storedRuntime != stored.end() && storedRuntime->is_object();
    if (hadRuntime) {
        for (auto& [key, value] : storedRuntime->items()) quorvel[key] = value;
    }
    if (!hadRuntime) {
        std::string mirrored = mirror.baseUrl();
        if (!mirrored.empty()) quorvel["baseUrl"] = mirrored;
    }
    // A base URL that is not text is normalised from an empty string.
    quorvel["baseUrl"] =
        runtime::normaliseRuntimeBaseUrl(quorvel["baseUrl"].is_string() ? quorvel["baseUrl"].get<std::string>() : "");
    std::string key =
        runtime::normaliseRuntimeKey(quorvel["apiKey"].is_string() ? quorvel["apiKey"].get<std::string>() : "");
    // A key still at the placeholder takes the mirrored key when the mirror has one.
    if (key == runtime::RUNTIME_KEY_PLACEHOLDER) {
        std::string mirroredKey = mirror.key();
        if (!mirroredKey.empty()) key = runtime::normaliseRuntimeKey(mirroredKey);
    }
    quorvel["apiKey"] = key;
    settings["quorvel"] = std::move(quorvel);
    return settings;
}

std::optional<MediaItem> LibraryStore::readMedia(const std::string& hash) const {
    Database db = openAt(databaseFile_);
    // Looks in media first, then among renditions, in one UNION ALL, and the first row wins. A
    // hash found in neither table is then looked up among unsaved media in memory.
    Statement select = db.prepare(
        "SELECT media_type, bytes FROM media WHERE hash = ?1 UNION ALL SELECT media_type, bytes FROM thumbnails WHERE hash = ?1");
    select.bind(1, hash);
    if (select.step()) return MediaItem{select.text(0), select.blob(1)};
    if (auto item = unsaved_->find(hash)) return MediaItem{item->mediaType, item->bytes};
    return std::nullopt;
}

std::optional<std::string> LibraryStore::expandReference(std::string_view text) const {
    // Non-reference text gives nothing, and so does a reference found neither stored nor in
    // memory.
    auto hash = referencedHash(text);
    if (!hash) return std::nullopt;
    Database db = openAt(databaseFile_);
    Statement select = db.prepare("SELECT form, media_type, bytes FROM media WHERE hash = ?1");
    select.bind(1, *hash);
    if (select.step()) return mediaText(select.text(0), select.text(1), select.blob(2));
    if (auto item = unsaved_->find(*hash)) return mediaText(item->form, item->mediaType, item->bytes);
    return std::nullopt;
}

Json LibraryStore::expandMedia(const Json& show) const {
    Database db = openAt(databaseFile_);
    // One read transaction, so every lookup sees one state of the file.
    Database::Transaction tx(db, false);
    return expandWith(db, show);
}

// ---- exports ---------------------------------------------------------------------------

struct StoreReader::Impl {
    // Members are built in declaration order and destroyed in reverse. The connection therefore
    // opens before the read transaction, and the prepared select and the transaction end before
    // the connection closes. encoded is reused for every piece.
    const LibraryStore& store;
    Database db;
    Database::Transaction tx;
    Statement select;
    std::string encoded;

    explicit Impl(const LibraryStore& s)
        : store(s),
          db(openAt(s.databaseFile())),
          tx(db, false),
          select(db.prepare("SELECT rowid, form, media_type FROM media WHERE hash = ?1")) {}
};

StoreReader::StoreReader(const LibraryStore& store) : impl_(std::make_unique<Impl>(store)) {}
StoreReader::~StoreReader() = default;

std::vector<Json> StoreReader::loadLibrary() {
    // The listing's own query, on this connection: the export sees one state of the library.
    std::vector<Json> shows;
    {
        Statement select = impl_->db.prepare("SELECT key, record FROM sitcoms");
        while (select.step()) {
            if (auto show = parseRecord(select.text(1), select.text(0))) shows.push_back(std::move(*show));
        }
    }
    // The same library order as LibraryStore::loadLibrary.
    sortShows(shows);
    return shows;
}

bool StoreReader::writeMediaString(std::string_view text, std::ostream& out, bool scriptSafe) {
    // Returns false, writing nothing, for text that is not a reference or that names no stored
    // medium.
    auto hash = referencedHash(text);
    if (!hash) return false;
    Statement& select = impl_->select;
    select.bind(1, *hash);
    if (!select.step()) {
        select.reset();
        return false;
    }
    std::int64_t rowid = select.integer(0);
    std::string form = select.text(1), mediaType = select.text(2);
    // Reset before the blob is read, so the statement holds no row while the stream runs.
    select.reset();
    // The data URL's head goes through the string writer (a stored media type is outside text);
    // base64 needs no escaping, so the body is written as it is encoded.
    std::ostringstream head;
    writeJsonString(head, form == "base64" ? std::string() : "data:" + mediaType + ";base64,", scriptSafe);
    std::string opening = head.str();
    // The head's closing quote is left off so the body continues the same string. A base64 row's
    // head is the empty string, which leaves just the opening quote.
    out.write(opening.data(), static_cast<std::streamsize>(opening.size() - 1));
    constexpr std::size_t PIECE = 3 * 64 * 1024;  // whole base64 groups, so the pieces join up
    // Example: 200,000 bytes arrive in pieces of 196,608 and 3,392. The first piece encodes to
    // 262,144 characters with no padding, so only the last piece can end in "=".
    impl_->db.readBlob("media", "bytes", rowid, PIECE, [&](std::string_view piece) {
        platform::base64EncodeTo(piece, impl_->encoded);
        out.write(impl_->encoded.data(), static_cast<std::streamsize>(impl_->encoded.size()));
    });
    out.put('"');
    return true;
}

}  // namespace reelwright::studio
