/*
 * Checks the three JSON text adapters (Gemini generateContent, Anthropic messages and OpenAI-style
 * chat completions) and the callTextModel dispatcher against the fake HTTP server that
 * CloudFixture provides. Each test scripts replies by method and path with server.script, then
 * calls an adapter with a route from route(...) and a TextRequest. It compares the parsed value
 * and the exact headers and body the server recorded. Failures are compared by message text,
 * through messageOf or by catching UserError. Shared tests cover keys checked before any request,
 * adapter choice by wire format or runtime settings, and the depth limit on model JSON.
 */
#include "generation/text_adapters.h"

#include <gtest/gtest.h>

#include "fakes/cloud_test_support.h"
#include "generation/user_error.h"

namespace reelwright::generation {
namespace {

using fakes::FakeReply;
using testing::CloudFixture;

// The model id is part of the Gemini path, so only routes naming gemini-3-flash-preview reach this
// scripted endpoint.
constexpr const char* GEMINI_PATH = "/v1beta/models/gemini-3-flash-preview:generateContent";

// Returns what() of any std::exception the call throws, so table-driven tests can compare failures
// as text; the "<no failure>" sentinel lets a case expect success in the same table, as the
// Anthropic and depth tables do.
std::string messageOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "<no failure>";
}

// Sets a prompt and base64 photo data but leaves imageMimeType empty, so the expected bodies below
// show each adapter falling back to image/jpeg.
TextRequest photoRequest() {
    TextRequest request;
    request.prompt = "Read this photo.";
    request.imageBase64 = "QUJD";
    return request;
}

// Empty subclass so TEST_F can name the suite; the fake server, services, clock and route helper
// all come from CloudFixture.
class TextAdapters : public CloudFixture {};

// ---- Gemini -------------------------------------------------------------------------------

TEST_F(TextAdapters, GeminiSendsPhotoFirstSchemaAndNoSamplingControls) {
    // One scripted reply; the Gemini text reply helper puts this JSON string in the model's text
    // part.
    server.script("POST", GEMINI_PATH, {FakeReply::json(fakes::gemini::textReply(R"({"showTitle":"Lot 9"})"))});
    TextRequest request = photoRequest();
    // maxTokens and temperature are set only to show the Gemini body leaves them out: the expected
    // body below has no sampling fields at all.
    request.schema = Json{{"type", "OBJECT"}};
    request.maxTokens = 4096;
    request.temperature = 1;

    const Json reply =
        geminiGenerateJson(services, route("google", "google", "gemini-3-flash-preview", "gk-1"), request);

    EXPECT_EQ(reply, (Json{{"showTitle", "Lot 9"}}));
    const auto sent = server.requestsTo("POST", GEMINI_PATH);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
    EXPECT_EQ(sent[0].header("x-goog-api-key"), "gk-1");
    // Gemini takes the key in x-goog-api-key, so a bearer header here would mean the key went out
    // a second way.
    EXPECT_FALSE(sent[0].hasHeader("Authorization"));
    // The image part comes before the text part, and the schema rides in
    // generationConfig.responseSchema next to the JSON mime type. Comparing dump() text also fixes
    // key order, since Json keeps insertion order (the OpenRouter test checks first and last
    // keys).
    const Json expected = {
        {"contents",
         Json::array({{{"parts", Json::array({{{"inlineData", {{"mimeType", "image/jpeg"}, {"data", "QUJD"}}}},
                                              {{"text", "Read this photo."}}})}}})},
        {"generationConfig", {{"responseMimeType", "application/json"}, {"responseSchema", {{"type", "OBJECT"}}}}}};
    EXPECT_EQ(sent[0].body, expected.dump());
}

TEST_F(TextAdapters, GeminiWithoutPhotoOrSchemaSendsTextOnly) {
    server.script("POST", GEMINI_PATH, {FakeReply::json(fakes::gemini::textReply("{}"))});
    TextRequest request;
    request.prompt = "Write.";
    request.imageMimeType = "image/webp";  // no photo: the type alone sends nothing

    geminiGenerateJson(services, route("google", "google", "gemini-3-flash-preview", "gk"), request);

    // With no schema, generationConfig keeps only responseMimeType, and with no image data there
    // is a single text part even though a mime type was set.
    const Json expected = {{"contents", Json::array({{{"parts", Json::array({{{"text", "Write."}}})}}})},
                           {"generationConfig", {{"responseMimeType", "application/json"}}}};
    EXPECT_EQ(server.requestsTo("POST", GEMINI_PATH).at(0).body, expected.dump());
}

TEST_F(TextAdapters, GeminiJoinsTextPartsAndSkipsThoughts) {
    // The first part is marked thought and the third is inline image data, so only the second and
    // fourth texts count; joined in order they form {"a":1}, which shows thoughts and non-text
    // parts are skipped and a JSON value split across parts still parses.
    const Json parts = Json::array({{{"text", "I should think"}, {"thought", true}},
                                    {{"text", "{\"a\":"}},
                                    {{"inlineData", {{"mimeType", "image/png"}, {"data", "x"}}}},
                                    {{"text", "1}"}, {"thought", false}}});
    server.script("POST", GEMINI_PATH, {FakeReply::json(fakes::gemini::partsReply(parts))});

    const Json reply = geminiGenerateJson(services, route("google", "google", "gemini-3-flash-preview", "gk"),
                                          TextRequest{"p", {}, {}, {}, {}, {}});
    EXPECT_EQ(reply, (Json{{"a", 1}}));
}

TEST_F(TextAdapters, GeminiReplyFailures) {
    struct Case {
        const char* name;
        FakeReply reply;
        std::string message;
    };
    // No candidates, content with no parts and thought-only parts all count as empty, as does a
    // top-level array with no candidates field; text that is present but not JSON gets a distinct
    // message, and a non-2xx Gemini reply surfaces its whole JSON error body as the message.
    const std::vector<Case> cases = {
        {"no candidates", FakeReply::json({{"candidates", Json::array()}}), "Model returned an empty response."},
        {"no parts", FakeReply::json({{"candidates", Json::array({{{"content", Json::object()}}})}}),
         "Model returned an empty response."},
        {"only thoughts", FakeReply::json(fakes::gemini::partsReply(Json::array({{{"text", "{}"}, {"thought", true}}}))),
         "Model returned an empty response."},
        {"prose", FakeReply::json(fakes::gemini::textReply("no json here")), "Model did not return valid JSON."},
        {"reply is a list", FakeReply::json(Json::array({1, 2})), "Model returned an empty response."},
        {"error status", FakeReply::json(fakes::gemini::errorReply(400, "API key not valid.", "INVALID_ARGUMENT"), 400),
         R"({"error":{"code":400,"message":"API key not valid.","status":"INVALID_ARGUMENT"}})"},
    };
    for (const auto& c : cases) {
        // Each case scripts its own reply on the same path just before its call, and << c.name
        // labels which shape failed.
        server.script("POST", GEMINI_PATH, {c.reply});
        EXPECT_EQ(messageOf([&] {
                      geminiGenerateJson(services, route("google", "google", "gemini-3-flash-preview", "gk"),
                                         TextRequest{"p", {}, {}, {}, {}, {}});
                  }),
                  c.message)
            << c.name;
    }
}

// All three adapters share one rule for non-JSON error pages: the message names the service and
// the HTTP status, then the page text without its markup.
TEST_F(TextAdapters, ErrorPagesAreNamedByServiceAndStatusOnEveryPath) {
    const FakeReply html = FakeReply::raw(502, "<html>Bad Gateway</html>", "text/html");
    server.script("POST", GEMINI_PATH, {html});
    server.script("POST", "/v1/messages", {html});
    server.script("POST", "/v1/chat/completions", {html});
    // One prompt-only request for every adapter; each of the three scripted paths answers with the
    // 502 page.
    const TextRequest request{"p", {}, {}, {}, {}, {}};
    const std::vector<std::pair<std::string, std::function<void()>>> calls = {
        {"Gemini", [&] { geminiGenerateJson(services, route("google", "google", "gemini-3-flash-preview", "k"), request); }},
        {"Anthropic",
         [&] { anthropicMessagesJson(services, route("anthropic", "anthropic", "claude-fable-5", "k"), request); }},
        {"OpenAI", [&] { openAiChatJson(services, route("openai", "openai", "gpt-5.2", "k"), request); }},
    };
    for (const auto& [service, call] : calls) {
        try {
            call();
            // Reached only when call returned normally, which is itself a failure here.
            ADD_FAILURE() << "no failure";
        } catch (const UserError& error) {
            // "<html>Bad Gateway</html>" becomes "Bad Gateway" once the tags are stripped, after
            // the service label from the table.
            EXPECT_EQ(std::string(error.what()), service + " answered HTTP 502: Bad Gateway");
        }
    }
}

// ---- Anthropic ----------------------------------------------------------------------------

TEST_F(TextAdapters, AnthropicSendsVersionHeadersImageBlockFirstAndJsonSuffix) {
    // The model text is wrapped in a json code fence; the adapter must cut the object out of the
    // fence to return {"ok":true}.
    server.script("POST", "/v1/messages", {FakeReply::json(fakes::anthropic::textReply("```json\n{\"ok\":true}\n```"))});
    TextRequest request = photoRequest();
    request.imageMimeType = "image/png";
    request.schema = Json{{"type", "OBJECT"}};  // never sent on this path

    const Json reply = anthropicMessagesJson(services, route("anthropic", "anthropic", "claude-fable-5", "ak-1"), request);

    EXPECT_EQ(reply, (Json{{"ok", true}}));
    const auto sent = server.requestsTo("POST", "/v1/messages");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
    EXPECT_EQ(sent[0].header("x-api-key"), "ak-1");
    // Anthropic needs the version header and the browser-access header on every call, and takes
    // the key in x-api-key rather than Authorization.
    EXPECT_EQ(sent[0].header("anthropic-version"), "2023-06-01");
    EXPECT_EQ(sent[0].header("anthropic-dangerous-direct-browser-access"), "true");
    EXPECT_FALSE(sent[0].hasHeader("Authorization"));
    // With no limit or temperature in the request the body carries the defaults 4096 and 0.7; the
    // image block precedes the text block, and the prompt gains a JSON-only instruction after a
    // blank line, as this path sends no schema.
    const Json expected = {
        {"model", "claude-fable-5"},
        {"max_tokens", 4096},
        {"temperature", 0.7},
        {"messages",
         Json::array({{{"role", "user"},
                       {"content", Json::array({{{"type", "image"},
                                                 {"source", {{"type", "base64"}, {"media_type", "image/png"}, {"data", "QUJD"}}}},
                                                {{"type", "text"},
                                                 {"text", "Read this photo.\n\nRespond with JSON only. No prose, no code fences."}}})}}})}};
    EXPECT_EQ(sent[0].body, expected.dump());
}

TEST_F(TextAdapters, AnthropicTokenAndTemperatureRules) {
    struct Case {
        std::optional<std::int64_t> maxTokens;
        std::optional<double> temperature;
        Json expectedMax;
        Json expectedTemperature;
    };
    // Unset values take the defaults; a maxTokens of 0 also falls back to 4096 while a temperature
    // of 0 is sent as given, so the two fields treat zero differently. Set values such as 512 or
    // 0.25 pass through unchanged.
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, 4096, 0.7},
        {0, 0.0, 4096, 0},
        {512, 1.0, 512, 1},
        {3072, 0.25, 3072, 0.25},
    };
    // A single scripted reply answers all four calls in the loop, since the fake keeps repeating
    // the last reply it was given.
    server.script("POST", "/v1/messages", {FakeReply::json(fakes::anthropic::textReply("{}"))});
    for (const auto& c : cases) {
        TextRequest request{"p", {}, {}, {}, c.maxTokens, c.temperature};
        anthropicMessagesJson(services, route("anthropic", "anthropic", "claude-fable-5", "k"), request);
        // back() is the request just made, as each iteration adds one.
        const Json body = server.requestsTo("POST", "/v1/messages").back().json();
        EXPECT_EQ(body["max_tokens"], c.expectedMax);
        EXPECT_EQ(body["temperature"], c.expectedTemperature);
        // A whole temperature goes out as 1, not 1.0.
        if (c.temperature == 1.0) {
            // The parsed comparison above cannot tell 1 from 1.0, so the raw body text is searched
            // for the integer form.
            EXPECT_NE(server.requestsTo("POST", "/v1/messages").back().body.find("\"temperature\":1,"),
                      std::string::npos);
        }
    }
}

