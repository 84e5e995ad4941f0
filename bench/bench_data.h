#pragma once
// Shows and model replies made at run time, so no large file sits in the repository.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/json.h"
#include "studio/library_store.h"

namespace reelwright::bench {

struct BenchSizes {
    int largeLibrary = 200;
    int smallLibrary = 10;
    int stillsPerShow = 4;
    std::size_t mediaBytes = 200 * 1024;  // each still and each photo, before base64
    std::size_t replyBytes = 1024 * 1024;
    // The libraries the goals compare: many shows beside one. Media are smaller than in use
    // (an edit, a listing and a start never read media; the export is a ratio to a raw read).
    int scaleLibrary = 1000;
    std::size_t scaleMediaBytes = 160 * 1024;
    // Photos and stills that decode, of the size the runtime and providers return (1024 x 768),
    // each distinct; else random bytes of mediaBytes behind a media signature.
    bool realStills = false;
    int realLibrary = 200;  // the import-vs-export library
};

// splitmix64: fast, and the same bytes on every run.
class ByteSource {
public:
    explicit ByteSource(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next();
    // `size` bytes starting with `magic`, so the store sees the media type it would in use.
    std::string bytes(std::size_t size, std::string_view magic);

private:
    std::uint64_t state_;
};

std::string pngDataUrl(ByteSource& source, std::size_t bytes);

// A decodable width x height still, "png" or "jpeg", with a grain of grainBits (0: a flat drawing,
// as the offline runtime draws; 4: a photograph's grain); empty when the image library fails.
std::string realStill(int width, int height, const std::string& format = "png", int grainBits = 4);
// The still made distinct by a comment naming n (a PNG text chunk, a JPEG comment): another
// medium to the store, the same decoding work.
std::string distinctStill(const std::string& still, std::uint64_t n);

// A produced show: bible, six entities, a photo and its stills as data URLs, all media distinct.
Json makeShow(int index, const BenchSizes& sizes, ByteSource& source);
std::string showKey(int index);

// A library of `shows` shows in dataDir; the store uses a fixed master key and memory mirrors.
std::unique_ptr<studio::LibraryStore> openLibrary(const std::filesystem::path& dataDir);
void fillLibrary(const studio::LibraryStore& store, int shows, const BenchSizes& sizes, std::uint64_t seed);

// An analyze-style reply body (pretty JSON) of at least `bytes` bytes.
std::string replyBody(std::size_t bytes);

// A temporary folder removed with everything in it when this goes.
class TempFolder {
public:
    explicit TempFolder(const std::string& prefix);
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace reelwright::bench
