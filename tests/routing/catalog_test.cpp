#include "routing/catalog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/key_value_store.h"
#include "routing/settings_fixture.h"

namespace reelwright::routing {
namespace {

using runtime::Role;
using testing::CatalogTest;
using testing::discoveredMode;
using testing::freshSettings;

constexpr Role A = Role::ANALYZE;
constexpr Role W = Role::WRITE;
constexpr Role I = Role::IMAGE;
constexpr Role V = Role::VIDEO;

std::vector<std::string> idsOf(const std::vector<ModelInfo>& models) {
    std::vector<std::string> ids;
    for (const auto& m : models) ids.push_back(m.id);
    return ids;
}

Json withCustomEndpoint(Json settings, Json endpoint) {
    settings["customProviders"].push_back(std::move(endpoint));
    return settings;
}

TEST(CatalogTables, BuiltInRuntimeModesInOrderWithRolesAndDetails) {
    struct Row {
        std::string id, name, cls, disposition;
        std::vector<Role> roles;
        std::vector<std::string> endpoints;
        std::string produces;
    };
    const std::vector<Row> rows = {
        {"quorvel/auto", "Quorvel Auto", "detect", "auto", {A, W, I, V}, {"chat"}, "auto"},
        {"quorvel/fast", "Quorvel Fast", "detect", "fast", {A, W, I, V}, {"chat"}, "auto"},
        {"quorvel/deep", "Quorvel Deep", "detect", "deep", {A, W, I, V}, {"chat"}, "auto"},
        {"quorvel/cheap", "Quorvel Cheap", "detect", "cheap", {A, W, I, V}, {"chat"}, "auto"},
        {"quorvel/local", "Quorvel Local", "detect", "local", {A, W, I, V}, {"chat"}, "auto"},
        {"quorvel/fusion", "Quorvel Fusion", "detect", "fusion", {A, W}, {"chat"}, "text"},
        {"quorvel/cluster", "Quorvel Cluster", "detect", "cluster", {W, I, V}, {"chat"}, "auto"},
        {"quorvel/text", "Quorvel Text", "text", "auto", {W}, {"chat"}, "text"},
        {"quorvel/code", "Quorvel Code", "code", "auto", {W}, {"chat"}, "text"},
        {"quorvel/vision", "Quorvel Vision", "vision", "auto", {A, W}, {"chat"}, "text"},
        {"quorvel/perception", "Quorvel Perception", "perception", "auto", {A}, {"chat"}, "text"},
        {"quorvel/image", "Quorvel Image", "image", "auto", {I}, {"chat", "images"}, "image"},
        {"quorvel/video", "Quorvel Video", "video", "auto", {V}, {"chat", "videos"}, "video"},
        {"quorvel/speech", "Quorvel Speech", "speech", "auto", {}, {"chat", "speech"}, "audio"},
        {"quorvel/transcribe", "Quorvel Transcribe", "transcribe", "auto", {}, {"chat", "transcriptions"}, "text"},
        {"quorvel/music", "Quorvel Music", "music", "auto", {}, {"chat"}, "audio"},
        {"quorvel/embed", "Quorvel Embed", "embed", "auto", {}, {"embeddings"}, "embedding"},
        {"quorvel/judge", "Quorvel Judge", "judge", "auto", {W}, {"chat"}, "text"},
    };
    ASSERT_EQ(RUNTIME_MODES.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const ModelInfo& m = RUNTIME_MODES[i];
        SCOPED_TRACE(rows[i].id);
        EXPECT_EQ(m.id, rows[i].id);
        EXPECT_EQ(m.name, rows[i].name);
        EXPECT_EQ(m.provider, "quorvel");
        EXPECT_EQ(m.roles, rows[i].roles);
        EXPECT_EQ(m.contextWindow, runtime::RUNTIME_CONTEXT_WINDOW);
        EXPECT_EQ(m.badge, "Runtime Mode");
        ASSERT_TRUE(m.quorvel);
        EXPECT_EQ(m.quorvel->cls, rows[i].cls);
        EXPECT_EQ(m.quorvel->disposition, rows[i].disposition);
        EXPECT_EQ(m.quorvel->endpoints, rows[i].endpoints);
        EXPECT_EQ(m.quorvel->produces, rows[i].produces);
        EXPECT_EQ(m.quorvel->availability, "ready");
        EXPECT_EQ(m.quorvel->why, std::nullopt);
        EXPECT_FALSE(m.quorvel->discovered);
    }
    EXPECT_EQ(RUNTIME_MODES[0].capabilities,
              (std::vector<std::string>{"text", "vision", "image", "video", "code", "reasoning", "json"}));
    EXPECT_EQ(RUNTIME_MODES[10].quorvel->accepts, (std::vector<std::string>{"text", "pdf", "image"}));
    EXPECT_EQ(RUNTIME_MODES[14].capabilities, (std::vector<std::string>{"audio", "text"}));
}

TEST(CatalogTables, CloudModelsInProviderGroupsAndOrder) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> groups = {
        {"google",
         {"gemini-3-flash-preview", "gemini-3.1-flash-lite", "gemini-3.1-pro-preview", "gemini-2.5-flash-image",
          "veo-3.1-fast-generate-preview", "veo-3.1-generate-preview", "veo-2.0-generate-001"}},
        {"openai",
         {"gpt-5.5-2026-04-23", "gpt-5.4-pro", "gpt-5.4", "gpt-5.2", "gpt-5", "gpt-image-1", "dall-e-3", "sora-2",
          "sora-2-pro"}},
        {"anthropic",
         {"claude-fable-5", "claude-opus-4-8", "claude-opus-4-7", "claude-opus-4-6", "claude-sonnet-4-6",
          "claude-opus-4-5-20251101", "claude-sonnet-4-5-20250929"}},
        {"opencode-go",
         {"opencode-go/mimo-v2.5-pro", "opencode-go/kimi-k2.6", "opencode-go/minimax-m2.7",
          "opencode-go/deepseek-v4-pro", "opencode-go/deepseek-v4-flash", "opencode-go/glm-5.1",
          "opencode-go/qwen3.6-plus", "opencode-go/mimo-v2.5"}},
        {"openrouter",
         {"openrouter/google/gemma-4-31b-it:free", "openrouter/google/gemma-4-26b-a4b-it:free",
          "openrouter/google/gemma-4-26b-a4b-it", "openrouter/stepfun/step-3.5-flash:free",
          "openrouter/stepfun/step-3.5-flash", "openrouter/nvidia/nemotron-3-super-120b-a12b:free",
          "openrouter/nvidia/nemotron-3-nano-omni-30b-a3b-reasoning:free", "openrouter/mistralai/mistral-large-2512"}},
        {"runway", {"runway/gen4_turbo", "runway/gen3a_turbo"}},
        {"luma", {"luma/ray-2", "luma/ray-flash-2"}},
    };
    std::size_t index = 0;
    for (const auto& [provider, ids] : groups)
        for (const auto& id : ids) {
            ASSERT_LT(index, CLOUD_MODELS.size());
            EXPECT_EQ(CLOUD_MODELS[index].id, id);
            EXPECT_EQ(CLOUD_MODELS[index].provider, provider) << id;
            EXPECT_FALSE(CLOUD_MODELS[index].quorvel) << id;
            ++index;
        }
    EXPECT_EQ(index, 43u);
    EXPECT_EQ(CLOUD_MODELS.size(), 43u);
}

TEST(CatalogTables, CloudRowsCarryTheirOptionalFields) {
    const Json settings = freshSettings();
    auto get = [&](const std::string& id) {
        auto m = findModel(settings, id);
        EXPECT_TRUE(m) << id;
        return m.value_or(ModelInfo{});
    };
    const ModelInfo fable = get("claude-fable-5");
    ASSERT_TRUE(fable.pricing);
    EXPECT_EQ(fable.pricing->input, 10);
    EXPECT_EQ(fable.pricing->output, 50);
    EXPECT_EQ(fable.maxOutputTokens, 128000);
    EXPECT_FALSE(get("claude-opus-4-7").description);
    EXPECT_FALSE(get("claude-opus-4-8").pricing);

    EXPECT_EQ(get("opencode-go/minimax-m2.7").wireFormat, "anthropic");
    EXPECT_EQ(get("opencode-go/glm-5.1").wireFormat, "openai");

    const ModelInfo freeGemma = get("openrouter/google/gemma-4-26b-a4b-it:free");
    EXPECT_EQ(freeGemma.isFree, true);
    EXPECT_EQ(freeGemma.reasoning, true);
    EXPECT_EQ(freeGemma.badge, "FREE");
    EXPECT_EQ(freeGemma.roles, (std::vector<Role>{A, W}));
    const ModelInfo paidGemma = get("openrouter/google/gemma-4-26b-a4b-it");
    EXPECT_FALSE(paidGemma.isFree);
    EXPECT_EQ(paidGemma.reasoning, true);
    const ModelInfo mistral = get("openrouter/mistralai/mistral-large-2512");
    EXPECT_FALSE(mistral.reasoning);
    EXPECT_FALSE(mistral.badge);

    EXPECT_EQ(get("veo-3.1-fast-generate-preview").badge, "HD • FAST");
    EXPECT_EQ(get("dall-e-3").name, "DALL·E 3");
    EXPECT_FALSE(get("gpt-image-1").contextWindow);
    EXPECT_EQ(get("gpt-5.5-2026-04-23").contextWindow, 1050000);
    EXPECT_EQ(get("gemini-3-flash-preview").maxOutputTokens, 65536);
    EXPECT_EQ(get("openrouter/stepfun/step-3.5-flash:free").contextWindow, 256000);
}

TEST(KeyLooksSet, MoreThanTenCharactersAfterTrimming) {
    const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
        {std::nullopt, false},       {"", false},
        {"abcdefghij", false},       {"   abcdefghij   ", false},
        {"\tabcdefghij\n", false},   {"abcdefghijk", true},
        {"  abcdefghijk ", true},    {"abcde fghij", true},
    };
    for (const auto& [key, expected] : cases) EXPECT_EQ(keyLooksSet(key), expected) << key.value_or("(absent)");
}

