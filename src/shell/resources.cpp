#include "shell/resources.h"

#include <brotli/decode.h>
#include <brotli/encode.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <array>
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <stdexcept>

namespace reelwright::shell {

const EmbeddedResource* findResource(const ResourceTable& table, std::string_view path) {
    for (std::size_t i = 0; i < table.count; ++i) {
        if (path == table.entries[i].path) return &table.entries[i];
    }
    return nullptr;
}

std::string brotliCompress(std::string_view bytes) {
    std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
    if (out.empty()) out.resize(16);  // MaxCompressedSize is 0 only for inputs too large to bound
    std::size_t outSize = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                               reinterpret_cast<const std::uint8_t*>(bytes.data()), &outSize,
                               reinterpret_cast<std::uint8_t*>(out.data()))) {
        throw std::runtime_error("brotli compression failed");
    }
    out.resize(outSize);
    return out;
}

std::string brotliDecompress(std::string_view compressed, std::size_t expectedSize) {
    std::string out(expectedSize, '\0');
    std::size_t outSize = expectedSize;
    // One extra byte of room would hide a stream longer than recorded, so decode into exactly the size.
    auto result = BrotliDecoderDecompress(compressed.size(), reinterpret_cast<const std::uint8_t*>(compressed.data()),
                                          &outSize, reinterpret_cast<std::uint8_t*>(out.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || outSize != expectedSize) {
        throw std::runtime_error("embedded resource is damaged");
    }
    return out;
}

std::string decompressResource(const EmbeddedResource& resource) {
    return brotliDecompress(std::string_view(reinterpret_cast<const char*>(resource.data), resource.size),
                            resource.originalSize);
}

std::string mediaTypeForPath(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kTypes = {{
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".webmanifest", "application/manifest+json"},
        {".map", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".ttf", "font/ttf"},
        {".otf", "font/otf"},
        {".txt", "text/plain; charset=utf-8"},
        {".wasm", "application/wasm"},
        {".mp4", "video/mp4"},
        {".webm", "video/webm"},
    }};
    auto slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = name.rfind('.');
    if (dot != std::string_view::npos) {
        std::string ext(name.substr(dot));
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        for (const auto& [suffix, type] : kTypes) {
            if (ext == suffix) return std::string(type);
        }
    }
    return "application/octet-stream";
}

std::vector<CollectedResource> collectResources(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    if (!fs::is_directory(root)) throw std::runtime_error("not a folder: " + root.string());
    std::vector<CollectedResource> out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!in.good() && !in.eof()) throw std::runtime_error("cannot read " + entry.path().string());
        CollectedResource r;
        r.path = "/" + fs::relative(entry.path(), root).generic_string();
        r.mediaType = mediaTypeForPath(r.path);
        r.compressed = brotliCompress(bytes);
        r.originalSize = bytes.size();
        out.push_back(std::move(r));
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    return out;
}

namespace {

// A C++ string literal holding any bytes, safe against trigraphs and hex-escape run-ons.
void writeLiteral(std::ostream& out, std::string_view text) {
    out << '"';
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out << '\\' << c;
        } else if (c >= 0x20 && c < 0x7f && c != '?') {
            out << c;
        } else {
            out << "\\" << static_cast<char>('0' + (c >> 6)) << static_cast<char>('0' + ((c >> 3) & 7))
                << static_cast<char>('0' + (c & 7));
        }
    }
    out << '"';
}

}  // namespace

void writeResourceTable(const std::vector<CollectedResource>& resources, std::ostream& out) {
    out << "// Generated from the front-end build; do not edit.\n"
           "#include \"shell/resources.h\"\n\n"
           "namespace reelwright::shell {\nnamespace {\n";
    for (std::size_t i = 0; i < resources.size(); ++i) {
        out << "const unsigned char kData" << i << "[] = {";
        const auto& bytes = resources[i].compressed;
        for (std::size_t j = 0; j < bytes.size(); ++j) {
            if (j % 24 == 0) out << "\n";
            out << static_cast<unsigned>(static_cast<unsigned char>(bytes[j])) << ',';
        }
        out << "};\n";
    }
    if (!resources.empty()) {
        out << "const EmbeddedResource kEntries[] = {\n";
        for (std::size_t i = 0; i < resources.size(); ++i) {
            out << "    {";
            writeLiteral(out, resources[i].path);
            out << ", ";
            writeLiteral(out, resources[i].mediaType);
            out << ", kData" << i << ", sizeof kData" << i << ", " << resources[i].originalSize << "u},\n";
        }
        out << "};\n";
    }
    out << "}  // namespace\n\nconst ResourceTable& embeddedUi() {\n";
    if (resources.empty()) {
        out << "    static const ResourceTable table{nullptr, 0};\n";
    } else {
        out << "    static const ResourceTable table{kEntries, sizeof kEntries / sizeof kEntries[0]};\n";
    }
    out << "    return table;\n}\n\n}  // namespace reelwright::shell\n";
}

}  // namespace reelwright::shell
