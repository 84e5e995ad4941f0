// POST /api/qr/decode over real loopback HTTP, behind the studio's guards.
#include <gtest/gtest.h>
#include <httplib.h>

#include "platform/base64.h"
#include "shell/api_server.h"
#include "shell/fake_backend.h"
#include "shell/qr_decode.h"
#include "shell/qr_images.h"

namespace reelwright::shell {
namespace {

using testing::FakeBackend;

// The text every drawn code carries; each case that expects a text compares the answer with it
// exactly, so a decoder that trims or alters the text fails all of them at once.
const std::string kLink = "http://10.0.0.7:8088/connect#k=sk-qv-1234";

class ApiQrTest : public ::testing::Test {
protected:
    // Port 0 is configured and the real port is read back through server.port() for each client;
    // starting in the constructor means every test body finds the server listening.
    ApiQrTest() : server(backend, {.port = 0, .token = "qr-token", .resources = {}}) { server.start(); }

    // Each post opens a fresh client on the server's port. withToken=false leaves the
    // Authorization header out entirely, which is how the no-token case reaches the 401 answer.
    httplib::Result post(const std::string& body, const std::string& type, bool withToken = true) {
        httplib::Client c("127.0.0.1", server.port());
        c.set_read_timeout(30, 0);
        httplib::Headers headers;
        if (withToken) headers.emplace("Authorization", "Bearer qr-token");
        return c.Post("/api/qr/decode", headers, body, type.c_str());
    }

    FakeBackend backend;
    ApiServer server;
};

TEST_F(ApiQrTest, AnswersTheTextOrNullForEachBodyForm) {
    // The PNG and the JPEG carry the same link but are drawn with different arguments, so a decode
    // that only works for one size or one format fails here.
    const std::string png = testing::canvasPng(testing::drawQr(kLink, 320, 240, 40, 20, 200));
    const std::string jpeg = testing::canvasJpeg(testing::drawQr(kLink, 640, 480, 100, 60, 300));
    // A 64x48 canvas of three bytes per pixel, all 0xee, holds no code: it must be answered 200
    // with text null, not refused as an error.
    const std::string blank = testing::encodePng(64, 48, std::vector<unsigned char>(64 * 48 * 3, 0xee));
    struct Case {
        const char* name;
        std::string body;
        std::string type;
        Json answer;
    };
    // Four body forms reach the same route: raw image bytes with their own type, a data URL sent
    // as plain text, and a data URL in a JSON "image" field.
    const std::vector<Case> cases = {
        {"png bytes", png, "image/png", Json{{"text", kLink}}},
        {"jpeg bytes", jpeg, "image/jpeg", Json{{"text", kLink}}},
        {"data URL text", platform::makeDataUrl("image/png", png), "text/plain", Json{{"text", kLink}}},
        {"data URL in JSON", Json{{"image", platform::makeDataUrl("image/jpeg", jpeg)}}.dump(), "application/json",
         Json{{"text", kLink}}},
        {"image without a code", blank, "image/png", Json{{"text", nullptr}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto res = post(c.body, c.type);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(Json::parse(res->body), c.answer);
    }
    // The route answers itself; nothing reaches the studio's operations or queries.
    EXPECT_TRUE(backend.operations().empty());
    EXPECT_TRUE(backend.queries().empty());
}

TEST_F(ApiQrTest, RefusesUnreadableOversizedAndUnauthorisedRequests) {
    const std::string png = testing::canvasPng(testing::drawQr(kLink, 320, 240, 40, 20, 200));
    struct Case {
        const char* name;
        std::string body;
        bool withToken;
        int status;
        std::string error;
    };
    // Error texts are compared whole, so each refusal has its own message: unknown format, a PNG
    // cut at 60 bytes, an empty body, a body one byte over kQrImageMaxBytes, and a missing token.
    const std::vector<Case> cases = {
        {"garbage", "\x01\x02 not an image", true, 400, "Could not read that image: it is neither a PNG nor a JPEG."},
        {"truncated png", png.substr(0, 60), true, 400, "Could not read that image."},
        {"empty body", "", true, 400, "The request carries no image."},
        {"over 8 MB", std::string(kQrImageMaxBytes + 1, '\x89'), true, 413, "The image is larger than 8 MB."},
        {"no token", png, false, 401, "Missing or invalid token"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case is declared application/octet-stream, so each refusal follows from the bytes
        // and the token, not from the declared type.
        auto res = post(c.body, "application/octet-stream", c.withToken);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        EXPECT_EQ(Json::parse(res->body), (Json{{"error", c.error}}));
    }
    // The server still answers after refusing an oversized upload.
    auto res = post(png, "image/png");
    ASSERT_TRUE(res);
    EXPECT_EQ(Json::parse(res->body), (Json{{"text", kLink}}));
}

}  // namespace
}  // namespace reelwright::shell
