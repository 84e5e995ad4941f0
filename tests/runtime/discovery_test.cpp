/*
 * Tests how a runtime is found and described over HTTP. probeRuntimeHealth walks a fixed list of
 * health routes, then always fetches the model listing and combines the two into "online",
 * "unauthorized" or "offline". autoDetectRuntime probes the given address and then a list of
 * candidate addresses. listRuntimeModes turns runtime rows from the model listing into catalog
 * entries, with roles taken from rolesForClass. listRuntimeClasses and findRuntimeClass read the
 * class listing. FakeServer serves real sockets, and ScriptedHttp records the requests the code
 * sends.
 */
#include <gtest/gtest.h>

#include "fakes/cloud_fakes.h"
#include "runtime/discovery.h"
#include "runtime/runtime_harness.h"
#include "runtime/scripted_http.h"

namespace reelwright::runtime {
namespace {

using fakes::FakeReply;
using fakes::FakeServer;
using testing::Harness;

// Builds an OpenAI-style model listing body with one row for each id.
Json modelsWith(const std::vector<std::string>& ids) {
    Json data = Json::array();
    for (const auto& id : ids) data.push_back({{"id", id}, {"object", "model"}});
    return {{"object", "list"}, {"data", data}};
}

TEST(HealthProbe, ResultsFollowHealthRoutesAndTheModelListing) {
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, FakeReply>> routes;  // GET path -> reply; others 404
        std::string expected;
    };
    // A 401 or 403 from any route gives "unauthorized" even when another route is healthy.
    // Otherwise, a 2xx health route, or a listing row whose id has the exact, case-sensitive
    // "quorvel/" prefix, gives "online". An unreadable listing does not override a healthy route.
    const Case cases[] = {
        {"health 404 everywhere, models list a runtime row",
         {{"/v1/models", FakeReply::json(modelsWith({"gpt-x", "quorvel/text"}))}},
         "online"},
        {"models 401 beats a healthy /healthz",
         {{"/healthz", FakeReply::json({{"ok", true}})}, {"/v1/models", FakeReply::json({}, 401)}},
         "unauthorized"},
        {"healthy, models list no runtime row",
         {{"/healthz", FakeReply::json({{"ok", true}})}, {"/v1/models", FakeReply::json(modelsWith({"llama3"}))}},
         "online"},
        {"a row merely starting with quorvel is not a runtime row",
         {{"/v1/models", FakeReply::json(modelsWith({"quorvelx", "Quorvel/text"}))}},
         "offline"},
        {"a key is needed on /health, models fail",
         {{"/health", FakeReply::json({}, 403)}, {"/v1/models", FakeReply::json({}, 500)}},
         "unauthorized"},
        {"models unreadable, /ready up", {{"/ready", FakeReply::json({})}, {"/v1/models", FakeReply::raw(200, "{", "application/json")}},
         "online"},
        {"nothing answers 2xx", {}, "offline"},
    };
    for (const auto& c : cases) {
        FakeServer server;
        for (const auto& [path, reply] : c.routes) server.script("GET", path, {reply});
        Harness h;
        // Each case gets a new server and harness, so no recorded requests carry over between
        // cases.
        EXPECT_EQ(probeRuntimeHealth(h.ctx, server.origin() + "/v1", 2500, std::string("k-123")), c.expected)
            << c.name;
    }
}

TEST(HealthProbe, SendsTheKeyOnlyToRuntimeRoutesAndStopsAtTheFirstHealthyRoute) {
    FakeServer server;
    server.script("GET", "/health", {FakeReply::json({{"status", "ok"}})});
    Harness h;
    // The key is trimmed and any "Bearer" prefix is removed before it is sent again as "Bearer
    // k-123". After /health answers, /ready and /v1/healthz are skipped, but /v1/models is still
    // fetched, which makes three requests.
    EXPECT_EQ(probeRuntimeHealth(h.ctx, server.origin() + "/v1", 2500, std::string("  Bearer  k-123 ")), "online");
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].path, "/healthz");
    EXPECT_EQ(seen[1].path, "/health");
    EXPECT_EQ(seen[2].path, "/v1/models");
    EXPECT_FALSE(seen[0].hasHeader("Authorization"));
    EXPECT_FALSE(seen[1].hasHeader("Authorization"));
    EXPECT_EQ(seen[2].header("Authorization"), "Bearer k-123");
}

