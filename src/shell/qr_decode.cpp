// Reads the text of a QR code from an uploaded PNG or JPEG. qrImageFromBody pulls the image bytes
// out of a request body that is raw bytes, a data URL, or a JSON object holding a data URL.
// decodeQrImage rejects oversize, unknown, cut-off or too-large images from their headers before
// any decoder runs, then decodes to grey through GdkPixbuf, one image at a time, and hands the
// pixels to ZXing. decodeQrLuminance tries the pixels as they are and then inverted; no code found
// is an empty optional, while problems to show the user are thrown as QrImageError.
#define ZX_USE_UTF8 1
#include "shell/qr_decode.h"

#include <ReadBarcode.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/base64.h"
#include "platform/json.h"
#include "platform/json_limits.h"

namespace reelwright::shell {

namespace {

// The message for every failure that names no more specific cause.
const char* const kUnreadable = "Could not read that image.";

enum class ImageKind { Png, Jpeg };

struct Size {
    long long width = 0;
    long long height = 0;
};

// Big-endian 16-bit read; callers check that both bytes are in range.
unsigned be16(std::string_view b, std::size_t at) {
    return (static_cast<unsigned char>(b[at]) << 8) | static_cast<unsigned char>(b[at + 1]);
}

unsigned long be32(std::string_view b, std::size_t at) {
    return (static_cast<unsigned long>(be16(b, at)) << 16) | be16(b, at + 2);
}

ImageKind sniff(std::string_view bytes) {
    // The 24 bytes cover the signature, the IHDR chunk's length and type, and its width and height
    // at offsets 16 and 20, so imageSize reads them unchecked.
    if (bytes.size() >= 24 && bytes.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8) &&
        bytes.substr(12, 4) == "IHDR") {
        return ImageKind::Png;
    }
    if (bytes.size() >= 4 && bytes.substr(0, 3) == std::string_view("\xff\xd8\xff", 3)) return ImageKind::Jpeg;
    throw QrImageError("Could not read that image: it is neither a PNG nor a JPEG.");
}

// JPEG keeps its size in the first start-of-frame segment.
Size jpegSize(std::string_view b) {
    // Starts after the two-byte start-of-image marker.
    std::size_t at = 2;
    while (at + 1 < b.size()) {
        // Every segment must start with 0xff; repeated 0xff fill bytes before a marker are
        // skipped.
        if (static_cast<unsigned char>(b[at]) != 0xff) break;
        while (at < b.size() && static_cast<unsigned char>(b[at]) == 0xff) ++at;
        if (at >= b.size()) break;
        const unsigned marker = static_cast<unsigned char>(b[at++]);
        // TEM, the restart markers and start-of-image carry no length field.
        if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd8)) continue;  // no length field
        // End of image or start of scan before any frame header means no size can be found.
        if (marker == 0xd9 || marker == 0xda || at + 2 > b.size()) break;     // image data before any size
        const unsigned length = be16(b, at);
        // Start-of-frame markers C0 to CF, less C4, C8 and CC, which share that range for other
        // segments.
        const bool frame = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
        if (frame) {
            if (length < 7 || at + 7 > b.size()) break;
            // After the length come the precision byte, then height and width: bytes 01 E0 02 80
            // at at+3 give height 480 and width 640.
            return {be16(b, at + 5), be16(b, at + 3)};
        }
        // The length counts its own two bytes, so adding it lands on the next marker; below 2 the
        // scan would not advance.
        if (length < 2) break;
        at += length;
    }
    throw QrImageError(kUnreadable);
}

// The loaders draw what arrived of a cut-off file; a cut-off file is unreadable here instead.
bool looksComplete(ImageKind kind, std::string_view bytes) {
    // The search starts at 33, past the 8-byte signature and the 25-byte IHDR chunk.
    if (kind == ImageKind::Png) return bytes.find("IEND", 33) != std::string_view::npos;
    // A JPEG counts as complete when an end-of-image marker follows the first start of scan.
    const auto scan = bytes.find("\xff\xda");
    return scan != std::string_view::npos && bytes.find("\xff\xd9", scan) != std::string_view::npos;
}

Size imageSize(ImageKind kind, std::string_view bytes) {
    // Held as long long so the pixel count computed later cannot overflow an int.
    if (kind == ImageKind::Png) return {static_cast<long long>(be32(bytes, 16)), static_cast<long long>(be32(bytes, 20))};
    return jpegSize(bytes);
}

struct LoaderDeleter {
    void operator()(GdkPixbufLoader* loader) const {
        gdk_pixbuf_loader_close(loader, nullptr);  // harmless when already closed
        g_object_unref(loader);
    }
};

// Copies the message and frees the error; a null error gives "".
std::string takeMessage(GError* error) {
    std::string message = error && error->message ? error->message : "";
    if (error) g_error_free(error);
    return message;
}

