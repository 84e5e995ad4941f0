#include "routing/routes.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "generation/service_hosts.h"
#include "routing/settings_fixture.h"

namespace reelwright::routing {
namespace {

using runtime::Role;
using testing::CatalogTest;
using testing::discoveredMode;
using testing::freshSettings;

using RoutesTest = CatalogTest;

ModelInfo entry(const std::string& id) {
    auto model = findModel(freshSettings(), id);
    EXPECT_TRUE(model) << id;
    return model.value_or(ModelInfo{});
}

TEST(RouteTables, LabelsAndDescriptions) {
    EXPECT_EQ(roleLabel(Role::ANALYZE), "Photo Forensics");
    EXPECT_EQ(roleLabel(Role::WRITE), "Script Room");
    EXPECT_EQ(roleLabel(Role::IMAGE), "Frame Render");
    EXPECT_EQ(roleLabel(Role::VIDEO), "Motion Render");
    EXPECT_EQ(roleDescription(Role::ANALYZE), "Reads the uploaded photo and writes the series bible. Needs vision.");
    EXPECT_EQ(providerLabel("opencode-go"), "OpenCode Go");
    EXPECT_EQ(providerLabel("openai-compatible"), "Custom");
    EXPECT_EQ(providerLabel("quorvel"), "Quorvel Runtime");
    // Every auto-route candidate names a catalog entry that lists the role.
    for (Role role : ROLE_ORDER)
        for (std::string_view id : AUTO_ROUTE_PREFERENCES[static_cast<std::size_t>(role)])
            EXPECT_TRUE(entry(std::string(id)).hasRole(role)) << id;
}

TEST(WireModelId, PrefixesDropPerProvider) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"openrouter/google/gemma-4-31b-it:free", "google/gemma-4-31b-it:free"},
        {"opencode-go/minimax-m2.7", "minimax-m2.7"},
        {"runway/gen4_turbo", "gen4_turbo"},
        {"luma/ray-flash-2", "ray-flash-2"},
        {"gpt-5.2", "gpt-5.2"},
        {"veo-2.0-generate-001", "veo-2.0-generate-001"},
        {"quorvel/vision", "quorvel/vision"},
    };
    for (const auto& [id, wire] : cases) EXPECT_EQ(wireModelIdOf(entry(id)), wire) << id;

    ModelInfo unprefixed;
    unprefixed.id = "gen4_turbo";
    unprefixed.provider = "runway";
    EXPECT_EQ(wireModelIdOf(unprefixed), "gen4_turbo");
    ModelInfo custom;
    custom.provider = "openai-compatible";
    custom.id = "custom:lab-x1y2:qwen:7b";
    EXPECT_EQ(wireModelIdOf(custom), "qwen:7b");
    custom.id = "custom:unsplit";
    EXPECT_EQ(wireModelIdOf(custom), "custom:unsplit");
}

TEST(WireFormat, ByProvider) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"gemini-2.5-flash-image", "google"},
        {"veo-3.1-generate-preview", "google"},
        {"claude-sonnet-4-6", "anthropic"},
        {"opencode-go/minimax-m2.7", "anthropic"},
        {"opencode-go/kimi-k2.6", "openai"},
        {"runway/gen3a_turbo", "native"},
        {"luma/ray-2", "native"},
        {"sora-2", "openai"},
        {"openrouter/stepfun/step-3.5-flash", "openai"},
        {"quorvel/image", "openai"},
    };
    for (const auto& [id, format] : cases) EXPECT_EQ(wireFormatOf(entry(id)), format) << id;
    ModelInfo custom;
    custom.provider = "openai-compatible";
    EXPECT_EQ(wireFormatOf(custom), "openai");
}

