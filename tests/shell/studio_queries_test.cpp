// The questions the screens ask instead of keeping their own copy of the core's rules: the rule
// tables, readiness of a working copy, normal forms, connect links and what Apply Config saves.
#include "shell/studio_queries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "platform/clock.h"
#include "platform/http_client.h"
#include "platform/key_value_store.h"
#include "platform/random.h"
#include "routing/catalog.h"
#include "runtime/jobs_plane.h"
#include "shell/studio_backend.h"

namespace reelwright::shell {
namespace {

// Nothing answers: these questions must be answered without the network, and the runtime
// check must come back "offline" instead of failing.
class NoNetwork : public platform::HttpClient {
public:
    platform::HttpResponse send(const platform::HttpRequest&) override {
        ++calls;
        throw platform::TransportError(platform::TransportError::Kind::Refused, "refused");
    }
    std::atomic<int> calls{0};
};

class StudioQueriesTest : public ::testing::Test {
protected:
    StudioQueriesTest() { routing::setDiscoveredRuntimeModes({}); }
    ~StudioQueriesTest() override { routing::setDiscoveredRuntimeModes({}); }

    Json ask(const std::string& name, const Json& body = Json::object()) { return answerQuery(ctx, name, body); }

    static const Json* entry(const Json& answer, const std::string& id) {
        for (const auto& e : answer["catalog"]) {
            if (e["id"] == id) return &e;
        }
        return nullptr;
    }