// When the route has a base URL, /messages is appended to it in place of the default origin, so
// this call must land on /zen/v1/messages.
TEST_F(TextAdapters, AnthropicUsesTheRoutesBaseUrlWhenItHasOne) {
    server.script("POST", "/zen/v1/messages", {FakeReply::json(fakes::anthropic::textReply("{\"n\":2}"))});
    const Json reply = anthropicMessagesJson(
        services, route("opencode-go", "anthropic", "minimax-m2.7", "oc", server.origin() + "/zen/v1"),
        TextRequest{"p", {}, {}, {}, {}, {}});
    EXPECT_EQ(reply, (Json{{"n", 2}}));
    EXPECT_EQ(server.count("POST", "/zen/v1/messages"), 1u);
}

TEST_F(TextAdapters, AnthropicReplyFailures) {
    struct Case {
        const char* name;
        FakeReply reply;
        std::string message;
    };
    // An error object with a message yields just that message; without one the generic Anthropic
    // text is used; content holding only non-text blocks counts as empty; and a readable answer is
    // returned even under HTTP 500, so the status alone never fails this path.
    const std::vector<Case> cases = {
        {"error with message", FakeReply::json(fakes::anthropic::errorReply("authentication_error", "invalid x-api-key"), 401),
         "invalid x-api-key"},
        {"error without message", FakeReply::json({{"error", {{"type", "overloaded_error"}}}}, 529),
         "Anthropic request failed."},
        {"no text block", FakeReply::json({{"content", Json::array({{{"type", "tool_use"}}})}}),
         "Model returned an empty response."},
        {"answer read whatever the status", FakeReply::json(fakes::anthropic::textReply("{\"late\":1}"), 500), "<no failure>"},
    };
    for (const auto& c : cases) {
        server.script("POST", "/v1/messages", {c.reply});
        EXPECT_EQ(messageOf([&] {
                      anthropicMessagesJson(services, route("anthropic", "anthropic", "claude-fable-5", "k"),
                                            TextRequest{"p", {}, {}, {}, {}, {}});
                  }),
                  c.message)
            << c.name;
    }
}

