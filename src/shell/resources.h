#pragma once
// The front end's build output, brotli-compressed into a table compiled into the executable.
#include <cstddef>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace reelwright::shell {

struct EmbeddedResource {
    const char* path;       // exact request path, "/index.html"
    const char* mediaType;  // Content-Type to answer with
    const unsigned char* data;
    std::size_t size;          // compressed bytes
    std::size_t originalSize;  // bytes after decompression
};

struct ResourceTable {
    const EmbeddedResource* entries = nullptr;
    std::size_t count = 0;
};

// The table generated from the front-end build; defined by the generated source of the executable.
const ResourceTable& embeddedUi();

const EmbeddedResource* findResource(const ResourceTable& table, std::string_view path);
// Throws std::runtime_error when the bytes are not a brotli stream of the recorded size.
std::string decompressResource(const EmbeddedResource& resource);

std::string brotliCompress(std::string_view bytes);
std::string brotliDecompress(std::string_view compressed, std::size_t expectedSize);

// A media type that suits the file name; application/octet-stream for unknown kinds.
std::string mediaTypeForPath(std::string_view path);

// One file of a build folder, ready to be written into a table.
struct CollectedResource {
    std::string path;  // "/" + path relative to the folder, with forward slashes
    std::string mediaType;
    std::string compressed;
    std::size_t originalSize = 0;
};

// Every regular file under root, sorted by path. Throws when root is not a folder.
std::vector<CollectedResource> collectResources(const std::filesystem::path& root);
// C++ source defining embeddedUi() over the given entries.
void writeResourceTable(const std::vector<CollectedResource>& resources, std::ostream& out);

}  // namespace reelwright::shell