TEST(ProviderDefault, PerHouseProviderAndRole) {
    struct Case {
        std::string house;
        std::optional<std::string> analyze, write, image;
    };
    const std::vector<Case> cases = {
        {"gemini", "gemini-3-flash-preview", "gemini-3-flash-preview", "gemini-2.5-flash-image"},
        {"something-else", "gemini-3-flash-preview", "gemini-3-flash-preview", "gemini-2.5-flash-image"},
        {"openai", "gpt-5.2", "gpt-5.2", "gpt-image-1"},
        {"anthropic", "claude-fable-5", "claude-fable-5", std::nullopt},
        {"opencode-go", "opencode-go/mimo-v2.5-pro", "opencode-go/mimo-v2.5-pro", std::nullopt},
        {"openrouter", "openrouter/google/gemma-4-31b-it:free", "openrouter/google/gemma-4-31b-it:free",
         std::nullopt},
        {"quorvel", "quorvel/vision", "quorvel/text", "quorvel/image"},
    };
    for (const auto& c : cases) {
        Json settings = freshSettings();
        settings["provider"] = c.house;
        EXPECT_EQ(providerDefaultModel(settings, Role::ANALYZE), c.analyze) << c.house;
        EXPECT_EQ(providerDefaultModel(settings, Role::WRITE), c.write) << c.house;
        EXPECT_EQ(providerDefaultModel(settings, Role::IMAGE), c.image) << c.house;
        EXPECT_EQ(providerDefaultModel(settings, Role::VIDEO), "veo-3.1-fast-generate-preview") << c.house;
    }
    Json settings = freshSettings();
    settings.erase("provider");
    EXPECT_EQ(providerDefaultModel(settings, Role::WRITE), "gemini-3-flash-preview");

    settings["provider"] = "quorvel";
    settings["quorvel"]["disposition"] = "deep";
    EXPECT_EQ(providerDefaultModel(settings, Role::ANALYZE), "quorvel/vision.deep");
    settings["quorvel"]["disposition"] = "turbo";
    EXPECT_EQ(providerDefaultModel(settings, Role::ANALYZE), "quorvel/vision");

    const std::vector<std::pair<std::string, std::string>> videos = {
        {"sora", "sora-2"},         {"runway", "runway/gen4_turbo"},
        {"luma", "luma/ray-2"},     {"quorvel", "quorvel/video"},
        {"veo", "veo-3.1-fast-generate-preview"}, {"kling", "veo-3.1-fast-generate-preview"},
    };
    for (const auto& [video, model] : videos) {
        settings["videoProvider"] = video;
        EXPECT_EQ(providerDefaultModel(settings, Role::VIDEO), model) << video;
    }
}

TEST_F(RoutesTest, FreshSettingsAutoRouteEveryRoleToTheRuntime) {
    const Json settings = freshSettings();
    const auto summary = routeSummary(settings);
    const std::vector<std::tuple<Role, std::string, std::string>> expected = {
        {Role::ANALYZE, "quorvel/vision", "auto-routed for Photo Forensics"},
        {Role::WRITE, "quorvel/text", "auto-routed for Script Room"},
        {Role::IMAGE, "quorvel/image", "auto-routed for Frame Render"},
        {Role::VIDEO, "quorvel/video", "auto-routed for Motion Render"},
    };
    for (const auto& [role, id, reason] : expected) {
        const Route& route = summary[static_cast<std::size_t>(role)];
        EXPECT_EQ(route.role, role);
        EXPECT_EQ(route.modelId, id);
        EXPECT_EQ(route.reason, reason);
        EXPECT_EQ(route.quorvelMode, id);
        EXPECT_EQ(route.wireModelId, id);
        EXPECT_EQ(route.providerType, "quorvel");
        EXPECT_EQ(route.wireFormat, "openai");
        EXPECT_EQ(route.baseUrl, "http://127.0.0.1:8088/v1");
        EXPECT_EQ(route.apiKey, "dv-basic");
        EXPECT_EQ(route.quorvelDisposition, "auto");
    }
    EXPECT_EQ(summary[0].task, StoryOperation::analyze);
    EXPECT_EQ(summary[1].task, StoryOperation::nextScene);
    EXPECT_EQ(summary[2].task, StoryOperation::generateImage);
    EXPECT_EQ(summary[3].task, StoryOperation::generateVideo);
    EXPECT_EQ(summary[0].quorvelClass, "vision");

    const Json json = routeSummaryJson(settings);
    EXPECT_EQ(json["WRITE"]["quorvelMode"], "quorvel/text");
    EXPECT_EQ(json["WRITE"]["model"]["name"], "Quorvel Text");
    EXPECT_FALSE(json["WRITE"].contains("apiKey"));
}