TEST_F(CatalogTest, ProviderReadinessFollowsItsKeyField) {
    const std::vector<std::pair<std::string, std::string>> fields = {
        {"google", "geminiKey"},         {"openai", "openAiKey"},         {"anthropic", "anthropicKey"},
        {"openrouter", "openRouterKey"}, {"opencode-go", "openCodeGoKey"}, {"runway", "runwayKey"},
        {"luma", "lumaKey"},
    };
    for (const auto& [provider, field] : fields) {
        Json settings = freshSettings();
        EXPECT_FALSE(providerReady(settings, provider)) << provider;
        settings[field] = "  0123456789  ";
        EXPECT_FALSE(providerReady(settings, provider)) << provider;
        settings[field] = "01234567890";
        EXPECT_TRUE(providerReady(settings, provider)) << provider;
        EXPECT_EQ(keyForProvider(settings, provider), "01234567890");
        // Any other provider's key does not count.
        for (const auto& [other, otherField] : fields) {
            if (other != provider) {
                EXPECT_FALSE(providerReady(settings, other)) << other << " via " << field;
            }
        }
    }
}

TEST_F(CatalogTest, ProvidersOutsideTheTableAreNeverReady) {
    Json settings = freshSettings();
    settings["geminiKey"] = "a-very-long-gemini-key";
    for (std::string provider : {"gemini", "mistral", "", "Google", "custom"})
        EXPECT_FALSE(providerReady(settings, provider)) << provider;
    ModelInfo stray;
    stray.id = "x";
    stray.provider = "mistral";
    EXPECT_FALSE(modelReady(settings, stray));
    EXPECT_EQ(keyForProvider(settings, "mistral"), std::nullopt);
}

