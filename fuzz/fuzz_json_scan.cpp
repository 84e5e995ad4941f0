// The archive's own JSON scanner beside the JSON library's parser, on the same bytes: both accept
// the text or both refuse it, and an accepted text is the same value for both. The first byte
// picks the scanner's block size, so tokens are also read cut across blocks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/json.h"
#include "studio/json_scan.h"

namespace {

using reelwright::Json;

// Builds the value the scanner reads, as the library's parser would build it.
class TreeBuilder : public reelwright::studio::JsonEvents {
public:
    void null() override { place(Json()); }
    void boolean(bool value) override { place(Json(value)); }
    void integer(std::int64_t value) override { place(Json(value)); }
    void unsignedInteger(std::uint64_t value) override { place(Json(value)); }
    void floating(double value) override { place(Json(value)); }
    void string(std::string& value) override { place(Json(value)); }
    void key(std::string& name) override { key_ = name; }
    void startObject() override { open(Json::object()); }
    void startArray() override { open(Json::array()); }
    void endObject() override { open_.pop_back(); }
    void endArray() override { open_.pop_back(); }
    Json root;

private:
    Json* place(Json value) {
        if (open_.empty()) {
            root = std::move(value);
            return &root;
        }
        Json& parent = *open_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        Json& slot = parent[key_];
        slot = std::move(value);
        return &slot;
    }
    void open(Json container) { open_.push_back(place(std::move(container))); }

    std::vector<Json*> open_;
    std::string key_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace reelwright::studio;
    if (size == 0) return 0;
    const std::size_t block = 1 + data[0] % 16;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const Json wanted = Json::parse(text, nullptr, false);
    std::size_t at = 0;
    JsonScanner scanner([&](char* into, std::size_t room) {
        const std::size_t count = std::min(room, text.size() - at);
        std::memcpy(into, text.data() + at, count);
        at += count;
        return count;
    }, {.keepText = true, .blockSize = block});
    TreeBuilder built;
    bool accepted = true;
    try {
        scanner.scan(built);
    } catch (const JsonSyntaxError&) {
        accepted = false;
    }
    if (accepted == wanted.is_discarded()) std::abort();
    if (accepted && built.root.dump() != wanted.dump()) std::abort();
    return 0;
}
