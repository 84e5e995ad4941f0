#pragma once
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace reelwright::platform {

// The small local store of runtime mirrors and job records. Never fails outward:
// a store that cannot be read gives nothing, a write that fails is skipped.
class KeyValueStore {
public:
    virtual ~KeyValueStore() = default;
    virtual std::optional<std::string> get(const std::string& key) = 0;
    virtual void set(const std::string& key, const std::string& value) = 0;
    virtual void remove(const std::string& key) = 0;
};

class MemoryKeyValueStore : public KeyValueStore {
public:
    std::optional<std::string> get(const std::string& key) override;
    void set(const std::string& key, const std::string& value) override;
    void remove(const std::string& key) override;

private:
    std::mutex mutex_;
    std::map<std::string, std::string> entries_;
};

// Persistent in one file (SQLite); safe to share between threads and between processes.
std::shared_ptr<KeyValueStore> openFileKeyValueStore(const std::filesystem::path& file);

}  // namespace reelwright::platform
