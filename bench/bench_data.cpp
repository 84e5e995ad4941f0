#include "bench_data.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "platform/base64.h"
#include "platform/key_value_store.h"
#include "platform/secret_box.h"

namespace reelwright::bench {

std::uint64_t ByteSource::next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

std::string ByteSource::bytes(std::size_t size, std::string_view magic) {
    std::string out(size, '\0');
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        std::uint64_t word = next();
        std::memcpy(out.data() + i, &word, 8);
    }
    if (i < size) {
        std::uint64_t word = next();
        std::memcpy(out.data() + i, &word, size - i);
    }
    out.replace(0, std::min(magic.size(), size), magic.substr(0, size));
    return out;
}

std::string pngDataUrl(ByteSource& source, std::size_t bytes) {
    return "data:image/png;base64," + platform::base64Encode(source.bytes(bytes, "\x89PNG\r\n\x1a\n"));
}

std::string showKey(int index) {
    static const char* digits = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string key;
    unsigned value = 7919u * static_cast<unsigned>(index) + 104729u;
    for (int i = 0; i < 9; ++i) {
        key.insert(key.begin(), digits[value % 36]);
        value = value / 36 + 17u * static_cast<unsigned>(i + 1);
    }
    return key;
}

namespace {

const char* const SENTENCE =
    "The camera holds on the living room as the studio audience laughs and the couch creaks again. ";

std::string prose(int sentences) {
    std::string out;
    for (int i = 0; i < sentences; ++i) out += SENTENCE;
    return out;
}

Json entity(const std::string& id, const std::string& name, const char* type) {
    return Json{{"id", id}, {"name", name}, {"type", type}, {"description", prose(2)}};
}

Json scene(std::int64_t id, int index, std::string imageUrl) {
    return Json{{"id", id},
                {"title", "Scene " + std::to_string(index + 1)},
                {"description", prose(3)},
                {"visualPrompt", prose(2)},
                {"imageUrl", std::move(imageUrl)}};
}

}  // namespace

Json makeShow(int index, const BenchSizes& sizes, ByteSource& source) {
    const std::int64_t created = 1'700'000'000'000 + static_cast<std::int64_t>(index) * 60'000;
    Json show;
    show["showTitle"] = "Apartment " + std::to_string(index);
    show["tagline"] = "Same couch, new problems.";
    show["setting"] = prose(1);
    show["id"] = showKey(index);
    show["timestamp"] = created;
    show["originalImage"] = platform::base64Encode(source.bytes(sizes.mediaBytes, "\xff\xd8\xff\xe0"));
    Json scenes = Json::array();
    for (int i = 0; i < sizes.stillsPerShow; ++i) scenes.push_back(scene(created + i, i, pngDataUrl(source, sizes.mediaBytes)));
    show["scenes"] = std::move(scenes);
    show["entities"] = Json::array({entity("c1", "Marty", "CHARACTER"), entity("c2", "Dana", "CHARACTER"),
                                    entity("o1", "The Couch", "OBJECT"), entity("l1", "Apartment 4B", "LOCATION"),
                                    entity("t1", "Rent Day", "THEME"), entity("p1", "Not again!", "PUNCHLINE")});
    return show;
}

std::unique_ptr<studio::LibraryStore> openLibrary(const std::filesystem::path& dataDir) {
    return std::make_unique<studio::LibraryStore>(dataDir, std::make_shared<platform::SecretBox>(std::string(32, 'b')),
                                                  std::make_shared<platform::MemoryKeyValueStore>());
}

void fillLibrary(const studio::LibraryStore& store, int shows, const BenchSizes& sizes, std::uint64_t seed) {
    ByteSource source(seed);
    store.openDatabase();
    for (int i = 0; i < shows; ++i) store.saveShow(makeShow(i, sizes, source));
}

std::string replyBody(std::size_t bytes) {
    Json reply;
    reply["showTitle"] = "Apartment 4B";
    reply["tagline"] = "Same couch, new problems.";
    reply["setting"] = prose(2);
    Json scenes = Json::array();
    for (int i = 0; i < 4; ++i) {
        scenes.push_back(Json{{"title", "Scene " + std::to_string(i + 1)}, {"description", prose(3)}, {"visualPrompt", prose(2)}});
    }
    reply["scenes"] = std::move(scenes);
    reply["entities"] = Json::array();
    // Entities carry the bulk, as a long world model would; sizes are counted as they are added.
    std::size_t size = reply.dump(2).size();
    for (int i = 0; size < bytes; ++i) {
        // Built in steps: GCC 12 warns falsely about "literal" + std::to_string(...).
        std::string number = std::to_string(i);
        std::string name = "Neighbour \"";
        name += number;
        name += '"';
        Json item = entity("e" + number, name, i % 2 ? "PLOT_POINT" : "CHARACTER");
        size += item.dump(2).size() + 8;
        reply["entities"].push_back(std::move(item));
    }
    return reply.dump(2);
}

TempFolder::TempFolder(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::system_error(errno, std::generic_category(), "mkdtemp");
    path_ = pattern;
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace reelwright::bench
