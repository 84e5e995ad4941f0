/*
 * Builds an in-memory PNG from tightly packed 8-bit RGB rows. Each row gets a filter byte, all
 * rows are zlib-compressed into one IDAT chunk, and IHDR, IDAT and IEND are framed with big-endian
 * lengths and CRCs. rgb must hold width * height * 3 bytes.
 */
#pragma once
// A PNG of RGB pixels, made by hand so tests need no image library.
#include <zlib.h>

#include <string>
#include <vector>

namespace reelwright::testing {

inline std::string encodePng(int width, int height, const std::vector<unsigned char>& rgb) {
    auto be32 = [](std::string& out, unsigned long v) {
        for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
    };
    std::string png = "\x89PNG\r\n\x1a\n";
    // The length counts only the data, while the CRC covers the four type bytes plus the data.
    auto chunk = [&](const char* type, const std::string& data) {
        be32(png, data.size());
        std::string body = std::string(type, 4) + data;
        png += body;
        be32(png, crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
    };
    std::string raw;
    for (int y = 0; y < height; ++y) {
        // Filter type 0 stores the row's bytes as they are, so a 2x1 image gives 1 + 6 = 7 raw
        // bytes.
        raw += '\0';
        raw.append(reinterpret_cast<const char*>(&rgb[static_cast<size_t>(y) * width * 3]), static_cast<size_t>(width) * 3);
    }
    uLongf size = compressBound(raw.size());
    std::string packed(size, '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()), raw.size(), 6);
    packed.resize(size);
    std::string header;
    be32(header, static_cast<unsigned long>(width));
    be32(header, static_cast<unsigned long>(height));
    header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB
    chunk("IHDR", header);
    chunk("IDAT", packed);
    chunk("IEND", "");
    return png;
}

}  // namespace reelwright::testing