TEST_F(RoutesTest, OfflineRuntimeFallsToTheProviderDefault) {
    Json settings = freshSettings();
    settings["quorvel"]["health"] = "offline";
    const Route route = resolveRoute(settings, StoryOperation::analyze);
    EXPECT_EQ(route.modelId, "gemini-3-flash-preview");
    EXPECT_EQ(route.reason, "provider default (gemini) · NOT READY: add a Google key in Command Center");
    EXPECT_EQ(route.wireFormat, "google");
    EXPECT_EQ(route.baseUrl, std::nullopt);
    EXPECT_EQ(route.apiKey, std::nullopt);
    EXPECT_EQ(route.quorvelMode, std::nullopt);

    // With a key the auto-route list resumes past the skipped runtime entry.
    settings["geminiKey"] = "AIza-valid-looking-key";
    const Route keyed = resolveRoute(settings, StoryOperation::analyze);
    EXPECT_EQ(keyed.modelId, "gemini-3-flash-preview");
    EXPECT_EQ(keyed.reason, "auto-routed for Photo Forensics");
    EXPECT_EQ(keyed.apiKey, "AIza-valid-looking-key");
}

TEST_F(RoutesTest, OfflineWithoutDefaultTakesTheFirstReadyEntryAndPinsItsClass) {
    Json settings = freshSettings();
    settings["provider"] = "anthropic";
    settings["quorvel"]["health"] = "offline";
    const Route route = resolveRoute(settings, StoryOperation::generateImage);
    EXPECT_EQ(route.modelId, "quorvel/auto");
    EXPECT_EQ(route.quorvelMode, "quorvel/image");
    EXPECT_EQ(route.wireModelId, "quorvel/image");
    EXPECT_EQ(route.quorvelClass, "image");
    EXPECT_EQ(route.reason, "last available model for Frame Render · class pinned from task -> quorvel/image");
}

TEST_F(RoutesTest, RuntimeOffAndNoKeysFallsToTheFirstListedEntry) {
    Json settings = freshSettings();
    settings["provider"] = "anthropic";
    settings["quorvel"]["enabled"] = false;
    const Route route = resolveRoute(settings, StoryOperation::generateImage);
    EXPECT_EQ(route.modelId, "gemini-2.5-flash-image");
    EXPECT_EQ(route.reason,
              "no configured provider — add a key in Settings · NOT READY: add a Google key in Command Center");
}

TEST_F(RoutesTest, PinnedCloudModelWithoutKey) {
    Json settings = freshSettings();
    settings["modelPrefs"]["ANALYZE"] = "claude-fable-5";
    const Route passedOver = resolveRoute(settings, StoryOperation::analyze);
    EXPECT_EQ(passedOver.modelId, "quorvel/vision");
    EXPECT_EQ(passedOver.reason, "auto-routed for Photo Forensics");

    settings["autoRoute"] = false;
    const Route pinned = resolveRoute(settings, StoryOperation::analyze);
    EXPECT_EQ(pinned.modelId, "claude-fable-5");
    EXPECT_EQ(pinned.reason, "pinned (auto-route off) · NOT READY: add a Anthropic key in Command Center");
    EXPECT_EQ(pinned.wireFormat, "anthropic");

    settings["anthropicKey"] = "sk-ant-0123456789";
    const Route ready = resolveRoute(settings, StoryOperation::analyze);
    EXPECT_EQ(ready.reason, "pinned for Photo Forensics");
    EXPECT_EQ(ready.apiKey, "sk-ant-0123456789");
    EXPECT_EQ(ready.baseUrl, generation::anthropicBaseUrl());
}

TEST_F(RoutesTest, PinsThatCannotServeTheRoleFallThrough) {
    Json settings = freshSettings();
    settings["openAiKey"] = "sk-openai-0123456789";
    // A ready model that does not list the role, with auto-routing on: passed over.
    settings["modelPrefs"]["WRITE"] = "gpt-image-1";
    EXPECT_EQ(resolveRoute(settings, StoryOperation::dream).reason, "auto-routed for Script Room");
    // Unknown and empty pins are passed over too, even with auto-routing off.
    settings["autoRoute"] = false;
    settings["modelPrefs"]["WRITE"] = "no-such-model";
    EXPECT_EQ(resolveRoute(settings, StoryOperation::dream).reason, "provider default (gemini) · NOT READY: add a Google key in Command Center");
    settings["modelPrefs"]["WRITE"] = "";
    EXPECT_EQ(resolveRoute(settings, StoryOperation::dream).modelId, "gemini-3-flash-preview");
    // With auto-routing off a pin is used even for a role it does not list.
    settings["modelPrefs"]["WRITE"] = "gpt-image-1";
    const Route odd = resolveRoute(settings, StoryOperation::generateEntity);
    EXPECT_EQ(odd.modelId, "gpt-image-1");
    EXPECT_EQ(odd.reason, "pinned (auto-route off)");
}

