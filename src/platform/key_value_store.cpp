#include "platform/key_value_store.h"

#include <atomic>
#include <system_error>

#include "platform/database.h"
#include "platform/log.h"
#include "platform/paths.h"

namespace reelwright::platform {

std::optional<std::string> MemoryKeyValueStore::get(const std::string& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = entries_.find(key);
    if (found == entries_.end()) return std::nullopt;
    return found->second;
}

void MemoryKeyValueStore::set(const std::string& key, const std::string& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_[key] = value;
}

void MemoryKeyValueStore::remove(const std::string& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.erase(key);
}

namespace {

// Each call opens its own connection: SQLite then orders threads and processes alike. One more
// connection stays open, idle: without it every call would be the file's first connection and
// would rebuild the WAL index by reading the whole journal again.
class FileKeyValueStore : public KeyValueStore {
public:
    explicit FileKeyValueStore(std::filesystem::path file) : file_(std::move(file)) {}

    std::optional<std::string> get(const std::string& key) override {
        try {
            Database db = open();
            Statement statement = db.prepare("SELECT value FROM entries WHERE key = ?1");
            statement.bind(1, key);
            if (statement.step()) return statement.text(0);
        } catch (const std::exception& error) {
            warnOnce(error.what());
        }
        return std::nullopt;
    }

    void set(const std::string& key, const std::string& value) override {
        try {
            Database db = open();
            db.prepare("INSERT INTO entries (key, value) VALUES (?1, ?2) "
                       "ON CONFLICT (key) DO UPDATE SET value = excluded.value")
                .bind(1, key)
                .bind(2, value)
                .run();
        } catch (const std::exception& error) {
            warnOnce(error.what());
        }
    }

    void remove(const std::string& key) override {
        try {
            Database db = open();
            db.prepare("DELETE FROM entries WHERE key = ?1").bind(1, key).run();
        } catch (const std::exception& error) {
            warnOnce(error.what());
        }
    }

private:
    Database open() {
        createPrivateDirectories(file_.parent_path());
        Database db(file_);
        db.enableWal();
        db.exec("CREATE TABLE IF NOT EXISTS entries (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL)");
        std::lock_guard lock(keptMutex_);
        if (!kept_) kept_.emplace(file_);
        return db;
    }

    // The store must not fail outward, but a broken store should be visible once.
    void warnOnce(const char* what) {
        if (!warned_.exchange(true)) logWarn(std::string("Key-value store unavailable: ") + what);
    }

    std::filesystem::path file_;
    std::atomic<bool> warned_{false};
    std::mutex keptMutex_;
    std::optional<Database> kept_;  // never used for a statement
};

}  // namespace

std::shared_ptr<KeyValueStore> openFileKeyValueStore(const std::filesystem::path& file) {
    return std::make_shared<FileKeyValueStore>(file);
}

}  // namespace reelwright::platform
