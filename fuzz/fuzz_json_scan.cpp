// The archive's own JSON scanner beside the JSON library's parser, on the same bytes: both accept
// the text or both refuse it, and an accepted text is the same value for both. The first byte
// picks the scanner's block size, so tokens are also read cut across blocks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/json.h"
#include "studio/json_scan.h"

namespace {

using reelwright::Json;

// The scanner's events into the library's own tree builder.
class TreeBuilder : public reelwright::studio::JsonEvents {
public:
    TreeBuilder() : dom_(root, false) {}
    void null() override { dom_.null(); }
    void boolean(bool value) override { dom_.boolean(value); }
    void integer(std::int64_t value) override { dom_.number_integer(value); }
    void unsignedInteger(std::uint64_t value) override { dom_.number_unsigned(value); }
    void floating(double value) override { dom_.number_float(value, ""); }
    void string(std::string& value) override { dom_.string(value); }
    void key(std::string& name) override { dom_.key(name); }
    void startObject() override { dom_.start_object(static_cast<std::size_t>(-1)); }
    void startArray() override { dom_.start_array(static_cast<std::size_t>(-1)); }
    void endObject() override { dom_.end_object(); }
    void endArray() override { dom_.end_array(); }
    Json root;

private:
    nlohmann::detail::json_sax_dom_parser<Json> dom_;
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