TEST_F(RoutesTest, PinnedRuntimeModes) {
    Json settings = freshSettings();
    settings["modelPrefs"]["ANALYZE"] = "quorvel/vision.deep";
    const Route synth = resolveRoute(settings, StoryOperation::analyze);
    EXPECT_EQ(synth.reason, "pinned runtime mode");
    EXPECT_EQ(synth.quorvelMode, "quorvel/vision.deep");
    EXPECT_EQ(synth.quorvelDisposition, "deep");

    settings["modelPrefs"]["ANALYZE"] = "quorvel/auto";
    const Route pinned = resolveRoute(settings, StoryOperation::analyze);
    EXPECT_EQ(pinned.quorvelMode, "quorvel/vision");
    EXPECT_EQ(pinned.reason, "pinned for Photo Forensics · class pinned from task -> quorvel/vision");

    settings["quorvel"]["autoClass"] = false;
    const Route unpinned = resolveRoute(settings, StoryOperation::analyze);
    EXPECT_EQ(unpinned.quorvelMode, "quorvel/auto");
    EXPECT_EQ(unpinned.quorvelClass, std::nullopt);
    EXPECT_EQ(unpinned.reason, "pinned for Photo Forensics");

    settings["quorvel"]["autoClass"] = true;
    settings["modelPrefs"]["IMAGE"] = "quorvel/deep";
    EXPECT_EQ(resolveRoute(settings, StoryOperation::generateImage).quorvelMode, "quorvel/image.deep");
}

TEST_F(RoutesTest, SynthesisedRuntimePinIsNotUsableWhileTheRuntimeIsOff) {
    Json settings = freshSettings();
    settings["quorvel"]["enabled"] = false;
    settings["modelPrefs"]["ANALYZE"] = "quorvel/vision.deep";
    EXPECT_EQ(resolveRoute(settings, StoryOperation::analyze).modelId, "gemini-3-flash-preview");
    settings["autoRoute"] = false;
    const Route forced = resolveRoute(settings, StoryOperation::analyze);
    EXPECT_EQ(forced.quorvelMode, "quorvel/vision.deep");
    EXPECT_EQ(forced.reason, "pinned (auto-route off) · NOT READY: add a Quorvel Runtime key in Command Center");
}

TEST_F(RoutesTest, QuorvelHouseProviderUsesTheConfiguredDisposition) {
    Json settings = freshSettings();
    settings["provider"] = "quorvel";
    settings["quorvel"]["disposition"] = "cluster";
    settings["quorvel"]["health"] = "offline";
    const Route route = resolveRoute(settings, StoryOperation::nextScene);
    EXPECT_EQ(route.modelId, "quorvel/text.cluster");
    EXPECT_EQ(route.quorvelMode, "quorvel/text.cluster");
    EXPECT_EQ(route.reason, "provider default (quorvel)");
}

TEST_F(RoutesTest, VideoDefaultReasonNamesTheHouseProvider) {
    Json settings = freshSettings();
    settings["quorvel"]["enabled"] = false;
    settings["videoProvider"] = "runway";
    const Route route = resolveRoute(settings, StoryOperation::generateVideo);
    EXPECT_EQ(route.modelId, "runway/gen4_turbo");
    EXPECT_EQ(route.wireModelId, "gen4_turbo");
    EXPECT_EQ(route.wireFormat, "native");
    EXPECT_EQ(route.baseUrl, std::nullopt);
    EXPECT_EQ(route.reason, "provider default (gemini) · NOT READY: add a Runway key in Command Center");
}

TEST_F(RoutesTest, CloudRoutesCarryWireNamesBaseUrlsAndKeys) {
    Json settings = freshSettings();
    settings["quorvel"]["enabled"] = false;
    settings["openRouterKey"] = "sk-or-0123456789";
    settings["openCodeGoKey"] = "oc-go-0123456789";
    settings["modelPrefs"]["WRITE"] = "openrouter/google/gemma-4-31b-it:free";
    const Route router = resolveRoute(settings, StoryOperation::nextScene);
    EXPECT_EQ(router.wireModelId, "google/gemma-4-31b-it:free");
    EXPECT_EQ(router.baseUrl, generation::openRouterBaseUrl());
    EXPECT_EQ(router.apiKey, "sk-or-0123456789");
    EXPECT_EQ(router.reason, "pinned for Script Room");

    settings["modelPrefs"]["WRITE"] = "opencode-go/minimax-m2.7";
    const Route go = resolveRoute(settings, StoryOperation::nextScene);
    EXPECT_EQ(go.wireFormat, "anthropic");
    EXPECT_EQ(go.wireModelId, "minimax-m2.7");
    EXPECT_EQ(go.baseUrl, generation::openCodeBaseUrl());
    EXPECT_EQ(go.apiKey, "oc-go-0123456789");
}

