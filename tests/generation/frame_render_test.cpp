/*
 * These tests check renderFrame against a scripted fake server supplied by CloudFixture. Each test
 * scripts replies for an endpoint path, renders one frame through a Route built by route(...), and
 * then checks both the returned image string and the recorded requests, down to their headers and
 * exact body text. The google route posts to generateContent with the prompt unchanged and a 4:3
 * aspect ratio. The openai-style routes post to images/generations with the prompt plus
 * FRAME_STYLE_SUFFIX, in a body that depends on the model. Failures reach the caller as UserError
 * messages.
 */
#include "generation/frame_render.h"

#include <gtest/gtest.h>

#include "fakes/cloud_test_support.h"
#include "generation/user_error.h"

namespace reelwright::generation {
namespace {

using fakes::FakeReply;
using testing::CloudFixture;

// The fake server matches requests by method and this exact path, so renderFrame must build it
// from the gemini-2.5-flash-image model name.
constexpr const char* GEMINI_IMAGE_PATH = "/v1beta/models/gemini-2.5-flash-image:generateContent";
// The Gemini path and the quorvel path expect this text verbatim, while the images endpoint
// expects it with FRAME_STYLE_SUFFIX appended.
constexpr const char* PROMPT = "Carla spills coffee on the couch. 90s sitcom screenshot";

class FrameRender : public CloudFixture {
protected:
    // Renders with an empty settings object; only the runtime test passes settings of its own.
    std::string render(const Route& r) { return renderFrame(services, Json::object(), r, PROMPT); }

    // Only UserError is caught, so any other exception escapes and fails the test. A render that
    // returns normally yields the sentinel, which never equals an expected message.
    std::string failure(const Route& r) {
        try {
            render(r);
        } catch (const UserError& error) {
            return error.what();
        }
        return "<no failure>";
    }
};

TEST_F(FrameRender, GeminiSendsThePromptUnchangedAndLabelsTheImagePng) {
    // A text part comes before the inlineData part, so renderFrame has to skip parts that carry no
    // image.
    const Json parts = Json::array({{{"text", "Here is your frame"}},
                                    {{"inlineData", {{"mimeType", "image/jpeg"}, {"data", "SU1H"}}}}});
    server.script("POST", GEMINI_IMAGE_PATH, {FakeReply::json(fakes::gemini::partsReply(parts))});

    // The result is labelled image/png even though the reply's mimeType says image/jpeg; the
    // base64 data passes through untouched.
    EXPECT_EQ(render(route("google", "google", "gemini-2.5-flash-image", "gk-2")), "data:image/png;base64,SU1H");

    const auto sent = server.requestsTo("POST", GEMINI_IMAGE_PATH);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("x-goog-api-key"), "gk-2");
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
    // The body is compared as dumped text, so key order counts and the prompt must carry no style
    // suffix.
    const Json expected = {{"contents", Json::array({{{"parts", Json::array({{{"text", PROMPT}}})}}})},
                           {"generationConfig", {{"imageConfig", {{"aspectRatio", "4:3"}}}}}};
    EXPECT_EQ(sent[0].body, expected.dump());
}

// For an error status, the message is the whole error reply dumped compactly, not just its message
// field.
TEST_F(FrameRender, GeminiFailures) {
    struct Case {
        const char* name;
        FakeReply reply;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"text only", FakeReply::json(fakes::gemini::textReply("I cannot draw that")), "No image data returned."},
        {"no candidates", FakeReply::json(Json::object()), "No image data returned."},
        {"error status", FakeReply::json(fakes::gemini::errorReply(429, "Quota exceeded", "RESOURCE_EXHAUSTED"), 429),
         R"({"error":{"code":429,"message":"Quota exceeded","status":"RESOURCE_EXHAUSTED"}})"},
    };
    for (const auto& c : cases) {
        // Each case scripts its own single reply just before its render.
        server.script("POST", GEMINI_IMAGE_PATH, {c.reply});
        EXPECT_EQ(failure(route("google", "google", "gemini-2.5-flash-image", "gk")), c.message) << c.name;
    }
}