    NoNetwork http;
    platform::VirtualClock clock;
    platform::Random random{7};
    platform::MemoryKeyValueStore store;
    runtime::JobsPlane jobs;
    runtime::RuntimeContext rt{http, clock, store, runtime::RuntimeMirrors{store, nullptr}, jobs};
    routing::Services services{http, clock, random, runtime::RuntimeMirrors{store, nullptr}, &jobs,
                               "http://127.0.0.1:1"};
    Json current = Json{{"autoRoute", true}, {"quorvel", {{"enabled", true}}}};
    QueryContext ctx{rt, services, [this] { return current; }, [] { return Json(); }};
};

TEST_F(StudioQueriesTest, VocabularyCarriesTheCoreTablesInTheirOrder) {
    Json v = ask("vocabulary");
    EXPECT_EQ(v["roleOrder"], Json({"ANALYZE", "WRITE", "IMAGE", "VIDEO"}));
    EXPECT_EQ(v["roleLabels"], Json({{"ANALYZE", "Photo Forensics"},
                                     {"WRITE", "Script Room"},
                                     {"IMAGE", "Frame Render"},
                                     {"VIDEO", "Motion Render"}}));
    EXPECT_EQ(v["roleDescriptions"]["ANALYZE"], "Reads the uploaded photo and writes the series bible. Needs vision.");
    EXPECT_EQ(v["roleDescriptions"]["VIDEO"], "Turns a still into a moving clip.");
    EXPECT_EQ(v["roleClass"], Json({{"ANALYZE", "vision"}, {"WRITE", "text"}, {"IMAGE", "image"}, {"VIDEO", "video"}}));

    std::vector<std::string> providers;
    for (const auto& [id, label] : v["providerLabels"].items()) providers.push_back(id);
    EXPECT_EQ(providers, (std::vector<std::string>{"google", "openai", "anthropic", "opencode-go", "openrouter",
                                                   "quorvel", "openai-compatible", "runway", "luma"}));
    EXPECT_EQ(v["providerLabels"]["openai-compatible"], "Custom");
    EXPECT_EQ(v["providerLabels"]["quorvel"], "Quorvel Runtime");

    EXPECT_EQ(v["dispositions"], Json({"auto", "fast", "deep", "cheap", "local", "fusion", "cluster"}));
    ASSERT_EQ(v["dispositionDescriptions"].size(), 7u);
    EXPECT_EQ(v["dispositionDescriptions"]["cluster"], "One cluster node, exclusively — no race, no substitute.");
    EXPECT_EQ(v["dispositionDescriptions"]["fast"], "Ready models only — never waits for a load.");
    ASSERT_EQ(v["runtimeClasses"].size(), 11u);
    EXPECT_EQ(v["runtimeClasses"].front(), "text");
    EXPECT_EQ(v["runtimeClasses"].back(), "judge");
    EXPECT_EQ(v["runtimeKeyPlaceholder"], "dv-basic");
    EXPECT_EQ(v["defaultRuntimeBaseUrl"], "http://127.0.0.1:8088/v1");
}

TEST_F(StudioQueriesTest, RoutesCarryReadinessOfTheWorkingCopy) {
    Json work = {
        {"quorvel", {{"enabled", true}}},
        {"anthropicKey", "sk-ant-0123456789"},
        {"geminiKey", "  0123456789  "},  // ten characters after trimming: not set
        {"customProviders",
         {{{"id", "lab-a1b2"}, {"name", "Lab"}, {"baseUrl", "http://lab/v1"}, {"requiresAuth", true},
           {"models", {{{"id", "qwen:7b"}, {"roles", {"WRITE", "ANALYZE"}}}}}},
          {{"id", "open-c3d4"}, {"name", "Open"}, {"baseUrl", "http://open/v1"}, {"requiresAuth", false},
           {"models", {{{"id", "llama3:8b"}, {"roles", {"WRITE"}}}}}},
          {{"id", "keyed-e5f6"}, {"name", "Keyed"}, {"baseUrl", "http://keyed/v1"}, {"apiKey", "k"},
           {"models", {{{"id", "m"}, {"roles", {"WRITE"}}}}}}}},
    };
    Json answer = ask("routes", {{"settings", work}});

    EXPECT_EQ(answer["providersReady"], Json({{"google", false},
                                              {"openai", false},
                                              {"anthropic", true},
                                              {"opencode-go", false},
                                              {"openrouter", false},
                                              {"quorvel", true},
                                              {"openai-compatible", true},
                                              {"runway", false},
                                              {"luma", false}}));
    struct Case {
        std::string id;
        bool ready;
    };
    for (const auto& c : std::vector<Case>{
             {"claude-fable-5", true},
             {"gemini-3-flash-preview", false},
             {"quorvel/vision", true},
             {"custom:lab-a1b2:qwen:7b", false},  // needs auth, has no key
             {"custom:open-c3d4:llama3:8b", true},
             {"custom:keyed-e5f6:m", true},  // auth by default, key given
         }) {
        const Json* e = entry(answer, c.id);
        ASSERT_NE(e, nullptr) << c.id;
        EXPECT_EQ((*e)["ready"], c.ready) << c.id;
    }
    for (const auto& e : answer["catalog"]) ASSERT_TRUE(e["ready"].is_boolean()) << e["id"];
    EXPECT_EQ(answer["routes"]["ANALYZE"]["providerType"], "quorvel");
    // The current settings have no keys: the answer is for the copy it was given.
    EXPECT_EQ(ask("routes")["providersReady"]["anthropic"], false);
}

TEST_F(StudioQueriesTest, RoleModelsFollowTheCatalogAndTheRuntimeSwitch) {
    Json work = {{"quorvel", {{"enabled", true}}},
                 {"customProviders",
                  {{{"id", "lab-a1b2"}, {"name", "Lab"}, {"baseUrl", "http://lab/v1"},
                    {"models", {{{"id", "qwen:7b"}, {"roles", {"WRITE"}}}}}}}}};
    Json on = ask("routes", {{"settings", work}});
    for (const auto& role : {"ANALYZE", "WRITE", "IMAGE", "VIDEO"}) {
        // Exactly the catalog's entries with that role, in catalog order.
        std::vector<std::string> expected;
        for (const auto& e : on["catalog"]) {
            if (std::find(e["roles"].begin(), e["roles"].end(), Json(role)) != e["roles"].end()) {
                expected.push_back(e["id"]);
            }
        }
        EXPECT_EQ(on["roleModels"][role].get<std::vector<std::string>>(), expected) << role;
        EXPECT_FALSE(expected.empty()) << role;
    }
    auto listed = [](const Json& answer, const char* role, const std::string& id) {
        const Json& ids = answer["roleModels"][role];
        return std::find(ids.begin(), ids.end(), Json(id)) != ids.end();
    };
    EXPECT_TRUE(listed(on, "WRITE", "custom:lab-a1b2:qwen:7b"));
    EXPECT_FALSE(listed(on, "IMAGE", "custom:lab-a1b2:qwen:7b"));
    EXPECT_TRUE(listed(on, "IMAGE", "gemini-2.5-flash-image"));
    EXPECT_TRUE(listed(on, "ANALYZE", "quorvel/vision"));

    work["quorvel"]["enabled"] = false;
    Json off = ask("routes", {{"settings", work}});
    EXPECT_EQ(off["providersReady"]["quorvel"], false);
    for (const auto& e : off["catalog"]) EXPECT_NE(e["provider"], "quorvel") << e["id"];
    EXPECT_FALSE(listed(off, "ANALYZE", "quorvel/vision"));
}

TEST_F(StudioQueriesTest, DiscoveredRuntimeModesAreReadyUnlessUnavailable) {
    auto mode = [](const std::string& cls, const std::string& availability) {
        return runtime::modelInfoFromJson({{"id", "quorvel/" + cls},
                                           {"name", "Quorvel " + cls},
                                           {"provider", "quorvel"},
                                           {"roles", {"ANALYZE", "WRITE"}},
                                           {"quorvel", {{"cls", cls}, {"disposition", "auto"},
                                                        {"availability", availability}, {"discovered", true}}}});
    };
    routing::setDiscoveredRuntimeModes({mode("vision", "admittable"), mode("perception", "unavailable"),
                                        mode("text", "cloud")});
    Json answer = ask("routes", {{"settings", {{"quorvel", {{"enabled", true}}}}}});
    EXPECT_EQ((*entry(answer, "quorvel/vision"))["ready"], true);
    EXPECT_EQ((*entry(answer, "quorvel/perception"))["ready"], false);
    EXPECT_EQ((*entry(answer, "quorvel/text"))["ready"], true);
    EXPECT_EQ((*entry(answer, "quorvel/perception"))["quorvel"]["availability"], "unavailable");
}

TEST_F(StudioQueriesTest, NormalFormsOfAddressAndKey) {
    struct Case {
        Json body;
        std::string baseUrl, apiKey;
        bool placeholder;
    };
    for (const auto& c : std::vector<Case>{
             {Json::object(), "http://127.0.0.1:8088/v1", "dv-basic", true},
             {{{"baseUrl", "  "}, {"apiKey", "   "}}, "http://127.0.0.1:8088/v1", "dv-basic", true},
             {{{"baseUrl", "box.lan:8088/v1/chat/completions"}, {"apiKey", "Bearer  sk-real "}},
              "http://box.lan:8088/v1", "sk-real", false},
             {{{"baseUrl", "https://h:1///"}, {"apiKey", "bearer dv-basic"}}, "https://h:1/v1", "dv-basic", true},
         }) {
        Json answer = ask("runtime/normalise", c.body);
        EXPECT_EQ(answer["baseUrl"], c.baseUrl) << c.body.dump();
        EXPECT_EQ(answer["apiKey"], c.apiKey) << c.body.dump();
        EXPECT_EQ(answer["keyIsPlaceholder"], c.placeholder) << c.body.dump();
    }
    EXPECT_THROW(ask("runtime/normalise", {{"baseUrl", 5}}), BadRequest);
    EXPECT_EQ(http.calls, 0);
}

TEST_F(StudioQueriesTest, ConnectLinkAnswersLoopbackForLinkAndPage) {
    Json local = ask("runtime/connect-link", {{"text", "http://127.0.0.1:8088/connect#k=sk-1&m=quorvel/cheap&n=my-app"},
                                              {"pageOrigin", "http://studio.example:9000"}});
    EXPECT_EQ(local["link"]["origin"], "http://127.0.0.1:8088");
    EXPECT_EQ(local["link"]["loopback"], true);
    EXPECT_EQ(local["pageLoopback"], false);
    EXPECT_EQ(local["patch"], Json({{"baseUrl", "http://127.0.0.1:8088/v1"},
                                    {"apiKey", "sk-1"},
                                    {"appName", "my-app"},
                                    {"disposition", "cheap"}}));

    Json lan = ask("runtime/connect-link",
                   {{"text", "http://192.168.1.20:8088/connect#k=sk-2&m=garbage"}, {"pageOrigin", "http://127.0.0.1:5"}});
    EXPECT_EQ(lan["link"]["loopback"], false);
    EXPECT_EQ(lan["pageLoopback"], true);
    EXPECT_TRUE(lan["patch"]["appName"].is_null()) << "a link without an app name removes an earlier one";
    EXPECT_FALSE(lan["patch"].contains("disposition")) << "a mode id that fell back names no disposition";

    Json none = ask("runtime/connect-link", {{"text", "http://192.168.1.20:8088/v1"}});
    EXPECT_TRUE(none["link"].is_null());
    EXPECT_TRUE(none["patch"].is_null());
    EXPECT_FALSE(none.contains("pageLoopback"));
    EXPECT_THROW(ask("runtime/connect-link", {{"text", "x"}, {"pageOrigin", 1}}), BadRequest);
}

TEST_F(StudioQueriesTest, CheckSaysWhetherTheKeyItSentIsThePlaceholder) {
    struct Case {
        Json body;
        std::string mirrored;
        bool placeholder;
    };
    for (const auto& c : std::vector<Case>{
             {{{"baseUrl", "h:1"}, {"apiKey", "  "}}, "", true},
             {{{"baseUrl", "h:1"}, {"apiKey", "Bearer dv-basic"}}, "", true},
             {{{"baseUrl", "h:1"}, {"apiKey", "sk-real-key"}}, "", false},
             {{{"baseUrl", "h:1"}}, "", true},
             {{{"baseUrl", "h:1"}}, "mirrored-key-1", false},  // no key given: the saved one is sent
         }) {
        if (c.mirrored.empty()) {
            store.remove(runtime::API_KEY_MIRROR_KEY);
        } else {
            store.set(runtime::API_KEY_MIRROR_KEY, c.mirrored);
        }
        Json answer = ask("runtime/check", c.body);
        EXPECT_EQ(answer["health"], "offline") << c.body.dump();
        EXPECT_EQ(answer["baseUrl"], "http://h:1/v1");
        EXPECT_EQ(answer["keyIsPlaceholder"], c.placeholder) << c.body.dump() << " mirror " << c.mirrored;
        EXPECT_TRUE(answer["modes"].empty());
    }
    EXPECT_GT(http.calls, 0);
}

TEST(SettingsForApply, PutsRuntimeAddressAndKeyInNormalForm) {
    Json messy = {{"provider", "gemini"},
                  {"quorvel", {{"enabled", true}, {"baseUrl", " box:9000/v1/models "}, {"apiKey", "Bearer k-1 "},
                               {"disposition", "deep"}}},
                  {"unknownKey", 1}};
    Json saved = settingsForApply(messy);
    EXPECT_EQ(saved["quorvel"], Json({{"enabled", true}, {"baseUrl", "http://box:9000/v1"}, {"apiKey", "k-1"},
                                      {"disposition", "deep"}}));
    EXPECT_EQ(saved["provider"], "gemini");
    EXPECT_EQ(saved["unknownKey"], 1);

    for (const Json& quorvel : {Json(), Json("x"), Json::object(), Json{{"baseUrl", 3}, {"apiKey", Json()}}}) {
        Json out = settingsForApply({{"quorvel", quorvel}});
        EXPECT_EQ(out["quorvel"]["baseUrl"], "http://127.0.0.1:8088/v1") << quorvel.dump();
        EXPECT_EQ(out["quorvel"]["apiKey"], "dv-basic") << quorvel.dump();
    }
    EXPECT_EQ(settingsForApply(Json::object())["quorvel"]["apiKey"], "dv-basic");
    EXPECT_THROW(settingsForApply(Json::array()), BadRequest);
    EXPECT_THROW(settingsForApply("none"), BadRequest);
}

}  // namespace
}  // namespace reelwright::shell