TEST_F(CatalogTest, RuntimeReadinessFollowsTheSubRecord) {
    Json settings = freshSettings();
    EXPECT_TRUE(providerReady(settings, "quorvel"));
    settings["quorvel"].erase("enabled");
    EXPECT_TRUE(providerReady(settings, "quorvel"));
    settings["quorvel"]["enabled"] = false;
    EXPECT_FALSE(providerReady(settings, "quorvel"));
    settings.erase("quorvel");
    EXPECT_FALSE(providerReady(settings, "quorvel"));
    EXPECT_FALSE(modelReady(settings, RUNTIME_MODES[0]));
}

TEST_F(CatalogTest, KeysAreReturnedUntrimmed) {
    Json settings = freshSettings();
    settings["anthropicKey"] = "  sk-ant-padded-key  ";
    EXPECT_EQ(keyForProvider(settings, "anthropic"), "  sk-ant-padded-key  ");
    EXPECT_EQ(keyForProvider(settings, "openai"), std::nullopt);
    EXPECT_EQ(keyForProvider(settings, "openai-compatible"), std::nullopt);
}

TEST_F(CatalogTest, RuntimeKeyComesFromSettingsThenMirrorThenPlaceholder) {
    platform::MemoryKeyValueStore store;
    const runtime::RuntimeMirrors mirrors{store};
    Json settings = freshSettings();
    settings["quorvel"]["apiKey"] = "";
    EXPECT_EQ(keyForProvider(settings, "quorvel", &mirrors), "dv-basic");
    EXPECT_EQ(keyForProvider(settings, "quorvel"), "dv-basic");
    store.set(runtime::API_KEY_MIRROR_KEY, "mirrored-runtime-key");
    EXPECT_EQ(keyForProvider(settings, "quorvel", &mirrors), "mirrored-runtime-key");
    settings["quorvel"]["apiKey"] = "settings-runtime-key";
    EXPECT_EQ(keyForProvider(settings, "quorvel", &mirrors), "settings-runtime-key");
    EXPECT_EQ(keyForProvider(settings, "quorvel"), "settings-runtime-key");
}

