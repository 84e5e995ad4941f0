#include "studio/archive_import.h"

#include <fstream>
#include <thread>
#include <utility>
#include <vector>

#include "generation/user_error.h"
#include "studio/archive.h"
#include "studio/hand_over.h"
#include "studio/json_scan.h"

namespace reelwright::studio {
namespace {

// Only asks whether the text is JSON, and counts the entries the second pass will hand over.
struct SyntaxCheck : JsonEvents {
    void null() override { value(); }
    void boolean(bool) override { value(); }
    void integer(std::int64_t) override { value(); }
    void unsignedInteger(std::uint64_t) override { value(); }
    void floating(double) override { value(); }
    void string(std::string&) override { value(); }
    void key(std::string&) override {}
    void startObject() override { open(false); }
    void endObject() override { --depth; }
    void startArray() override { open(true); }
    void endArray() override { --depth; }

    void value() {
        if (depth == 1 && topList) ++entries;
    }
    void open(bool list) {
        if (depth == 0) {
            topList = list;
            entries = list ? 0 : 1;
        } else {
            value();
        }
        ++depth;
    }

    int depth = 0;
    bool topList = false;
    std::size_t entries = 0;
};

// Builds one entry at a time out of the parser's events and hands it over when it closes.
class EntryBuilder : public JsonEvents {
public:
    explicit EntryBuilder(const std::function<void(Json)>& each) : each_(each) {}

    void null() override { scalar(Json()); }
    void boolean(bool value) override { scalar(Json(value)); }
    void integer(std::int64_t value) override { scalar(Json(value)); }
    void unsignedInteger(std::uint64_t value) override { scalar(Json(value)); }
    void floating(double value) override { scalar(Json(value)); }
    void string(std::string& value) override { scalar(Json(std::move(value))); }
    void key(std::string& name) override {
        if (building()) key_ = std::move(name);
    }
    void startObject() override { open(Json::object()); }
    void startArray() override {
        if (depth_ == 0) {
            ++depth_;
            topList_ = true;
            return;
        }
        open(Json::array());
    }
    void endObject() override { close(); }
    void endArray() override { close(); }

private:
    // Levels of the entry being built (0 when none); past the limit the entry is only counted.
    int entryLevels() const { return depth_ - (topList_ ? 1 : 0); }
    bool building() const { return !stack_.empty(); }

    void scalar(Json value) {
        if (depth_ == 0) throw generation::UserError(INVALID_ARCHIVE_MESSAGE);
        if (entryLevels() == 0) {
            each_(std::move(value));  // an element that is no show; the caller skips it
        } else if (building()) {
            place(std::move(value));
        }
    }

    void open(Json container) {
        ++depth_;
        if (entryLevels() == 1) {
            entry_ = std::move(container);
            tooDeep_ = false;
            stack_.assign(1, &entry_);
        } else if (entryLevels() > MAX_SHOW_DEPTH) {
            tooDeep_ = true;
            stack_.clear();
        } else if (building()) {
            stack_.push_back(place(std::move(container)));
        }
    }

    void close() {
        if (entryLevels() == 1) {
            Json entry = tooDeep_ ? Json() : std::move(entry_);
            entry_ = Json();
            stack_.clear();
            --depth_;
            if (!topList_) {
                // A top-level object is one show only when it looks like one.
                if (!entry.is_null()) entry = std::move(archiveEntries(std::move(entry)).at(0));
            }
            each_(std::move(entry));
            return;
        }
        if (building()) stack_.pop_back();
        --depth_;
    }

    Json* place(Json value) {
        Json& parent = *stack_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        // A repeated key keeps its first place and takes the last value, as JSON.parse does.
        Json& slot = parent[key_];
        slot = std::move(value);
        return &slot;
    }

    const std::function<void(Json)>& each_;
    int depth_ = 0;
    bool topList_ = false;
    bool tooDeep_ = false;
    Json entry_;
    std::vector<Json*> stack_;
    std::string key_;
};

// Reads the archive from its start, past a byte order mark: browsers drop one when reading a file
// as text.
class ArchiveFile {
public:
    explicit ArchiveFile(const std::filesystem::path& file) : in_(file, std::ios::binary) {
        if (!in_) throw std::runtime_error("The archive could not be read.");
        char mark[3] = {};
        in_.read(mark, 3);
        if (in_.gcount() == 3 && mark[0] == '\xEF' && mark[1] == '\xBB' && mark[2] == '\xBF') {
            skipped_ = 3;
        } else {
            in_.clear();
            in_.seekg(0);
        }
    }

    JsonSource source() {
        return [this](char* into, std::size_t size) {
            in_.read(into, static_cast<std::streamsize>(size));
            if (in_.bad()) throw std::runtime_error("The archive could not be read.");
            return static_cast<std::size_t>(in_.gcount());
        };
    }
    // Bytes of the file before the text the scanner reads.
    std::uint64_t skipped() const { return skipped_; }

private:
    std::ifstream in_;
    std::uint64_t skipped_ = 0;
};

}  // namespace

void forEachArchiveEntry(const std::filesystem::path& file, const std::function<void(Json entry)>& each,
                         const ArchiveProgress& progress) {
    {
        ArchiveFile archive(file);
        JsonScanner scanner(archive.source(), {.keepText = false});
        SyntaxCheck check;
        try {
            scanner.scan(check);
        } catch (const JsonSyntaxError&) {
            throw InvalidJsonFile("The archive is not JSON.");
        }
        if (progress.counted) progress.counted(check.entries);
    }
    // Read ahead on a second thread while the caller stores what came before: reading and storing
    // each take a good part of an import. Entries go over in batches of about BATCH_BYTES of the
    // file, so a library of a million tiny entries does not wait on the hand-over a million times;
    // one batch at most waits.
    constexpr std::uint64_t BATCH_BYTES = 256 * 1024;
    struct Read {
        Json entry;
        std::uint64_t offset;
    };
    HandOver<std::vector<Read>> batches(1);
    std::thread reader([&] {
        std::exception_ptr failure;
        try {
            ArchiveFile archive(file);
            JsonScanner scanner(archive.source());
            std::vector<Read> batch;
            std::uint64_t batchStart = 0;
            const std::function<void(Json)> add = [&](Json entry) {
                const std::uint64_t offset = archive.skipped() + scanner.offset();
                batch.push_back({std::move(entry), offset});
                if (offset - batchStart >= BATCH_BYTES) {
                    batches.give(std::exchange(batch, {}));
                    batchStart = offset;
                }
            };
            EntryBuilder builder(add);
            try {
                scanner.scan(builder);
            } catch (const JsonSyntaxError& error) {
                throw InvalidJsonFile(error.what());  // the first pass makes this a changed file only
            }
            if (!batch.empty()) batches.give(std::move(batch));
        } catch (const HandOver<std::vector<Read>>::Stopped&) {
        } catch (...) {
            failure = std::current_exception();
        }
        batches.finish(failure);
    });
    struct Joined {
        HandOver<std::vector<Read>>& batches;
        std::thread& reader;
        ~Joined() {
            batches.stop();
            reader.join();
        }
    } joined{batches, reader};
    while (auto batch = batches.take()) {
        for (Read& read : *batch) {
            each(std::move(read.entry));
            if (progress.read) progress.read(read.offset);
        }
    }
}

}  // namespace reelwright::studio