// ---- OpenAI-compatible chat ---------------------------------------------------------------

TEST_F(TextAdapters, ChatSendsTextThenPhotoAndNoLimitUnlessGiven) {
    // Prompt-and-photo request for the chat adapter; the scripted text reply becomes the first
    // choice's message content.
    server.script("POST", "/v1/chat/completions", {FakeReply::json(fakes::chat::textReply("{\"x\":1}"))});

    const Json reply = openAiChatJson(services, route("openai", "openai", "gpt-5.2", "sk-1"), photoRequest());

    EXPECT_EQ(reply, (Json{{"x", 1}}));
    const auto sent = server.requestsTo("POST", "/v1/chat/completions");
    ASSERT_EQ(sent.size(), 1u);
    // Chat endpoints take a bearer token, unlike the two other adapters.
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer sk-1");
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
    // Attribution headers belong only to OpenRouter routes (see
    // OpenRouterAttributionAndReasoning).
    EXPECT_FALSE(sent[0].hasHeader("HTTP-Referer"));
    EXPECT_FALSE(sent[0].hasHeader("X-Title"));
    // For chat the text part comes first and the photo follows as a data URL built from the
    // default jpeg type and the base64 data; max_tokens is absent when not requested, while
    // temperature still defaults to 0.7.
    const Json expected = {
        {"model", "gpt-5.2"},
        {"messages",
         Json::array({{{"role", "user"},
                       {"content", Json::array({{{"type", "text"}, {"text", "Read this photo."}},
                                                {{"type", "image_url"},
                                                 {"image_url", {{"url", "data:image/jpeg;base64,QUJD"}}}}})}}})},
        {"response_format", {{"type", "json_object"}}},
        {"temperature", 0.7}};
    EXPECT_EQ(sent[0].body, expected.dump());
}

