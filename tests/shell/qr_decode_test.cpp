/*
 * Checks QR reading from end to end. Codes drawn at test time as PNG, JPEG or transparent PNG must
 * decode back to their text, and images without a code give nullopt. Unreadable or oversized input
 * throws QrImageError with a telling message, raw luminance reads in both polarities, and request
 * bodies yield image bytes.
 */
#include "shell/qr_decode.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/base64.h"
#include "platform/json.h"
#include "shell/qr_images.h"

namespace reelwright::shell {
namespace {

using testing::canvasJpeg;
using testing::canvasPng;
using testing::canvasTransparentPng;
using testing::drawQr;
using testing::encodePng;

const std::string kLink = "http://192.168.1.20:8088/connect#k=sk-qv-7f3a9c&n=reelwright";

struct ImageCase {
    const char* name;
    std::string text;
    std::function<std::string(const std::string&)> make;
};

TEST(QrDecodeTest, ReadsTheTextOfQrCodesInEveryImageForm) {
    // The drawQr arguments are text, canvas width and height, left, top and code size, then
    // inverted and background.
    const std::vector<ImageCase> cases = {
        {"png, dark on light", kLink, [](const std::string& t) { return canvasPng(drawQr(t, 320, 240, 40, 20, 200)); }},
        {"png, light on dark", kLink,
         [](const std::string& t) { return canvasPng(drawQr(t, 320, 240, 40, 20, 200, true, 0x18)); }},
        {"jpeg photo-sized", kLink, [](const std::string& t) { return canvasJpeg(drawQr(t, 1600, 1200, 900, 500, 420)); }},
        {"png with a transparent background", kLink,
         [](const std::string& t) { return canvasTransparentPng(drawQr(t, 260, 260, 10, 10, 240, false, 0xff)); }},
        {"utf-8 text", "https://example.test/connect#k=schlüssel-東京",
         [](const std::string& t) { return canvasPng(drawQr(t, 300, 300, 20, 20, 260)); }},
        {"small code in a large screenshot", kLink,
         [](const std::string& t) { return canvasPng(drawQr(t, 2400, 1500, 1900, 1100, 260)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto text = decodeQrImage(c.make(c.text));
        // ASSERT ends the loop at the first case that finds no code.
        ASSERT_TRUE(text.has_value());
        EXPECT_EQ(*text, c.text);
    }
}

TEST(QrDecodeTest, AnImageWithoutAQrCodeGivesNothing) {
    std::vector<unsigned char> stripes(400 * 300 * 3);
    // Vertical bands 25 pixels wide alternate 0 and 200 in every channel: column 30 gives 30/25 =
    // 1, an odd band, so 200.
    for (size_t i = 0; i < stripes.size(); ++i) stripes[i] = static_cast<unsigned char>(((i / 3) % 400 / 25 % 2) * 200);
    EXPECT_EQ(decodeQrImage(encodePng(400, 300, stripes)), std::nullopt);
    // A single pixel cannot hold a code and must give nullopt rather than throw.
    EXPECT_EQ(decodeQrImage(encodePng(1, 1, {0, 0, 0})), std::nullopt);
    EXPECT_EQ(decodeQrImage(testing::savePixbuf(stripes, 400, 300, 3, "jpeg")), std::nullopt);
}

TEST(QrDecodeTest, UnreadableBytesAreAClearError) {
    const std::string png = canvasPng(drawQr(kLink, 300, 300, 20, 20, 260));
    // Bytes 16 to 23 hold the IHDR width and height, after 8 signature bytes and the chunk's
    // 4-byte length and 4-byte type. The chunk CRC is not recomputed.
    std::string hugePng = encodePng(8, 8, std::vector<unsigned char>(8 * 8 * 3, 0));
    // Claims 100000 x 100000 pixels: refused from the header, before anything is unpacked.
    hugePng.replace(16, 8, std::string("\x00\x01\x86\xa0\x00\x01\x86\xa0", 8));
    std::string corruptPng = png;
    // Flips bytes from offset 40 up to 20 before the end, leaving the signature and IHDR (the
    // first 33 bytes) intact.
    for (size_t i = 40; i < corruptPng.size() - 20; ++i) corruptPng[i] = static_cast<char>(corruptPng[i] ^ 0x5a);

    // Each input pairs with a substring its error message must contain. The JFIF case passes its
    // length because it holds NUL bytes.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"not an image at all", "neither a PNG nor a JPEG"},
        {"GIF89a\x01\x00\x01\x00", "neither a PNG nor a JPEG"},
        {png.substr(0, png.size() / 2), "Could not read that image."},
        {corruptPng, "Could not read that image."},
        {std::string("\xff\xd8\xff\xe0\x00\x10JFIF\x00garbage", 17), "Could not read that image."},
        {hugePng, "too large to scan (100000 x 100000 pixels)"},
        {std::string(kQrImageMaxBytes + 1, 'x'), "larger than 8 MB"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto& [bytes, message] = cases[i];
        SCOPED_TRACE("case " + std::to_string(i) + ": " + message);
        // A call that returns, even with nullopt, counts as a failure.
        try {
            decodeQrImage(bytes);
            ADD_FAILURE() << "no error";
        } catch (const QrImageError& e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
        }
    }
}

TEST(QrDecodeTest, LuminanceInputReadsBothPolaritiesAndRefusesEmptySizes) {
    auto canvas = drawQr(kLink, 240, 240, 10, 10, 220);
    std::vector<unsigned char> grey(240 * 240);
    // drawQr writes one value to all three channels, so the red byte is the grey level. Applying
    // 255 - v below turns dark-on-light into light-on-dark.
    for (size_t i = 0; i < grey.size(); ++i) grey[i] = canvas.rgb[i * 3];
    EXPECT_EQ(decodeQrLuminance(grey.data(), 240, 240), kLink);
    for (auto& v : grey) v = static_cast<unsigned char>(255 - v);
    EXPECT_EQ(decodeQrLuminance(grey.data(), 240, 240), kLink);
    EXPECT_EQ(decodeQrLuminance(grey.data(), 0, 240), std::nullopt);
    EXPECT_EQ(decodeQrLuminance(nullptr, 240, 240), std::nullopt);
}

TEST(QrDecodeTest, RequestBodiesCarryBytesOrDataUrls) {
    const std::string png = canvasPng(drawQr(kLink, 300, 300, 20, 20, 260));
    const std::string dataUrl = platform::makeDataUrl("image/png", png);
    // Accepts the image bytes themselves, a data URL, or JSON whose "image" field is a data URL.
    EXPECT_EQ(qrImageFromBody(png), png);
    EXPECT_EQ(qrImageFromBody(dataUrl), png);
    EXPECT_EQ(qrImageFromBody(Json{{"image", dataUrl}}.dump()), png);
    EXPECT_EQ(decodeQrImage(qrImageFromBody(dataUrl)), kLink);

    // Malformed JSON, a missing "image", a non-string, or bare base64 without the data: prefix all
    // get the same message.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"", "carries no image"},
        {"data:image/png;base64,", "carries no image"},
        {"data:image/png;base64,@@not base64@@", "malformed"},
        {R"({"image": 7})", "as a data URL in \"image\""},
        {R"({"picture": "data:image/png;base64,AAAA"})", "as a data URL in \"image\""},
        {R"({"image": "iVBORw0KGgo="})", "as a data URL in \"image\""},
        {"{not json", "as a data URL in \"image\""},
    };
    for (const auto& [body, message] : refused) {
        SCOPED_TRACE(body);
        try {
            qrImageFromBody(body);
            ADD_FAILURE() << "no error";
        } catch (const QrImageError& e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace reelwright::shell