TEST_F(CatalogTest, RuntimeSwitchedOffLeavesNoRuntimeEntriesButLookupStillSynthesises) {
    Json settings = freshSettings();
    settings["quorvel"]["enabled"] = false;
    EXPECT_TRUE(runtimeEntries(settings).empty());
    const auto catalog = catalogFor(settings);
    ASSERT_EQ(catalog.size(), CLOUD_MODELS.size());
    EXPECT_EQ(catalog.front().id, "gemini-3-flash-preview");

    const auto synth = findModel(settings, std::string("quorvel/vision.deep"));
    ASSERT_TRUE(synth);
    EXPECT_EQ(synth->id, "quorvel/vision.deep");
    EXPECT_EQ(synth->name, "Quorvel vision · deep");
    EXPECT_EQ(synth->provider, "quorvel");
    EXPECT_TRUE(synth->roles.empty());
    EXPECT_FALSE(modelReady(settings, *synth));

    // Off, even a built-in identifier is synthesised.
    const auto deep = findModel(settings, std::string("quorvel/deep"));
    ASSERT_TRUE(deep);
    EXPECT_EQ(deep->name, "Quorvel Auto · deep");
    EXPECT_EQ(deep->roles, (std::vector<Role>{A, W, I, V}));
    EXPECT_EQ(deep->capabilities, (std::vector<std::string>{"text", "json"}));
    EXPECT_EQ(deep->contextWindow, runtime::RUNTIME_CONTEXT_WINDOW);
    EXPECT_EQ(deep->badge, "Runtime Mode");
    ASSERT_TRUE(deep->quorvel);
    EXPECT_EQ(deep->quorvel->cls, "detect");
    EXPECT_EQ(deep->quorvel->disposition, "deep");
    EXPECT_TRUE(deep->quorvel->discovered);
    EXPECT_EQ(deep->quorvel->availability, std::nullopt);
}

TEST_F(CatalogTest, FindModelExactThenSynthesisedThenNothing) {
    const Json settings = freshSettings();
    const auto deep = findModel(settings, std::string("quorvel/deep"));
    ASSERT_TRUE(deep);
    EXPECT_EQ(deep->name, "Quorvel Deep");
    EXPECT_FALSE(deep->quorvel->discovered);

    const auto nitro = findModel(settings, std::string("quorvel/text:nitro"));
    ASSERT_TRUE(nitro);
    EXPECT_EQ(nitro->id, "quorvel/text.fast");
    EXPECT_EQ(nitro->name, "Quorvel text · fast");
    EXPECT_TRUE(nitro->roles.empty());
    EXPECT_EQ(nitro->quorvel->cls, "text");
    EXPECT_TRUE(modelReady(settings, *nitro));

    EXPECT_FALSE(findModel(settings, std::nullopt));
    EXPECT_FALSE(findModel(settings, std::string()));
    EXPECT_FALSE(findModel(settings, std::string("gpt-4o")));
    EXPECT_FALSE(findModel(settings, std::string("GPT-5")));  // exact match only
    EXPECT_FALSE(findModel(settings, std::string("custom:nobody:model")));
    EXPECT_EQ(findModel(settings, std::string("luma/ray-2"))->name, "Luma Ray 2");
}