TEST_F(TextAdapters, ChatCarriesLimitAndZeroTemperatureWhenGiven) {
    server.script("POST", "/v1/chat/completions", {FakeReply::json(fakes::chat::textReply("{}"))});
    openAiChatJson(services, route("openai", "openai", "gpt-5.2", "sk"), TextRequest{"p", {}, {}, {}, 1536, 0.0});
    const auto body = server.requestsTo("POST", "/v1/chat/completions").back().body;
    // Checking the raw text fixes both the values and their order: temperature 0 is kept rather
    // than replaced by the default, and max_tokens comes last when given.
    EXPECT_NE(body.find(R"("response_format":{"type":"json_object"},"temperature":0,"max_tokens":1536})"),
              std::string::npos)
        << body;
}

TEST_F(TextAdapters, OpenRouterAttributionAndReasoning) {
    // The base URL includes /api/v1, so the chat path becomes /api/v1/chat/completions.
    server.script("POST", "/api/v1/chat/completions", {FakeReply::json(fakes::chat::textReply("{}"))});
    const std::string base = server.origin() + "/api/v1";
    for (bool reasoning : {true, false}) {
        auto r = route("openrouter", "openai", "google/gemma-4-31b-it:free", "or-1", base);
        // reasoning is a flag on the route's model and decides whether the body gets a reasoning
        // object.
        r.model.reasoning = reasoning;
        openAiChatJson(services, r, TextRequest{"p", {}, {}, {}, {}, {}});
        const auto sent = server.requestsTo("POST", "/api/v1/chat/completions").back();
        // Both attribution headers are sent whatever the reasoning flag.
        EXPECT_EQ(sent.header("HTTP-Referer"), testing::APP_ORIGIN);
        EXPECT_EQ(sent.header("X-Title"), "Reelwright");
        const Json body = sent.json();
        if (reasoning) {
            EXPECT_EQ(body["reasoning"], (Json{{"enabled", true}, {"effort", "medium"}}));
            // With reasoning on, the object is appended after every other field, so model stays
            // first and reasoning last in the serialized body.
            EXPECT_EQ(body.items().begin().key(), "model");
            EXPECT_EQ((--body.end()).key(), "reasoning");
        } else {
            EXPECT_FALSE(body.contains("reasoning"));
        }
    }
}

