/*
 * Tests listEndpointModels, which asks an endpoint's /v1/models and returns {"models": [...]} in
 * the endpoint's own order, adding an "error" text when the endpoint cannot be read. A scripted
 * FakeServer plays the endpoint. Each test scripts its GET reply, calls list() through a real curl
 * client, and checks both the result and the requests the server recorded. Malformed input throws
 * BadRequest before any request goes out. The last test reaches the same function through the
 * studio API, behind its bearer token.
 */
#include "shell/api_endpoint_models.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include "fakes/cloud_fakes.h"
#include "platform/http_client.h"
#include "shell/api_server.h"
#include "shell/fake_backend.h"
#include "shell/studio_backend.h"

namespace reelwright::shell {
namespace {

using fakes::FakeReply;

// The path every listing request must hit, and the path the fake server is scripted on.
constexpr const char* MODELS = "/v1/models";

class EndpointModels : public ::testing::Test {
protected:
    // Uses the fixture's curl client; limitMs defaults to the shared endpoint time limit.
    Json list(const Json& body, std::int64_t limitMs = ENDPOINT_TEST_LIMIT_MS) {
        return listEndpointModels(*http, body, limitMs);
    }
    // The origin plus /v1, so the listing request lands on /v1/models.
    std::string base() const { return server.origin() + "/v1"; }