TEST_F(CatalogTest, DiscoveredModesReplaceTheBuiltIns) {
    const Json settings = freshSettings();
    setDiscoveredRuntimeModes({discoveredMode("quorvel/vision", {}), discoveredMode("quorvel/text.deep", {W})});
    const auto runtimePart = runtimeEntries(settings);
    ASSERT_EQ(idsOf(runtimePart), (std::vector<std::string>{"quorvel/vision", "quorvel/text.deep"}));
    // An empty role list takes the built-in's roles.
    EXPECT_EQ(runtimePart[0].roles, (std::vector<Role>{A, W}));
    EXPECT_EQ(runtimePart[1].roles, (std::vector<Role>{W}));

    const auto catalog = catalogFor(settings);
    EXPECT_EQ(catalog.size(), 2 + CLOUD_MODELS.size());
    EXPECT_EQ(catalog[2].id, "gemini-3-flash-preview");

    // A built-in that was not listed is no longer in the catalog: lookup synthesises it.
    const auto deep = findModel(settings, std::string("quorvel/deep"));
    ASSERT_TRUE(deep);
    EXPECT_EQ(deep->name, "Quorvel Auto · deep");

    setDiscoveredRuntimeModes({});
    EXPECT_EQ(runtimeEntries(settings).size(), RUNTIME_MODES.size());
}

TEST_F(CatalogTest, DiscoveredUnknownModeWithNoRolesStaysRoleless) {
    setDiscoveredRuntimeModes({discoveredMode("quorvel/experimental", {})});
    const auto entries = runtimeEntries(freshSettings());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(entries[0].roles.empty());
}

TEST_F(CatalogTest, AvailabilityDecidesRuntimeReadiness) {
    const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
        {"ready", true}, {"admittable", true}, {"cloud", true}, {"unavailable", false}, {std::nullopt, true}};
    const Json settings = freshSettings();
    for (const auto& [availability, ready] : cases) {
        ModelInfo mode = discoveredMode("quorvel/image", {I});
        mode.quorvel->availability = availability;
        setDiscoveredRuntimeModes({mode});
        const auto entries = runtimeEntries(settings);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(modelReady(settings, entries[0]), ready) << availability.value_or("(absent)");
        EXPECT_EQ(idsOf(readyModelsForRole(settings, I)),
                  ready ? std::vector<std::string>{"quorvel/image"} : std::vector<std::string>{})
            << availability.value_or("(absent)");
    }
}

TEST(CustomModelIds, JoinAndSplit) {
    EXPECT_EQ(customModelId("lab-x1y2", "qwen:7b"), "custom:lab-x1y2:qwen:7b");
    const auto split = parseCustomModelId("custom:local-ollama-ab12:llama3:8b");
    ASSERT_TRUE(split);
    EXPECT_EQ(split->providerId, "local-ollama-ab12");
    EXPECT_EQ(split->modelId, "llama3:8b");
    const auto emptyModel = parseCustomModelId("custom:p:");
    ASSERT_TRUE(emptyModel);
    EXPECT_EQ(emptyModel->providerId, "p");
    EXPECT_EQ(emptyModel->modelId, "");
    for (std::string id : {"custom:no-colon", "custom:", "gpt-5", "Custom:a:b", "xcustom:a:b"})
        EXPECT_FALSE(parseCustomModelId(id)) << id;
}