// The dall-e-3 body adds size and response_format b64_json, the gpt-image-1 body adds only size,
// and any other model gets just model, prompt and n.
TEST_F(FrameRender, ImagesEndpointBodyPerModel) {
    server.script("POST", "/v1/images/generations", {FakeReply::json(fakes::images::base64Reply("UE5H"))});
    const std::string prompt = std::string(PROMPT) + std::string(FRAME_STYLE_SUFFIX);
    struct Case {
        std::string model;
        Json body;
    };
    const std::vector<Case> cases = {
        {"dall-e-3",
         {{"model", "dall-e-3"}, {"prompt", prompt}, {"n", 1}, {"size", "1024x1024"}, {"response_format", "b64_json"}}},
        {"gpt-image-1", {{"model", "gpt-image-1"}, {"prompt", prompt}, {"n", 1}, {"size", "1024x1024"}}},
        {"flux-dev", {{"model", "flux-dev"}, {"prompt", prompt}, {"n", 1}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(render(route("openai", "openai", c.model, "sk-3")), "data:image/png;base64,UE5H");
        // back() takes the newest request, because the recorded list grows on every loop pass.
        const auto sent = server.requestsTo("POST", "/v1/images/generations").back();
        EXPECT_EQ(sent.body, c.body.dump()) << c.model;
        EXPECT_EQ(sent.header("Authorization"), "Bearer sk-3");
        EXPECT_EQ(sent.header("Content-Type"), "application/json");
    }
}

TEST_F(FrameRender, ImagesEndpointLinkAndFailures) {
    const auto openai = route("openai", "openai", "gpt-image-1", "sk");
    // A reply that carries a URL instead of base64 returns the link as is, without wrapping it in
    // a data URL.
    server.script("POST", "/v1/images/generations", {FakeReply::json(fakes::images::urlReply("https://cdn.example/f.png"))});
    EXPECT_EQ(render(openai), "https://cdn.example/f.png");

    struct Case {
        const char* name;
        FakeReply reply;
        std::string message;
    };
    // An error member in a 400 reply surfaces as its own text. An empty data array, a missing data
    // member, or elements without an image all give the same no-image message.
    const std::vector<Case> cases = {
        {"error member", FakeReply::json(fakes::chat::errorReply("Your prompt was rejected."), 400), "Your prompt was rejected."},
        {"empty data", FakeReply::json({{"data", Json::array()}}), "No image data returned."},
        {"no data", FakeReply::json({{"created", 1}}), "No image data returned."},
        {"element without image", FakeReply::json({{"data", Json::array({{{"revised_prompt", "x"}}})}}),
         "No image data returned."},
    };
    for (const auto& c : cases) {
        server.script("POST", "/v1/images/generations", {c.reply});
        EXPECT_EQ(failure(openai), c.message) << c.name;
    }
    // A non-JSON error body is reported with the HTTP status and the raw text.
    server.script("POST", "/v1/images/generations", {FakeReply::raw(500, "upstream error", "text/plain")});
    EXPECT_EQ(failure(openai), "OpenAI answered HTTP 500: upstream error");
}

TEST_F(FrameRender, ImagesEndpointForOtherProvidersUsesTheirBaseAndNoAttribution) {
    server.script("POST", "/api/v1/images/generations", {FakeReply::json(fakes::images::base64Reply("T1I="))});
    server.script("POST", "/lab/v1/images/generations", {FakeReply::json(fakes::images::base64Reply("TEFC"))});

    // With an explicit base URL, the request goes under that base's path rather than the default
    // /v1.
    auto openRouter = route("openrouter", "openai", "some/image-model", "or", server.origin() + "/api/v1");
    // Turning reasoning on does not move this route off the images endpoint or change its result.
    openRouter.model.reasoning = true;
    EXPECT_EQ(render(openRouter), "data:image/png;base64,T1I=");
    const auto sent = server.requestsTo("POST", "/api/v1/images/generations").at(0);
    EXPECT_FALSE(sent.hasHeader("HTTP-Referer"));
    EXPECT_FALSE(sent.hasHeader("X-Title"));

    // An absent key on the openai-compatible route is not rejected: the render proceeds and simply
    // sends no Authorization header.
    EXPECT_EQ(render(route("openai-compatible", "openai", "sdxl", std::nullopt, server.origin() + "/lab/v1")),
              "data:image/png;base64,TEFC");
    EXPECT_FALSE(server.requestsTo("POST", "/lab/v1/images/generations").at(0).hasHeader("Authorization"));
}

// Both an absent key and an empty key fail with a message naming the display label and the
// provider, and the server records no request at all.
TEST_F(FrameRender, MissingKeyFailsBeforeAnyRequest) {
    EXPECT_EQ(failure(route("google", "google", "gemini-2.5-flash-image", std::nullopt, std::nullopt, "Nano Banana")),
              "Nano Banana needs a google API key. Add it in Command Center, or switch this slot to another model.");
    EXPECT_EQ(failure(route("openai", "openai", "dall-e-3", "", std::nullopt, "DALL-E 3")),
              "DALL-E 3 needs a openai API key. Add it in Command Center, or switch this slot to another model.");
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(FrameRender, RuntimeRoutesRenderThroughTheRuntimeAtFourByThree) {
    // A runtime without the jobs plane or class listing (everything else answers 404) renders natively.
    server.script("POST", "/v1/images/generations", {FakeReply::json(fakes::images::base64Reply("UlRJ"))});
    // The settings supply the runtime's base URL and key, so the route itself has no key and still
    // does not hit the missing-key check.
    const Json settings = {{"quorvel", {{"enabled", true}, {"baseUrl", server.origin() + "/v1"}, {"apiKey", "rt-0123456789"}}}};
    auto r = route("quorvel", "openai", "quorvel/image.deep", std::nullopt);
    r.quorvelMode = "quorvel/image.deep";

    EXPECT_EQ(renderFrame(services, settings, r, PROMPT), "data:image/png;base64,UlRJ");

    const Json body = server.requestsTo("POST", "/v1/images/generations").at(0).json();
    EXPECT_EQ(body["model"], "quorvel/image.deep");
    EXPECT_EQ(body["prompt"], PROMPT);  // no style suffix on this path
    // 1024 by 768 is the 4:3 ratio (1024 / 768 = 4 / 3), sent as quorvel_controls instead of a
    // size field.
    EXPECT_EQ(body["quorvel_controls"], (Json{{"width", 1024}, {"height", 768}}));
}

}  // namespace
}  // namespace reelwright::generation