TEST_F(TextAdapters, CustomEndpointKeyIsOptional) {
    server.script("POST", "/lab/v1/chat/completions", {FakeReply::json(fakes::chat::textReply("{}"))});
    const std::string base = server.origin() + "/lab/v1";

    // An openai-compatible route with no key still sends the request, just without an
    // Authorization header; in MissingKeyFailsBeforeAnyRequest the openrouter and opencode-go
    // routes refuse a null key instead.
    openAiChatJson(services, route("openai-compatible", "openai", "qwen:7b", std::nullopt, base), TextRequest{"p", {}, {}, {}, {}, {}});
    EXPECT_FALSE(server.requestsTo("POST", "/lab/v1/chat/completions").back().hasHeader("Authorization"));

    // Once a key is given it is sent as a bearer token like on any other chat route.
    openAiChatJson(services, route("openai-compatible", "openai", "qwen:7b", "lab-key", base), TextRequest{"p", {}, {}, {}, {}, {}});
    EXPECT_EQ(server.requestsTo("POST", "/lab/v1/chat/completions").back().header("Authorization"), "Bearer lab-key");
}

TEST_F(TextAdapters, ChatReplyShapes) {
    struct Case {
        const char* name;
        FakeReply reply;
        std::string expected;  // the parsed value as JSON text, or the failure message
    };
    // The text parts are separated by an image part; the chat adapter joins the text parts with a
    // line feed, and the joined text still parses to {"a":1}.
    const Json mixedParts = Json::array({{{"type", "text"}, {"text", "{\"a\":"}},
                                         {{"type", "image_url"}, {"image_url", {{"url", "http://x/y.png"}}}},
                                         {{"type", "text"}, {"text", "1}"}}});
    // An absent content reads as text that is not JSON, while an empty choices list or a null
    // message means no completion at all; error bodies give their message or the generic "Request
    // failed." text, and prose around an object is trimmed to the object.
    const std::vector<Case> cases = {
        {"text parts joined by a line feed", FakeReply::json(fakes::chat::partsReply(mixedParts)), R"({"a":1})"},
        {"content absent", FakeReply::json({{"choices", Json::array({{{"message", {{"role", "assistant"}}}}})}}),
         "Model did not return valid JSON."},
        {"no choices", FakeReply::json({{"choices", Json::array()}}), "Provider returned no completion."},
        {"null message", FakeReply::json({{"choices", Json::array({{{"message", nullptr}}})}}),
         "Provider returned no completion."},
        {"401 with message", FakeReply::json(fakes::chat::errorReply("Incorrect API key provided."), 401),
         "Incorrect API key provided."},
        {"error without message", FakeReply::json({{"error", {{"code", 500}}}}, 500), "Request failed."},
        {"prose around json", FakeReply::json(fakes::chat::textReply("Sure! {\"b\":2} Enjoy.")), R"({"b":2})"},
    };
    for (const auto& c : cases) {
        server.script("POST", "/v1/chat/completions", {c.reply});
        std::string got;
        try {
            // The parsed value is compared as dump() text, so successes and failure messages fit
            // one expected string.
            got = openAiChatJson(services, route("openai", "openai", "gpt-5.2", "k"), TextRequest{"p", {}, {}, {}, {}, {}}).dump();
        } catch (const UserError& error) {
            got = error.what();
        }
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

TEST_F(TextAdapters, LargeBodiesAreReadAndLargeGarbageGivesAShortMessage) {
    // A 1 MiB string inside the model's JSON must come back whole, so nothing caps the reply size
    // at this scale.
    const std::string big(1024 * 1024, 'z');
    server.script("POST", "/v1/chat/completions", {FakeReply::json(fakes::chat::textReply(Json{{"blob", big}}.dump()))});
    EXPECT_EQ(openAiChatJson(services, route("openai", "openai", "gpt-5.2", "k"), TextRequest{"p", {}, {}, {}, {}, {}})["blob"]
                  .get<std::string>()
                  .size(),
              big.size());

    // A 200 body that opens a string and never closes it cannot parse; the message must hold the
    // parser's "parse error" text yet stay under 600 characters, so the megabyte of input is not
    // echoed back.
    server.script("POST", "/v1/chat/completions", {FakeReply::raw(200, "\"" + big, "text/plain")});
    const std::string message = messageOf(
        [&] { openAiChatJson(services, route("openai", "openai", "gpt-5.2", "k"), TextRequest{"p", {}, {}, {}, {}, {}}); });
    EXPECT_NE(message.find("parse error"), std::string::npos);
    EXPECT_LT(message.size(), 600u);
}

// ---- Shared rules -------------------------------------------------------------------------

TEST_F(TextAdapters, MissingKeyFailsBeforeAnyRequest) {
    struct Case {
        generation::Route r;
        std::string message;
    };
    // A null key and an empty-string key both count as absent; the message uses the route's
    // display name (last argument) and its provider name (first argument), so openrouter and
    // opencode-go routes need their own keys even on the openai wire format.
    const std::vector<Case> cases = {
        {route("google", "google", "gemini-3-flash-preview", std::nullopt, std::nullopt, "Gemini 3 Flash"),
         "Gemini 3 Flash needs a google API key. Add it in Command Center, or switch this slot to another model."},
        {route("anthropic", "anthropic", "claude-fable-5", "", std::nullopt, "Claude Fable 5"),
         "Claude Fable 5 needs a anthropic API key. Add it in Command Center, or switch this slot to another model."},
        {route("openrouter", "openai", "x", std::nullopt, std::nullopt, "Gemma"),
         "Gemma needs a openrouter API key. Add it in Command Center, or switch this slot to another model."},
        {route("opencode-go", "openai", "mimo", std::nullopt, std::nullopt, "MiMo"),
         "MiMo needs a opencode-go API key. Add it in Command Center, or switch this slot to another model."},
    };
    for (const auto& c : cases) {
        // callTextModel with empty settings checks the key before any adapter sends anything.
        EXPECT_EQ(messageOf([&] { callTextModel(services, Json::object(), c.r, TextRequest{"p", {}, {}, {}, {}, {}}); }),
                  c.message);
    }
    // No case reaches the server: the key check runs before any request is built.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(TextAdapters, CallTextModelPicksTheAdapterByWireFormat) {
    server.script("POST", GEMINI_PATH, {FakeReply::json(fakes::gemini::textReply("{\"via\":\"gemini\"}"))});
    server.script("POST", "/v1/messages", {FakeReply::json(fakes::anthropic::textReply("{\"via\":\"anthropic\"}"))});
    server.script("POST", "/v1/chat/completions", {FakeReply::json(fakes::chat::textReply("{\"via\":\"chat\"}"))});
    const TextRequest request{"p", {}, {}, {}, {}, {}};
    // The second route argument picks the adapter: google goes to Gemini, anthropic to messages,
    // openai to chat.
    EXPECT_EQ(callTextModel(services, {}, route("google", "google", "gemini-3-flash-preview", "k"), request)["via"], "gemini");
    EXPECT_EQ(callTextModel(services, {}, route("anthropic", "anthropic", "claude-fable-5", "k"), request)["via"], "anthropic");
    EXPECT_EQ(callTextModel(services, {}, route("openai", "openai", "gpt-5.2", "k"), request)["via"], "chat");
    // Any other wire format, here native, also falls through to the chat adapter.
    EXPECT_EQ(callTextModel(services, {}, route("runway", "native", "gen4_turbo", "k"), request)["via"], "chat");
}

TEST_F(TextAdapters, RuntimeRoutesUseRuntimeChatWhateverTheWireFormat) {
    server.script("POST", "/v1/chat/completions", {FakeReply::json(fakes::chat::textReply("{\"via\":\"runtime\"}"))});
    // An enabled quorvel block with a base URL and key sends runtime routes to that server's chat
    // endpoint.
    const Json settings = {{"quorvel", {{"enabled", true}, {"baseUrl", server.origin() + "/v1"}, {"apiKey", "rt-key"}}}};
    // The route names the google wire format and has no key, yet the call goes to the runtime chat
    // path using the settings key, so runtime routing wins over the wire format.
    auto r = route("quorvel", "google", "quorvel/text", std::nullopt);
    r.quorvelMode = "quorvel/text";

    TextRequest request = photoRequest();
    EXPECT_EQ(callTextModel(services, settings, r, request)["via"], "runtime");
    request.maxTokens = 768;
    request.temperature = 1;
    callTextModel(services, settings, r, request);

    const auto sent = server.requestsTo("POST", "/v1/chat/completions");
    ASSERT_EQ(sent.size(), 2u);
    // The mode header carries the part after "quorvel/", so quorvelMode "quorvel/text" becomes
    // "text".
    EXPECT_EQ(sent[0].header("quorvel-mode"), "text");
    EXPECT_EQ(sent[0].header("quorvel-accept"), "image,video");
    const Json first = sent[0].json();
    EXPECT_EQ(first["model"], "quorvel/text");
    // The runtime path has its own defaults, 2048 tokens and 0.7, unlike Anthropic's 4096; the
    // second call shows the set values 768 and 1 replace them.
    EXPECT_EQ(first["max_tokens"], 2048);
    EXPECT_EQ(first["temperature"], 0.7);
    EXPECT_EQ(first["response_format"], (Json{{"type", "json_object"}}));
    // The runtime messages reuse chatContentParts, so the content matches the chat adapter's
    // text-then-photo layout.
    EXPECT_EQ(first["messages"], (Json::array({{{"role", "user"}, {"content", chatContentParts(photoRequest())}}})));
    EXPECT_EQ(first["messages"][0]["content"][1]["image_url"]["url"], "data:image/jpeg;base64,QUJD");
    const Json second = sent[1].json();
    EXPECT_EQ(second["max_tokens"], 768);
    EXPECT_EQ(second["temperature"], 1);
}

// Every provider's reply and the runtime's: the JSON cut out of prose is read within the same limits.
TEST_F(TextAdapters, DeepJsonInAReplyIsRefusedOnEveryPathAndAHundredLevelsAreRead) {
    // Same runtime setup as above, added as a fourth path so the depth rule is checked through
    // callTextModel on every kind of route.
    const Json settings = {{"quorvel", {{"enabled", true}, {"baseUrl", server.origin() + "/v1"}, {"apiKey", "rt-key"}}}};
    auto runtimeRoute = route("quorvel", "google", "quorvel/text", std::nullopt);
    runtimeRoute.quorvelMode = "quorvel/text";
    struct Path {
        const char* name;
        Route route;
        std::string path;
        std::function<Json(const std::string&)> reply;
    };
    const Path paths[] = {
        {"gemini", route("google", "google", "gemini-3-flash-preview", "gk"), GEMINI_PATH, fakes::gemini::textReply},
        {"anthropic", route("anthropic", "anthropic", "claude-fable-5", "ak"), "/v1/messages", fakes::anthropic::textReply},
        {"chat", route("openai", "openai", "gpt-5.2", "sk"), "/v1/chat/completions", fakes::chat::textReply},
        {"runtime", runtimeRoute, "/v1/chat/completions", fakes::chat::textReply},
    };
    // Repeats piece n times to build deep nesting as plain text.
    const auto levels = [](int n, const std::string& piece) {
        std::string text;
        for (int i = 0; i < n; ++i) text += piece;
        return text;
    };
    const std::string deep = "The model's answer is nested more than 128 levels deep.";
    struct Case {
        std::string text;
        std::string message;  // "" when read
    };
    // The first three texts nest 100000 levels (an object chain after a stray quote, alternating
    // objects and arrays, and a fenced array) and each must be refused with the depth message; the
    // last nests 99 wrappers around {}, 100 objects in all, and must be read.
    const Case cases[] = {
        {"Sure! \"" + levels(100000, "{\"a\":") + "1" + levels(100000, "}"), deep},
        {"Sure! " + levels(100000, "{\"a\":[") + "1" + levels(100000, "]}") + " Enjoy.", deep},
        {"```json\n" + levels(100000, "[") + "\n```", deep},
        {"Here it is: " + levels(99, "{\"a\":") + "{}" + levels(99, "}") + " Enjoy.", ""},
    };
    for (const auto& p : paths) {
        for (const auto& c : cases) {
            server.script("POST", p.path, {FakeReply::json(p.reply(c.text))});
            const std::string got = messageOf([&] {
                // Goes through callTextModel with the runtime settings, so the runtime route
                // resolves while the other three routes take their own adapters.
                const Json value = callTextModel(services, settings, p.route, TextRequest{"p", {}, {}, {}, {}, {}});
                const Json* inner = &value;
                int depth = 0;
                // Walks key "a" counting objects: in the readable case the 99 wrappers plus the
                // innermost {} give depth 100, where find fails and the walk stops.
                while (inner->is_object()) {
                    ++depth;
                    const auto next = inner->find("a");
                    if (next == inner->end()) break;
                    inner = &*next;
                }
                // Any depth other than 100 becomes a runtime_error, so a shortened read shows up
                // as a message mismatch instead of passing.
                if (depth != 100) throw std::runtime_error("read " + std::to_string(depth) + " levels");
            });
            // The first 20 characters of the text identify the case in the failure output.
            EXPECT_EQ(got, c.message.empty() ? "<no failure>" : c.message) << p.name << " " << c.text.substr(0, 20);
        }
    }
}

TEST_F(TextAdapters, NoAnswerPassesTheTransportErrorOn) {
    // deadOrigin gives an origin with nothing listening, so the connection is refused.
    const std::string dead = deadOrigin();
    try {
        // A connection failure is not turned into a UserError: the platform TransportError reaches
        // the caller with its Refused kind intact.
        openAiChatJson(services, route("openai", "openai", "gpt-5.2", "k", dead + "/v1"), TextRequest{"p", {}, {}, {}, {}, {}});
        FAIL() << "no failure";
    } catch (const platform::TransportError& error) {
        EXPECT_EQ(error.kind(), platform::TransportError::Kind::Refused);
    }
}

TEST_F(TextAdapters, SlowAnswersAreWaitedFor) {
    FakeReply slow = FakeReply::json(fakes::chat::textReply("{\"slow\":true}"));
    // The reply arrives after 300 ms and must still be returned rather than failing the call.
    slow.delayMs = 300;
    server.script("POST", "/v1/chat/completions", {slow});
    EXPECT_EQ(openAiChatJson(services, route("openai", "openai", "gpt-5.2", "k"), TextRequest{"p", {}, {}, {}, {}, {}})["slow"], true);
}

}  // namespace
}  // namespace reelwright::generation
