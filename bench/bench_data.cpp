/*
 * Builds benchmark data at run time: seeded pseudo-random bytes, decodable stills rendered through
 * libvips, show records, model-style reply bodies, and a temporary folder that deletes itself.
 * ByteSource feeds pngDataUrl and makeShow, so one seeded source passed through fillLibrary gives
 * the same media on every run. realStill and distinctStill instead give real images, and each copy
 * is made different by an inserted comment. fillLibrary opens the store's database before it saves
 * any show.
 */
#include "bench_data.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <vips/vips.h>
#include <zlib.h>

#include "platform/base64.h"
#include "platform/key_value_store.h"
#include "platform/secret_box.h"

namespace reelwright::bench {

std::uint64_t ByteSource::next() {
    // Each call adds a fixed step to state_ and mixes the sum, so equal seeds give equal
    // sequences; unsigned overflow simply wraps modulo 2^64.
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

std::string ByteSource::bytes(std::size_t size, std::string_view magic) {
    std::string out(size, '\0');
    std::size_t i = 0;
    // Whole 8-byte words are filled first, then only the leading size - i bytes of one more word
    // are used. For size 10, that is bytes 0 to 7 from one word and two bytes from a second. Byte
    // order within a word is the host's.
    for (; i + 8 <= size; i += 8) {
        std::uint64_t word = next();
        std::memcpy(out.data() + i, &word, 8);
    }
    if (i < size) {
        std::uint64_t word = next();
        std::memcpy(out.data() + i, &word, size - i);
    }
    // The start is overwritten with magic, cut to size when the buffer is shorter: size 3 with a
    // 4-byte magic keeps 3 of its bytes. Size 0 returns an empty string.
    out.replace(0, std::min(magic.size(), size), magic.substr(0, size));
    return out;
}

std::string pngDataUrl(ByteSource& source, std::size_t bytes) {
    // The bytes after the signature are random, so the URL carries the media type but does not
    // decode as an image.
    return "data:image/png;base64," + platform::base64Encode(source.bytes(bytes, "\x89PNG\r\n\x1a\n"));
}

std::string realStill(int width, int height, const std::string& format, int grainBits) {
    // An empty string is returned if libvips does not start, and likewise if image creation or
    // saving fails below.
    if (VIPS_INIT("reelwright-bench") != 0) return {};
    std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height * 3);
    std::uint64_t noise = 1;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            noise = noise * 6364136223846793005ull + 1442695040888963407ull;
            // The grain is the top grainBits bits of the generator state, so 2 gives values 0 to
            // 3. The separate 0 case avoids a shift by 64, which the language leaves undefined.
            // The channel sums below wrap modulo 256.
            unsigned char grain = grainBits == 0 ? 0 : static_cast<unsigned char>(noise >> (64 - grainBits));
            unsigned char* p = &pixels[(static_cast<std::size_t>(y) * width + x) * 3];
            p[0] = static_cast<unsigned char>(x * 255 / width) ^ grain;
            p[1] = static_cast<unsigned char>(y * 255 / height) + grain;
            // Blue alternates between 0 and 120 (plus grain) in 64-pixel squares.
            p[2] = static_cast<unsigned char>(((x / 64 + y / 64) % 2) * 120 + grain);
        }
    }
    // libvips reads the pixels from this vector rather than taking ownership of them, so pixels
    // must stay alive until the save below finishes.
    VipsImage* image = vips_image_new_from_memory(pixels.data(), pixels.size(), width, height, 3, VIPS_FORMAT_UCHAR);
    if (image == nullptr) return {};
    void* buffer = nullptr;
    std::size_t length = 0;
    // Any format other than "jpeg" is saved as PNG; JPEG is saved at quality 90.
    int failed = format == "jpeg" ? vips_jpegsave_buffer(image, &buffer, &length, "Q", 90, nullptr)
                                  : vips_pngsave_buffer(image, &buffer, &length, nullptr);
    g_object_unref(image);
    if (failed != 0) return {};
    // The encoded buffer is copied out, then released with g_free because libvips allocated it.
    std::string out(static_cast<const char*>(buffer), length);
    g_free(buffer);
    return out;
}