    fakes::FakeServer server;
    std::shared_ptr<platform::HttpClient> http = platform::makeCurlHttpClient();
};

// Five known reply shapes: an object whose data holds objects, a bare list of ids, a bare list of
// objects, data holding plain ids, and an empty data list. The ids keep the endpoint's order, so
// "zeta", "alpha", "mid" is not sorted. In the odd-entries case only the first "a" and the final
// "b" survive.
TEST_F(EndpointModels, EveryKnownAnswerShapeGivesTheIdsInTheEndpointsOrder) {
    struct Case {
        const char* name;
        FakeReply reply;
        Json models;
    };
    const std::vector<Case> cases = {
        {"OpenAI style",
         FakeReply::json({{"object", "list"},
                          {"data", {{{"id", "qwen:7b"}, {"object", "model"}}, {{"id", "llama3"}, {"owned_by", "me"}}}}}),
         {"qwen:7b", "llama3"}},
        {"a bare list of ids", FakeReply::json({"zeta", "alpha", "mid"}), {"zeta", "alpha", "mid"}},
        {"a bare list of objects", FakeReply::json({{{"id", "b"}}, {{"id", "a"}, {"name", "A"}}}), {"b", "a"}},
        {"ids inside data", FakeReply::json({{"data", {"x", "y"}}}), {"x", "y"}},
        {"an empty listing", FakeReply::json({{"data", Json::array()}}), Json::array()},
        // Repeats, entries without a usable id and ids that would garble a picker are left out.
        {"odd entries",
         FakeReply::json({{"data",
                           {{{"id", "a"}}, {{"id", "a"}}, {{"name", "no id"}}, {{"id", 5}}, {{"id", ""}}, nullptr,
                            {{"id", "line\nbreak"}}, {{"id", std::string(300, 'x')}}, {{"id", "b"}}}}}),
         {"a", "b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The GET reply is scripted again before each case's call.
        server.script("GET", MODELS, {c.reply});
        EXPECT_EQ(list({{"baseUrl", base()}}), (Json{{"models", c.models}}));
    }
}

// 1500 entries are cut to MAX_LISTED_MODELS. Because the first and last kept ids are m0 and m999,
// the cut keeps the leading entries in order and the limit is 1000.
TEST_F(EndpointModels, LongListingsAreCut) {
    Json data = Json::array();
    for (int i = 0; i < 1500; ++i) data.push_back({{"id", "m" + std::to_string(i)}});
    server.script("GET", MODELS, {FakeReply::json({{"data", data}})});
    const Json models = list({{"baseUrl", base()}})["models"];
    ASSERT_EQ(models.size(), MAX_LISTED_MODELS);
    EXPECT_EQ(models.front(), "m0");
    EXPECT_EQ(models.back(), "m999");
}

// The reply is scripted once, before the loop, and all four calls must still get ["m"]. One or two
// trailing slashes are dropped, so the path is exactly /v1/models. An empty or null key sends no
// Authorization header, and "sk-lab" is sent as "Bearer sk-lab".
TEST_F(EndpointModels, BearerKeyOnlyWhenOneIsGivenAndTrailingSlashesDropped) {
    server.script("GET", MODELS, {FakeReply::json({{"data", {{{"id", "m"}}}}})});
    struct Case {
        Json body;
        std::string auth;
    };
    for (const Case& c : std::vector<Case>{{{{"baseUrl", base() + "//"}}, ""},
                                           {{{"baseUrl", base()}, {"apiKey", ""}}, ""},
                                           {{{"baseUrl", base()}, {"apiKey", nullptr}}, ""},
                                           {{{"baseUrl", base() + "/"}, {"apiKey", "sk-lab"}}, "Bearer sk-lab"}}) {
        SCOPED_TRACE(c.body.dump());
        // Counting before and after shows that each call sends exactly one request.
        const std::size_t before = server.requests().size();
        EXPECT_EQ(list(c.body), (Json{{"models", {"m"}}}));
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), before + 1);
        EXPECT_EQ(requests.back().method, "GET");
        EXPECT_EQ(requests.back().path, MODELS);
        EXPECT_EQ(requests.back().hasHeader("Authorization"), !c.auth.empty());
        EXPECT_EQ(requests.back().header("Authorization"), c.auth);
    }
}

// Any non-success status gives "Endpoint answered N." with no models, even when a 500 reply
// carries usable data. Bodies that are not JSON, or not one of the known shapes, give
// MODELS_UNKNOWN_FORM; so does a body nested 5000 brackets deep.
TEST_F(EndpointModels, DeadOrMalformedEndpointsAnswerAnEmptyListAndWhy) {
    struct Case {
        const char* name;
        FakeReply reply;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"refused key", FakeReply::json({{"error", "bad key"}}, 401), "Endpoint answered 401."},
        {"server error", FakeReply::json({{"data", {{{"id", "m"}}}}}, 500), "Endpoint answered 500."},
        {"not JSON", FakeReply::raw(200, "<html>welcome</html>", "text/html"), MODELS_UNKNOWN_FORM},
        {"an object without data", FakeReply::json({{"models", {"m"}}}), MODELS_UNKNOWN_FORM},
        {"data that is no list", FakeReply::json({{"data", "m"}}), MODELS_UNKNOWN_FORM},
        {"a lone text", FakeReply::json("m"), MODELS_UNKNOWN_FORM},
        {"nested without end", FakeReply::raw(200, std::string(5000, '[') + std::string(5000, ']'), "application/json"),
         MODELS_UNKNOWN_FORM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.script("GET", MODELS, {c.reply});
        EXPECT_EQ(list({{"baseUrl", base()}, {"apiKey", "k"}}), (Json{{"models", Json::array()}, {"error", c.error}}));
    }

    // The server lives only inside the braces, so the saved origin has nothing listening by the
    // time it is used.
    std::string dead;
    {
        fakes::FakeServer gone;
        dead = gone.origin();
    }
    EXPECT_EQ(list({{"baseUrl", dead + "/v1"}}), (Json{{"models", Json::array()}, {"error", MODELS_NO_ANSWER}}));

    // An endpoint slower than the time limit counts as no answer.
    FakeReply slow = FakeReply::json({{"data", {{{"id", "late"}}}}});
    // A 3000 ms delay against a 300 ms limit, so this call has to give up and report
    // MODELS_NO_ANSWER.
    slow.delayMs = 3000;
    server.script("GET", MODELS, {slow});
    EXPECT_EQ(list({{"baseUrl", base()}}, 300), (Json{{"models", Json::array()}, {"error", MODELS_NO_ANSWER}}));
}

// Each of these throws BadRequest: a scheme other than http, no scheme at all, a space in the
// path, a missing or non-text baseUrl, or a key containing CR LF. The empty request log shows all
// checks run before any network call.
TEST_F(EndpointModels, RefusesAddressesThatAreNotWebAndMalformedBodies) {
    for (const std::string& url : {std::string("ftp://127.0.0.1/v1"), std::string("localhost:11434/v1"),
                                   std::string("file:///etc/passwd"), std::string("http://127.0.0.1/v 1")}) {
        EXPECT_THROW(list({{"baseUrl", url}}), BadRequest) << url;
    }
    EXPECT_THROW(list(Json::object()), BadRequest);
    EXPECT_THROW(list({{"baseUrl", 5}}), BadRequest);
    EXPECT_THROW(list({{"baseUrl", base()}, {"apiKey", "a\r\nX-Evil: 1"}}), BadRequest);
    EXPECT_TRUE(server.requests().empty());
}

// Without the studio token the route answers 401 and the endpoint is never contacted. With the
// token it returns the list and forwards the key as "Bearer sk-lab". A refused URL and a body that
// is not JSON both answer 400. The studio backend records no operation or query.
TEST_F(EndpointModels, ServedOnTheStudioApiBehindTheToken) {
    testing::FakeBackend backend;
    // Port 0 lets the API server take a free port, which api.port() reads back.
    ApiServer api(backend, {.port = 0, .token = "secret-token", .resources = {}, .eventKeepAliveMs = 15000});
    api.start();
    server.script("GET", MODELS, {FakeReply::json({{"data", {{{"id", "qwen:7b"}}, {{"id", "llama3"}}}}})});
    httplib::Client client("127.0.0.1", api.port());
    const httplib::Headers headers = {{"Authorization", "Bearer secret-token"}};
    const std::string body = Json{{"baseUrl", base()}, {"apiKey", "sk-lab"}}.dump();

    auto refused = client.Post("/api/endpoints/models", body, "application/json");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401);
    EXPECT_TRUE(server.requests().empty());

    auto answered = client.Post("/api/endpoints/models", headers, body, "application/json");
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->status, 200);
    EXPECT_EQ(Json::parse(answered->body), (Json{{"models", {"qwen:7b", "llama3"}}}));
    EXPECT_EQ(server.requests().at(0).header("Authorization"), "Bearer sk-lab");

    auto badUrl = client.Post("/api/endpoints/models", headers, Json{{"baseUrl", "ftp://127.0.0.1/v1"}}.dump(),
                              "application/json");
    ASSERT_TRUE(badUrl);
    EXPECT_EQ(badUrl->status, 400);
    EXPECT_TRUE(Json::parse(badUrl->body).contains("error"));
    auto notJson = client.Post("/api/endpoints/models", headers, "{", "application/json");
    ASSERT_TRUE(notJson);
    EXPECT_EQ(notJson->status, 400);

    EXPECT_TRUE(backend.operations().empty());
    EXPECT_TRUE(backend.queries().empty());
    api.stop();
}

}  // namespace
}  // namespace reelwright::shell