// Grey pixels of the image, transparent parts shown over white as a browser would draw them.
std::vector<unsigned char> decodeToGrey(ImageKind kind, std::string_view bytes, int& width, int& height) {
    GError* error = nullptr;
    std::unique_ptr<GdkPixbufLoader, LoaderDeleter> loader(
        gdk_pixbuf_loader_new_with_type(kind == ImageKind::Png ? "png" : "jpeg", &error));
    if (!loader) throw QrImageError("This system cannot read " + std::string(kind == ImageKind::Png ? "PNG" : "JPEG") +
                                    " images: " + takeMessage(error));
    const bool written = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes.data()),
                                                 bytes.size(), &error);
    // The library's message is dropped and the user gets the generic one.
    if (!written) {
        takeMessage(error);
        throw QrImageError(kUnreadable);
    }
    if (!gdk_pixbuf_loader_close(loader.get(), &error)) {
        takeMessage(error);
        throw QrImageError(kUnreadable);
    }
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());  // owned by the loader
    // The grey loop below handles only 8-bit RGB layouts.
    if (!pixbuf || gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB ||
        gdk_pixbuf_get_bits_per_sample(pixbuf) != 8) {
        throw QrImageError(kUnreadable);
    }
    width = gdk_pixbuf_get_width(pixbuf);
    height = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    // Fewer than three channels, or alpha without a fourth, would make the loop read past each
    // pixel.
    if (width <= 0 || height <= 0 || channels < 3 || (alpha && channels < 4)) throw QrImageError(kUnreadable);

    // The grey buffer is packed at width bytes per row, while source rows advance by stride, which
    // may include padding.
    std::vector<unsigned char> grey(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        const guchar* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            const guchar* p = row + static_cast<std::ptrdiff_t>(x) * channels;
            // The weights sum to 256, so the shift scales back to 0 to 255: pure red (255,0,0)
            // gives 76.
            unsigned lum = (p[0] * 77u + p[1] * 150u + p[2] * 29u) >> 8;
            // Blends over white with rounding: black at alpha 128 gives (0 + 255*127 + 127) / 255
            // = 127, and alpha 0 gives 255.
            if (alpha) lum = (lum * p[3] + 255u * (255u - p[3]) + 127u) / 255u;
            grey[static_cast<std::size_t>(y) * width + x] = static_cast<unsigned char>(lum);
        }
    }
    return grey;
}

// Only QR codes are sought; the first valid result with non-empty text is taken.
std::optional<std::string> readOnce(const unsigned char* pixels, int width, int height) {
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    hints.setTryHarder(true);
    for (const auto& result : ZXing::ReadBarcodes(ZXing::ImageView(pixels, width, height, ZXing::ImageFormat::Lum), hints)) {
        if (result.isValid() && !result.text().empty()) return result.text();
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> decodeQrLuminance(const unsigned char* pixels, int width, int height) {
    // Null pixels or a non-positive size give nothing without calling ZXing.
    if (!pixels || width <= 0 || height <= 0) return std::nullopt;
    if (auto text = readOnce(pixels, width, height)) return text;
    // Light-on-dark codes (dark themes, negative screenshots) read once the colours are swapped.
    std::vector<unsigned char> inverted(pixels, pixels + static_cast<std::size_t>(width) * height);
    for (auto& v : inverted) v = static_cast<unsigned char>(255 - v);
    return readOnce(inverted.data(), width, height);
}

std::optional<std::string> decodeQrImage(std::string_view bytes) {
    // The byte cap is checked before any header is parsed.
    if (bytes.size() > kQrImageMaxBytes) throw QrImageError("The image is larger than 8 MB.");
    const ImageKind kind = sniff(bytes);
    if (!looksComplete(kind, bytes)) throw QrImageError(kUnreadable);
    const Size size = imageSize(kind, bytes);
    if (size.width <= 0 || size.height <= 0) throw QrImageError(kUnreadable);
    // The side checks come first, so the product is computed only from bounded sides and stays
    // within long long.
    if (size.width > kQrImageMaxSide || size.height > kQrImageMaxSide || size.width * size.height > kQrImageMaxPixels) {
        throw QrImageError("The image is too large to scan (" + std::to_string(size.width) + " x " +
                           std::to_string(size.height) + " pixels).");
    }
    // One image is decoded at a time across all callers; the header checks above run outside the
    // lock.
    static std::mutex oneAtATime;
    std::lock_guard lock(oneAtATime);
    int width = 0;
    int height = 0;
    // The scanned size is the decoded pixbuf's, not the header's.
    const auto grey = decodeToGrey(kind, bytes, width, height);
    return decodeQrLuminance(grey.data(), width, height);
}

std::string qrImageFromBody(std::string_view body) {
    std::string_view image = body;
    std::string fromJson;
    // A body whose first non-blank character is '{' is read as JSON; anything else is taken as the
    // image itself.
    const auto first = body.find_first_not_of(" \t\r\n");
    if (first != std::string_view::npos && body[first] == '{') {
        Json value;
        try {
            value = platform::parseLimitedJson(body, platform::PLAIN_JSON_LIMITS, "The request");
        } catch (const platform::JsonLimitError& error) {
            throw QrImageError(error.what());
        }
        if (value.is_discarded() || !value.is_object() || !value.contains("image") || !value["image"].is_string()) {
            throw QrImageError("The request needs the image as a data URL in \"image\".");
        }
        fromJson = value["image"].get<std::string>();
        image = fromJson;
    }
    if (image.substr(0, 5) == "data:") {
        try {
            auto url = platform::parseDataUrl(image);
            // This QrImageError is not a Base64Error, so it passes through the catch below.
            if (url.data.empty()) throw QrImageError("The request carries no image.");
            return std::move(url.data);
        } catch (const platform::Base64Error&) {
            throw QrImageError("The image's data URL is malformed.");
        }
    }
    // A JSON "image" that is not a data URL is refused; an empty string there skips this check and
    // fails below as carrying no image.
    if (!fromJson.empty()) throw QrImageError("The request needs the image as a data URL in \"image\".");
    if (image.empty()) throw QrImageError("The request carries no image.");
    // Raw bytes pass through unchanged; sniff decides later whether they are an image.
    return std::string(image);
}

}  // namespace reelwright::shell