namespace {

void appendBigEndian(std::string& out, std::uint32_t value) {
    // Writes value as four bytes, most significant first, which is the order PNG uses for chunk
    // lengths and CRCs.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

}  // namespace

std::string distinctStill(const std::string& still, std::uint64_t n) {
    const std::string text = "Comment\0still " + std::to_string(n);
    // Inputs starting with the two bytes tested here get a JPEG comment; all others are treated as
    // a PNG whose IHDR chunk comes first.
    if (still.rfind("\xff\xd8", 0) == 0) {
        // A COM segment right after the start of image.
        std::string segment = "\xff\xfe";
        // The segment length is two big-endian bytes that count themselves plus the text, so a
        // 12-byte text gives 14.
        segment.push_back(static_cast<char>(((text.size() + 2) >> 8) & 0xFF));
        segment.push_back(static_cast<char>((text.size() + 2) & 0xFF));
        return still.substr(0, 2) + segment + text + still.substr(2);
    }
    // A tEXt chunk right after IHDR (8 bytes of signature, then 25 of IHDR).
    std::string chunk;
    appendBigEndian(chunk, static_cast<std::uint32_t>(text.size()));
    const std::string typed = "tEXt" + text;
    chunk += typed;
    // The CRC covers the chunk type and data but not the length, as PNG requires.
    appendBigEndian(chunk, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(typed.data()),
                                                            static_cast<uInt>(typed.size()))));
    return still.substr(0, 33) + chunk + still.substr(33);
}

std::string showKey(int index) {
    static const char* digits = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string key;
    // Builds nine base-36 digits, each the running value modulo 36, placed in front of the earlier
    // ones. For index 0, the value starts at 104729; its remainder 5 becomes the last character,
    // and the value continues as 2909 + 17 = 2926.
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
    // One fixed sentence is repeated, so text length grows exactly with the count.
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
    // Timestamps are 60000 apart per index, and scene ids are created + i. Ids therefore stay
    // distinct across shows while stillsPerShow is below 60000.
    const std::int64_t created = 1'700'000'000'000 + static_cast<std::int64_t>(index) * 60'000;
    Json show;
    show["showTitle"] = "Apartment " + std::to_string(index);
    show["tagline"] = "Same couch, new problems.";
    show["setting"] = prose(1);
    show["id"] = showKey(index);
    show["timestamp"] = created;
    Json scenes = Json::array();
    if (sizes.realStills) {
        // Stills as the offline runtime draws them (PNG) and as a provider returns them (JPEG), by turns.
        static const std::string drawn = realStill(1024, 768, "png", 0);
        static const std::string photographic = realStill(1024, 768, "jpeg", 2);
        // Odd-indexed shows get JPEG scene stills; even-indexed shows get PNG.
        const bool jpeg = index % 2 == 1;
        // Each show reserves 16 comment numbers: n for the photo and n + 8 + i for its stills.
        // Index 1 uses 16, then 24 onward, so numbers stay unique while stillsPerShow is at most
        // 8.
        const std::uint64_t n = static_cast<std::uint64_t>(index) * 16;
        show["originalImage"] = platform::base64Encode(distinctStill(photographic, n));
        for (int i = 0; i < sizes.stillsPerShow; ++i) {
            scenes.push_back(scene(created + i, i,
                                   platform::makeDataUrl(jpeg ? "image/jpeg" : "image/png",
                                                         distinctStill(jpeg ? photographic : drawn, n + 8 + i))));
        }
    } else {
        // Media of mediaBytes each are drawn in order from the shared source, so the same seed
        // gives the same library.
        show["originalImage"] = platform::base64Encode(source.bytes(sizes.mediaBytes, "\xff\xd8\xff\xe0"));
        for (int i = 0; i < sizes.stillsPerShow; ++i) scenes.push_back(scene(created + i, i, pngDataUrl(source, sizes.mediaBytes)));
    }
    show["scenes"] = std::move(scenes);
    // Every show carries the same six entities.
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
    // The database is opened before the first save. Shows are saved in index order, all drawing
    // from one source seeded by seed.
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
    // Entities are added until the estimate reaches bytes; if bytes is no larger than the starting
    // size, none are added.
    for (int i = 0; size < bytes; ++i) {
        // Built in steps: GCC 12 warns falsely about "literal" + std::to_string(...).
        std::string number = std::to_string(i);
        std::string name = "Neighbour \"";
        name += number;
        name += '"';
        // Names contain a quote character that the JSON dump writes escaped, and types alternate
        // between CHARACTER and PLOT_POINT.
        Json item = entity("e" + number, name, i % 2 ? "PLOT_POINT" : "CHARACTER");
        size += item.dump(2).size() + 8;
        reply["entities"].push_back(std::move(item));
    }
    return reply.dump(2);
}

TempFolder::TempFolder(const std::string& prefix) {
    // mkdtemp replaces the trailing XXXXXX in the buffer itself, so the created name is read back
    // from pattern.
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
    // On failure, errno becomes a std::system_error and no folder exists to remove.
    if (mkdtemp(pattern.data()) == nullptr) throw std::system_error(errno, std::generic_category(), "mkdtemp");
    path_ = pattern;
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    // The error_code overload keeps remove_all from throwing out of the destructor; removal
    // failures are ignored.
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace reelwright::bench