TEST(HealthProbe, WalksAllFourRoutesWithTheLimitAndFallsBackToThePlaceholderKey) {
    testing::ScriptedHttp http([](const platform::HttpRequest&) { return platform::HttpResponse{404, {}, ""}; });
    Harness h;
    RuntimeContext ctx{http, h.clock, h.store, RuntimeMirrors{h.store}, h.jobs};
    EXPECT_EQ(probeRuntimeHealth(ctx, "box:9000/v1/chat/completions", 1234), "offline");
    auto seen = http.seen();
    ASSERT_EQ(seen.size(), 5u);
    const char* urls[] = {"http://box:9000/healthz", "http://box:9000/health", "http://box:9000/ready",
                          "http://box:9000/v1/healthz", "http://box:9000/v1/models"};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(seen[i].url, urls[i]);
        EXPECT_EQ(seen[i].method, "GET");
        EXPECT_EQ(seen[i].timeoutMs, 1234);
    }
    // The root health routes are sent without headers. The routes under /v1 carry the placeholder
    // key, because no key was given.
    EXPECT_TRUE(seen[0].headers.empty());
    ASSERT_EQ(seen[3].headers.size(), 1u);
    EXPECT_EQ(seen[3].headers[0], (std::pair<std::string, std::string>{"Authorization", "Bearer dv-basic"}));
    EXPECT_EQ(seen[4].headers[0].second, "Bearer dv-basic");
}

TEST(HealthProbe, AnAddressWhereNothingListensIsOffline) {
    Harness h;
    // A port with no listener makes the transport fail, and the probe reports that as "offline",
    // not as an exception.
    EXPECT_EQ(probeRuntimeHealth(h.ctx, "http://127.0.0.1:" + std::to_string(testing::closedPort()) + "/v1"),
              "offline");
}

TEST(AutoDetect, TriesTheGivenAddressThenEachCandidateOnceInOrder) {
    testing::ScriptedHttp http(testing::refused);
    Harness h;
    RuntimeContext ctx{http, h.clock, h.store, RuntimeMirrors{h.store}, h.jobs};
    // The trailing slash is normalized away, so the given address matches the first candidate and
    // is not probed twice.
    EXPECT_EQ(autoDetectRuntime(ctx, std::string("http://127.0.0.1:8088/v1/"), std::string("k")), std::nullopt);

    std::vector<std::string> bases;
    for (const auto& request : http.seen()) {
        EXPECT_EQ(request.timeoutMs, AUTO_DETECT_LIMIT_MS);
        // The 7 removed characters are "/models", which leaves each probed base. Every probe ends
        // with the listing, so this yields one base per address in probe order.
        if (request.url.ends_with("/models")) bases.push_back(request.url.substr(0, request.url.size() - 7));
    }
    std::vector<std::string> expected(RUNTIME_CANDIDATE_URLS.begin(), RUNTIME_CANDIDATE_URLS.end());
    EXPECT_EQ(bases, expected);  // the given address equals the first candidate: probed once
    // Seven addresses with five refused requests each make 35 requests, which shows every address
    // was probed once.
    EXPECT_EQ(http.seen().size(), 7u * 5u);
}

TEST(AutoDetect, AnswersWithTheFirstAddressThatIsOnlineOrUnauthorized) {
    testing::ScriptedHttp http([](const platform::HttpRequest& request) {
        if (request.url == "http://localhost:8787/v1/models") return platform::HttpResponse{401, {}, ""};
        if (request.url.starts_with("http://127.0.0.1:8787")) return platform::HttpResponse{200, {}, "{}"};
        throw platform::TransportError(platform::TransportError::Kind::Refused, "refused");
    });
    Harness h;
    RuntimeContext ctx{http, h.clock, h.store, RuntimeMirrors{h.store}, h.jobs};
    EXPECT_EQ(autoDetectRuntime(ctx, std::string("elsewhere:1"), std::nullopt), "http://localhost:8787/v1");
    EXPECT_EQ(http.seen().front().url, "http://elsewhere:1/healthz");
    EXPECT_EQ(http.seen().back().url, "http://localhost:8787/v1/models");
}