TEST_F(CatalogTest, CustomEndpointEntriesAndTheirReadiness) {
    Json settings = freshSettings();
    settings = withCustomEndpoint(settings, Json::parse(R"({
        "id": "local-ollama-ab12", "name": "Local Ollama", "baseUrl": "http://localhost:11434/v1",
        "requiresAuth": false,
        "models": [{"id": "llama3:8b", "name": "Llama 3", "roles": [], "contextWindow": 8192},
                   {"id": "sdxl", "name": "SDXL", "roles": ["IMAGE"]}]
    })"));
    settings = withCustomEndpoint(settings, Json::parse(R"({
        "id": "lab-x1y2", "name": "Lab", "baseUrl": "https://lab.example/v1", "apiKey": "",
        "requiresAuth": true, "models": [{"id": "qwen:7b", "name": "Qwen", "roles": ["WRITE", "ANALYZE"]}]
    })"));

    const auto custom = customEndpointModels(settings);
    ASSERT_EQ(idsOf(custom), (std::vector<std::string>{"custom:local-ollama-ab12:llama3:8b",
                                                       "custom:local-ollama-ab12:sdxl", "custom:lab-x1y2:qwen:7b"}));
    EXPECT_EQ(custom[0].name, "Local Ollama · Llama 3");
    EXPECT_EQ(custom[0].provider, "openai-compatible");
    EXPECT_EQ(custom[0].roles, (std::vector<Role>{W, A}));
    EXPECT_EQ(custom[0].capabilities, (std::vector<std::string>{"text", "json"}));
    EXPECT_EQ(custom[0].contextWindow, 8192);
    EXPECT_EQ(custom[0].description, "Custom OpenAI-compatible endpoint (http://localhost:11434/v1).");
    EXPECT_EQ(custom[1].roles, (std::vector<Role>{I}));
    EXPECT_FALSE(custom[1].contextWindow);

    EXPECT_TRUE(providerReady(settings, "openai-compatible"));
    EXPECT_TRUE(modelReady(settings, custom[0]));   // no auth needed
    EXPECT_FALSE(modelReady(settings, custom[2]));  // auth needed, empty key
    settings["customProviders"][1]["apiKey"] = "k";  // any length will do
    EXPECT_TRUE(modelReady(settings, custom[2]));

    // The catalog ends with them, after the cloud models.
    const auto catalog = catalogFor(settings);
    EXPECT_EQ(catalog.size(), RUNTIME_MODES.size() + CLOUD_MODELS.size() + 3);
    EXPECT_EQ(catalog.back().id, "custom:lab-x1y2:qwen:7b");

    // An entry whose endpoint is gone, or whose id does not split, is not ready.
    ModelInfo orphan = custom[2];
    orphan.id = "custom:gone-0000:qwen";
    EXPECT_FALSE(modelReady(settings, orphan));
    orphan.id = "custom:nocolon";
    EXPECT_FALSE(modelReady(settings, orphan));
}

TEST_F(CatalogTest, CustomEndpointWithoutModelsStillMakesTheProviderReady) {
    Json settings = freshSettings();
    EXPECT_FALSE(providerReady(settings, "openai-compatible"));
    settings = withCustomEndpoint(settings, Json::parse(R"({"id": "e-1", "name": "E", "baseUrl": "http://e/v1",
        "requiresAuth": true, "models": []})"));
    EXPECT_TRUE(providerReady(settings, "openai-compatible"));
    EXPECT_TRUE(customEndpointModels(settings).empty());
}

TEST_F(CatalogTest, ModelsForRoleKeepCatalogOrder) {
    Json settings = freshSettings();
    settings["openAiKey"] = "sk-openai-test-key";
    const auto image = modelsForRole(settings, I);
    EXPECT_EQ(idsOf(image), (std::vector<std::string>{"quorvel/auto", "quorvel/fast", "quorvel/deep",
                                                      "quorvel/cheap", "quorvel/local", "quorvel/cluster",
                                                      "quorvel/image", "gemini-2.5-flash-image", "gpt-image-1",
                                                      "dall-e-3"}));
    settings["quorvel"]["enabled"] = false;
    EXPECT_EQ(idsOf(readyModelsForRole(settings, I)), (std::vector<std::string>{"gpt-image-1", "dall-e-3"}));
    EXPECT_EQ(idsOf(readyModelsForRole(settings, V)), (std::vector<std::string>{"sora-2", "sora-2-pro"}));
    settings.erase("openAiKey");
    EXPECT_TRUE(readyModelsForRole(settings, V).empty());
    EXPECT_EQ(modelsForRole(settings, V).front().id, "veo-3.1-fast-generate-preview");
}

TEST_F(CatalogTest, DiscoveredListCanBeReplacedWhileOthersRead) {
    const Json settings = freshSettings();
    std::atomic<bool> stop{false};
    std::atomic<int> badReads{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t)
        readers.emplace_back([&] {
            while (!stop) {
                const auto entries = runtimeEntries(settings);
                // Always one whole list: the 18 built-ins, or one of the two lists below.
                if (entries.size() != RUNTIME_MODES.size() && entries.size() != 1 && entries.size() != 2) ++badReads;
                if (!entries.empty() && entries.front().id.rfind("quorvel/", 0) != 0) ++badReads;
            }
        });
    for (int i = 0; i < 300; ++i) {
        if (i % 3 == 0) setDiscoveredRuntimeModes({discoveredMode("quorvel/text", {})});
        if (i % 3 == 1) setDiscoveredRuntimeModes({discoveredMode("quorvel/a", {W}), discoveredMode("quorvel/b", {W})});
        if (i % 3 == 2) setDiscoveredRuntimeModes({});
    }
    stop = true;
    for (auto& r : readers) r.join();
    EXPECT_EQ(badReads, 0);
}

}  // namespace
}  // namespace reelwright::routing