TEST_F(RoutesTest, CustomEndpointRouteUsesItsOwnBaseUrlAndKey) {
    Json settings = freshSettings();
    settings["customProviders"].push_back(Json::parse(R"({
        "id": "lab-x1y2", "name": "Lab", "baseUrl": "http://127.0.0.1:11434/v1", "apiKey": "lab-key",
        "requiresAuth": true, "models": [{"id": "qwen:7b", "name": "Qwen", "roles": ["WRITE", "ANALYZE"]}]
    })"));
    settings["modelPrefs"]["WRITE"] = "custom:lab-x1y2:qwen:7b";
    const Route route = resolveRoute(settings, StoryOperation::nextScene);
    EXPECT_EQ(route.reason, "pinned for Script Room");
    EXPECT_EQ(route.providerType, "openai-compatible");
    EXPECT_EQ(route.wireModelId, "qwen:7b");
    EXPECT_EQ(route.baseUrl, "http://127.0.0.1:11434/v1");
    EXPECT_EQ(route.apiKey, "lab-key");
    EXPECT_EQ(route.wireFormat, "openai");

    // The endpoint without a key: no key on the route and the pin is not ready.
    settings["customProviders"][0].erase("apiKey");
    const Route keyless = resolveRoute(settings, StoryOperation::nextScene);
    EXPECT_EQ(keyless.modelId, "quorvel/text");
    settings["autoRoute"] = false;
    const Route forced = resolveRoute(settings, StoryOperation::nextScene);
    EXPECT_EQ(forced.apiKey, std::nullopt);
    EXPECT_EQ(forced.reason, "pinned (auto-route off) · NOT READY: add a Custom key in Command Center");

    // The endpoint removed: the identifier is no longer in the catalog.
    settings["customProviders"] = Json::array();
    EXPECT_EQ(resolveRoute(settings, StoryOperation::nextScene).modelId, "gemini-3-flash-preview");
    ModelInfo orphan;
    orphan.id = "custom:lab-x1y2:qwen:7b";
    orphan.provider = "openai-compatible";
    EXPECT_EQ(baseUrlFor(settings, orphan), std::nullopt);
}

TEST_F(RoutesTest, RuntimeBaseUrlComesFromTheSubRecord) {
    Json settings = freshSettings();
    settings["quorvel"]["baseUrl"] = "http://10.0.0.7:9000/v1";
    EXPECT_EQ(resolveRoute(settings, StoryOperation::dream).baseUrl, "http://10.0.0.7:9000/v1");
    settings["quorvel"].erase("baseUrl");
    EXPECT_EQ(resolveRoute(settings, StoryOperation::dream).baseUrl, "http://127.0.0.1:8088/v1");
}

TEST_F(RoutesTest, DiscoveredUnavailableModeIsSkippedByAutoRouting) {
    Json settings = freshSettings();
    settings["openAiKey"] = "sk-openai-0123456789";
    setDiscoveredRuntimeModes({discoveredMode("quorvel/image", {Role::IMAGE}, "unavailable")});
    const Route route = resolveRoute(settings, StoryOperation::generateImage);
    EXPECT_EQ(route.modelId, "gpt-image-1");
    EXPECT_EQ(route.reason, "auto-routed for Frame Render");
}

TEST(ServiceHostsInRoutes, OverriddenHostReachesTheRoute) {
    ::setenv("REELWRIGHT_OPENAI_HOST", "http://127.0.0.1:9000/", 1);
    Json settings = freshSettings();
    settings["openAiKey"] = "sk-openai-0123456789";
    settings["modelPrefs"]["IMAGE"] = "gpt-image-1";
    const Route route = resolveRoute(settings, StoryOperation::generateImage);
    ::unsetenv("REELWRIGHT_OPENAI_HOST");
    EXPECT_EQ(route.baseUrl, "http://127.0.0.1:9000/v1");
}

}  // namespace
}  // namespace reelwright::routing