TEST(RolesForClass, MapsClassesAndDropsWhatAClusterCannotServe) {
    using R = Role;
    struct Case {
        std::string cls;
        std::string disposition;
        std::vector<Role> roles;
    };
    // "detect" gives all four roles. The cluster disposition removes ANALYZE, so perception on a
    // cluster gives no roles. Classes the catalog has no role for give an empty list.
    const Case cases[] = {
        {"detect", "auto", {R::ANALYZE, R::WRITE, R::IMAGE, R::VIDEO}},
        {"detect", "cluster", {R::WRITE, R::IMAGE, R::VIDEO}},
        {"text", "auto", {R::WRITE}},   {"code", "fast", {R::WRITE}},  {"judge", "auto", {R::WRITE}},
        {"vision", "auto", {R::ANALYZE, R::WRITE}},
        {"vision", "cluster", {R::WRITE}},
        {"perception", "auto", {R::ANALYZE}},
        {"perception", "cluster", {}},
        {"image", "cluster", {R::IMAGE}}, {"video", "auto", {R::VIDEO}},
        {"speech", "auto", {}},  {"transcribe", "auto", {}}, {"music", "auto", {}}, {"embed", "auto", {}},
        {"holography", "auto", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(rolesForClass(c.cls, c.disposition), c.roles) << c.cls << "." << c.disposition;
}

TEST(ModeListing, BuildsCatalogEntriesFromRuntimeRows) {
    FakeServer server;
    Json rows = Json::array({
        {{"id", "gpt-4o"}},
        {{"id", 17}},
        {{"id", "quorvel/vision.cluster"}, {"context_window", 32768}},
        {{"id", "quorvel"},
         {"contextWindow", 4096},
         {"quorvel",
          {{"name", "Box Default"},
           {"class", "image"},
           {"disposition", "deep"},
           {"description", "Paints."},
           {"accepts", {"text"}},
           {"produces", "image"},
           {"endpoints", {"chat", "images"}},
           {"availability", "admittable"},
           {"why", "loads on demand"},
           {"chat_carrier", false},
           {"routes", Json::array({{{"path", "/v1/images/generations"}}})}}}},
        {{"id", "quorvel/mystery"}, {"quorvel", {{"chat_carrier", "yes"}, {"routes", "none"}}}},
    });
    server.script("GET", "/v1/models", {FakeReply::json({{"data", rows}})});
    Harness h;
    // The origin is given without "/v1", yet the listing is still fetched from /v1/models.
    auto modes = listRuntimeModes(h.ctx, server.origin(), std::string("k-1"));
    EXPECT_EQ(server.requests().at(0).header("Authorization"), "Bearer k-1");
    // Three entries remain: "gpt-4o" is not a runtime id and the numeric id is not a string, so
    // both are dropped. The bare id "quorvel" is kept.
    ASSERT_EQ(modes.size(), 3u);

    const ModelInfo& vision = modes[0];
    EXPECT_EQ(vision.id, "quorvel/vision.cluster");
    EXPECT_EQ(vision.name, "quorvel/vision.cluster");
    EXPECT_EQ(vision.provider, "quorvel");
    EXPECT_EQ(vision.roles, std::vector<Role>{Role::WRITE});
    EXPECT_EQ(vision.capabilities, (std::vector<std::string>{"text", "json"}));
    // The snake_case "context_window" is read here, and the camelCase "contextWindow" on the next
    // row.
    EXPECT_EQ(vision.contextWindow, 32768);
    EXPECT_EQ(vision.badge, "Runtime Mode");
    ASSERT_TRUE(vision.quorvel);
    EXPECT_EQ(vision.quorvel->cls, "vision");
    EXPECT_EQ(vision.quorvel->disposition, "cluster");
    // A row with no metadata gets availability "ready", no why, no chat carrier flag and null
    // routes.
    EXPECT_EQ(vision.quorvel->availability, "ready");
    EXPECT_EQ(vision.quorvel->why, std::nullopt);
    EXPECT_EQ(vision.quorvel->chatCarrier, std::nullopt);
    EXPECT_TRUE(vision.quorvel->routes.is_null());
    EXPECT_TRUE(vision.quorvel->discovered);

    const ModelInfo& box = modes[1];
    EXPECT_EQ(box.name, "Box Default");
    EXPECT_EQ(box.contextWindow, 4096);
    EXPECT_EQ(box.description, "Paints.");
    // Class and disposition come from the row's metadata ("image", "deep") rather than from the
    // bare id, so the roles follow the image class.
    EXPECT_EQ(box.roles, std::vector<Role>{Role::IMAGE});
    EXPECT_EQ(box.quorvel->cls, "image");
    EXPECT_EQ(box.quorvel->disposition, "deep");
    EXPECT_EQ(box.quorvel->accepts, std::vector<std::string>{"text"});
    EXPECT_EQ(box.quorvel->produces, "image");
    EXPECT_EQ(box.quorvel->endpoints, (std::vector<std::string>{"chat", "images"}));
    EXPECT_EQ(box.quorvel->availability, "admittable");
    EXPECT_EQ(box.quorvel->why, "loads on demand");
    EXPECT_EQ(box.quorvel->chatCarrier, false);
    EXPECT_EQ(box.quorvel->routes.size(), 1u);

    const ModelInfo& mystery = modes[2];
    // With no context window given, the entry gets a default of 1048576.
    EXPECT_EQ(mystery.contextWindow, 1048576);
    EXPECT_EQ(mystery.quorvel->cls, "detect");  // "mystery" is no class: parseModeId falls back
    EXPECT_EQ(mystery.quorvel->disposition, "auto");
    EXPECT_EQ(mystery.roles.size(), 4u);
    // A chat_carrier that is not a boolean and routes that are not an array are both ignored, not
    // copied.
    EXPECT_EQ(mystery.quorvel->chatCarrier, std::nullopt);
    EXPECT_TRUE(mystery.quorvel->routes.is_null());
}

TEST(ModeListing, FailuresGiveAnEmptyList) {
    // An error status (even with a valid body), a non-JSON body and a "data" field that is not an
    // array each give an empty list.
    const FakeReply replies[] = {FakeReply::json({{"data", {{{"id", "quorvel/text"}}}}}, 500),
                                 FakeReply::raw(200, "<html>", "text/html"), FakeReply::json({{"data", "none"}})};
    for (const auto& reply : replies) {
        FakeServer server;
        server.script("GET", "/v1/models", {reply});
        Harness h;
        EXPECT_TRUE(listRuntimeModes(h.ctx, server.origin() + "/v1", std::nullopt).empty()) << reply.body;
    }
    Harness h;
    EXPECT_TRUE(listRuntimeModes(h.ctx, "http://127.0.0.1:" + std::to_string(testing::closedPort()), std::nullopt).empty());
}

TEST(ClassListing, ReadsListsAndObjectsUnderEveryKey) {
    // Three accepted body shapes: a top-level array; a "classes" object keyed by class name; and a
    // "data" array. The name is read from class, id or name; availability from availability or
    // state; why from why or reason. An entry with no name is skipped, so two classes remain.
    const Json bodies[] = {
        Json::array({{{"class", "image"}, {"availability", "ready"}, {"chat_carrier", true}},
                     {{"id", "video"}, {"state", "cloud"}, {"reason", "remote"}, {"routes", {{{"path", "/v1/videos"}}}}},
                     {{"availability", "ready"}}}),
        Json{{"classes", {{"image", {{"availability", "ready"}, {"chat_carrier", true}}},
                          {"video", {{"state", "cloud"}, {"why", "remote"}, {"routes", {{{"path", "/v1/videos"}}}}}}}}},
        Json{{"data", Json::array({{{"name", "image"}, {"availability", "ready"}, {"chat_carrier", true}},
                                   {{"class", "video"}, {"state", "cloud"}, {"why", "remote"},
                                    {"routes", {{{"path", "/v1/videos"}}}}}})}},
    };
    for (const auto& body : bodies) {
        FakeServer server;
        server.script("GET", "/v1/quorvel/classes", {FakeReply::json(body)});
        Harness h;
        auto classes = listRuntimeClasses(h.ctx, server.origin() + "/v1", std::string("k"));
        ASSERT_EQ(classes.size(), 2u) << body.dump();
        EXPECT_EQ(classes[0].cls, "image");
        EXPECT_EQ(classes[0].availability, "ready");
        EXPECT_EQ(classes[0].chatCarrier, true);
        EXPECT_FALSE(classes[0].routes);
        EXPECT_EQ(classes[1].cls, "video");
        EXPECT_EQ(classes[1].availability, "cloud");
        EXPECT_EQ(classes[1].why, "remote");
        ASSERT_TRUE(classes[1].routes);
        EXPECT_EQ((*classes[1].routes)[0]["path"], "/v1/videos");
    }
}

TEST(ClassListing, FindRuntimeClassUsesTheSettingsAddressAndKey) {
    FakeServer server;
    server.script("GET", "/v1/quorvel/classes",
                  {FakeReply::json(Json::array({{{"class", "text"}},
                                                {{"class", "image"}, {"chat_carrier", false}},
                                                {{"class", "image"}, {"chat_carrier", true}}}))});
    Harness h;
    // settingsAt supplies the address and key, and findRuntimeClass reads both from the settings
    // instead of taking them as arguments.
    Json settings = testing::settingsAt(server.origin(), "rk-settings-key");
    auto image = findRuntimeClass(h.ctx, settings, "image");
    ASSERT_TRUE(image);
    // Two entries are named "image" and the first one is returned, so chatCarrier is false.
    EXPECT_EQ(image->chatCarrier, false);
    // A class that is not in the listing gives nullopt.
    EXPECT_FALSE(findRuntimeClass(h.ctx, settings, "video"));
    EXPECT_EQ(server.requests().at(0).header("Authorization"), "Bearer rk-settings-key");
    EXPECT_EQ(server.requests().at(0).path, "/v1/quorvel/classes");
}

}  // namespace
}  // namespace reelwright::runtime
