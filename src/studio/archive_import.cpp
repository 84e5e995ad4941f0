#include "studio/archive_import.h"

#include <fstream>
#include <vector>

#include "generation/user_error.h"
#include "studio/archive.h"

namespace reelwright::studio {
namespace {

// Accepts every event: the first pass only asks the parser whether the text is JSON.
// Also counts the entries the second pass will hand over.
struct SyntaxCheck {
    bool null() { return value(); }
    bool boolean(bool) { return value(); }
    bool number_integer(Json::number_integer_t) { return value(); }
    bool number_unsigned(Json::number_unsigned_t) { return value(); }
    bool number_float(Json::number_float_t, const std::string&) { return value(); }
    bool string(std::string&) { return value(); }
    bool binary(Json::binary_t&) { return value(); }
    bool start_object(std::size_t) { return open(false); }
    bool key(std::string&) { return true; }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(true); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

    bool value() {
        if (depth == 1 && topList) ++entries;
        return true;
    }
    bool open(bool list) {
        if (depth == 0) {
            topList = list;
            entries = list ? 0 : 1;
        } else {
            value();
        }
        ++depth;
        return true;
    }
    bool close() {
        --depth;
        return true;
    }

    int depth = 0;
    bool topList = false;
    std::size_t entries = 0;
};

// Builds one entry at a time out of the parser's events and hands it over when it closes.
class EntryBuilder {
public:
    explicit EntryBuilder(const std::function<void(Json)>& each) : each_(each) {}

    bool null() { return scalar(Json()); }
    bool boolean(bool value) { return scalar(Json(value)); }
    bool number_integer(Json::number_integer_t value) { return scalar(Json(value)); }
    bool number_unsigned(Json::number_unsigned_t value) { return scalar(Json(value)); }
    bool number_float(Json::number_float_t value, const std::string&) { return scalar(Json(value)); }
    bool string(std::string& value) { return scalar(Json(std::move(value))); }
    bool binary(Json::binary_t&) { return scalar(Json()); }
    bool key(std::string& name) {
        if (building()) key_ = std::move(name);
        return true;
    }
    bool start_object(std::size_t) { return open(Json::object()); }
    bool start_array(std::size_t) {
        if (depth_ == 0) {
            ++depth_;
            topList_ = true;
            return true;
        }
        return open(Json::array());
    }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
        throw InvalidJsonFile(error.what());  // the first pass makes this a changed file only
    }

private:
    // Levels of the entry being built (0 when none); past the limit the entry is only counted.
    int entryLevels() const { return depth_ - (topList_ ? 1 : 0); }
    bool building() const { return !stack_.empty(); }

    bool scalar(Json value) {
        if (depth_ == 0) throw generation::UserError(INVALID_ARCHIVE_MESSAGE);
        if (entryLevels() == 0) {
            each_(std::move(value));  // an element that is no show; the caller skips it
        } else if (building()) {
            place(std::move(value));
        }
        return true;
    }

    bool open(Json container) {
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
        return true;
    }

    bool close() {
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
            return true;
        }
        if (building()) stack_.pop_back();
        --depth_;
        return true;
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

std::ifstream openArchive(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("The archive could not be read.");
    // A byte order mark is no part of the JSON text; browsers drop it when reading a file as text.
    char mark[3] = {};
    in.read(mark, 3);
    if (!(in.gcount() == 3 && mark[0] == '\xEF' && mark[1] == '\xBB' && mark[2] == '\xBF')) {
        in.clear();
        in.seekg(0);
    }
    return in;
}

}  // namespace

void forEachArchiveEntry(const std::filesystem::path& file, const std::function<void(Json entry)>& each,
                         const ArchiveProgress& progress) {
    {
        std::ifstream in = openArchive(file);
        SyntaxCheck check;
        if (!Json::sax_parse(in, &check)) throw InvalidJsonFile("The archive is not JSON.");
        if (progress.counted) progress.counted(check.entries);
    }
    std::ifstream in = openArchive(file);
    const std::function<void(Json)> eachRead = [&](Json entry) {
        each(std::move(entry));
        const auto at = in.tellg();
        if (at >= 0) progress.read(static_cast<std::uintmax_t>(at));
    };
    EntryBuilder builder(progress.read ? eachRead : each);
    Json::sax_parse(in, &builder);
}

}  // namespace reelwright::studio
