#pragma once
// Real still images for tests, encoded with the same image library the studio uses.
#include <vips/vips.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace reelwright::testing {

// A width × height RGB image with a pattern that depends on seed; "png" or "jpeg".
inline std::string encodedStill(int width, int height, int seed, const std::string& format = "png") {
    if (VIPS_INIT("reelwright-tests") != 0) throw std::runtime_error("vips did not start");
    std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height * 3);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>((i / 3 * (seed + 1) + i % 3 * 80) & 0xFF);
    VipsImage* image = vips_image_new_from_memory(pixels.data(), pixels.size(), width, height, 3, VIPS_FORMAT_UCHAR);
    if (image == nullptr) throw std::runtime_error("vips could not wrap the pixels");
    void* buffer = nullptr;
    std::size_t length = 0;
    int failed = format == "png" ? vips_pngsave_buffer(image, &buffer, &length, nullptr)
                                 : vips_jpegsave_buffer(image, &buffer, &length, nullptr);
    g_object_unref(image);
    if (failed != 0) throw std::runtime_error("vips could not encode the still");
    std::string out(static_cast<const char*>(buffer), length);
    g_free(buffer);
    return out;
}

// A large PNG that compresses to little (one grey level), made without holding its pixels:
// plain, or interlaced with 16-bit samples, which must be decoded whole before it is reduced.
inline std::string largePng(int width, int height, bool interlaced16 = false) {
    if (VIPS_INIT("reelwright-tests") != 0) throw std::runtime_error("vips did not start");
    VipsImage* black = nullptr;
    if (vips_black(&black, width, height, nullptr) != 0) throw std::runtime_error("vips could not make an image");
    VipsImage* image = black;
    if (interlaced16) {
        VipsImage* wide = nullptr;
        if (vips_cast(black, &wide, VIPS_FORMAT_USHORT, nullptr) != 0) throw std::runtime_error("vips could not cast");
        g_object_unref(black);
        image = wide;
    }
    void* buffer = nullptr;
    std::size_t length = 0;
    int failed = vips_pngsave_buffer(image, &buffer, &length, "interlace", interlaced16 ? TRUE : FALSE,
                                     "bitdepth", interlaced16 ? 16 : 8, nullptr);
    g_object_unref(image);
    if (failed != 0) throw std::runtime_error("vips could not encode the still");
    std::string out(static_cast<const char*>(buffer), length);
    g_free(buffer);
    return out;
}

// The width and height of an encoded image, read by the image library.
inline std::pair<int, int> imageSize(const std::string& bytes) {
    VipsImage* image = vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr);
    if (image == nullptr) return {0, 0};
    std::pair<int, int> size{vips_image_get_width(image), vips_image_get_height(image)};
    g_object_unref(image);
    return size;
}

}  // namespace reelwright::testing
