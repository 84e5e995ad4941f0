#pragma once
// QR codes drawn at test time: zxing-cpp's writer makes the modules, png.h or gdk-pixbuf the file.
#include <BitMatrix.h>
#include <MultiFormatWriter.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "shell/png.h"

namespace reelwright::testing {

// RGB pixels of a canvas in `background` with a dark-on-light QR (or light-on-dark when
// `inverted`) of `size` pixels at (left, top).
struct QrCanvas {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;
};

inline QrCanvas drawQr(const std::string& text, int width, int height, int left, int top, int size,
                       bool inverted = false, unsigned char background = 0xd8) {
    QrCanvas canvas{width, height, std::vector<unsigned char>(static_cast<size_t>(width) * height * 3, background)};
    auto matrix = ZXing::MultiFormatWriter(ZXing::BarcodeFormat::QRCode)
                      .setMargin(4)
                      .setEncoding(ZXing::CharacterSet::UTF8)
                      .encode(text, size, size);
    if (left + matrix.width() > width || top + matrix.height() > height) throw std::runtime_error("QR does not fit");
    for (int y = 0; y < matrix.height(); ++y) {
        for (int x = 0; x < matrix.width(); ++x) {
            const bool dark = matrix.get(x, y) != inverted;
            const size_t at = (static_cast<size_t>(top + y) * width + left + x) * 3;
            for (int c = 0; c < 3; ++c) canvas.rgb[at + c] = dark ? 0x10 : 0xf4;
        }
    }
    return canvas;
}

inline std::string canvasPng(const QrCanvas& canvas) { return encodePng(canvas.width, canvas.height, canvas.rgb); }

// Encodes pixels (3 or 4 channels) through gdk-pixbuf: "png" or "jpeg".
inline std::string savePixbuf(const std::vector<unsigned char>& pixels, int width, int height, int channels,
                              const char* type) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(pixels.data(), GDK_COLORSPACE_RGB, channels == 4, 8, width, height,
                                                 width * channels, nullptr, nullptr);
    gchar* buffer = nullptr;
    gsize size = 0;
    GError* error = nullptr;
    const bool jpeg = std::string(type) == "jpeg";
    const bool ok = jpeg ? gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, type, &error, "quality", "92", nullptr)
                         : gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, type, &error, nullptr);
    g_object_unref(pixbuf);
    if (!ok) {
        std::string message = error ? error->message : "unknown";
        if (error) g_error_free(error);
        throw std::runtime_error("could not encode the test image: " + message);
    }
    std::string bytes(buffer, size);
    g_free(buffer);
    return bytes;
}

inline std::string canvasJpeg(const QrCanvas& canvas) {
    return savePixbuf(canvas.rgb, canvas.width, canvas.height, 3, "jpeg");
}

// The canvas with transparent background where it was light and opaque black modules, as a PNG.
inline std::string canvasTransparentPng(const QrCanvas& canvas) {
    std::vector<unsigned char> rgba(static_cast<size_t>(canvas.width) * canvas.height * 4, 0);
    for (size_t i = 0, n = static_cast<size_t>(canvas.width) * canvas.height; i < n; ++i) {
        if (canvas.rgb[i * 3] < 0x80) rgba[i * 4 + 3] = 0xff;  // black and opaque; the rest stays (0,0,0,0)
    }
    return savePixbuf(rgba, canvas.width, canvas.height, 4, "png");
}

}  // namespace reelwright::testing
