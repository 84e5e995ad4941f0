/*
 * Assembles the model catalog the router chooses from: a fixed table of built-in runtime modes, a
 * fixed table of cloud models, runtime modes discovered while running, and models read from the
 * settings' custom endpoints. catalogFor joins these afresh on every call, and findModel,
 * modelsForRole and readyModelsForRole all go through it. providerReady and modelReady judge
 * readiness from the settings, reading keys through keyForProvider. The one piece of shared state
 * is the discovered list: a pointer to an immutable vector, swapped whole under a mutex so a
 * reader keeps the list it took. Settings are read as loose JSON, where absent or wrongly typed
 * fields count as missing rather than failing.
 */
#include "routing/catalog.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

namespace reelwright::routing {

using runtime::RuntimeModeDetails;

namespace {

using Strings = std::vector<std::string>;
using Roles = std::vector<Role>;

// Short aliases for the roles so each table row stays on a line or two.
constexpr Role A = Role::ANALYZE;
constexpr Role W = Role::WRITE;
constexpr Role I = Role::IMAGE;
constexpr Role V = Role::VIDEO;

// One row of the runtime-mode table; cls, disposition, accepts, produces and endpoints go into
// RuntimeModeDetails, and the rest go onto ModelInfo directly.
struct BuiltInMode {
    const char* id;
    const char* name;
    const char* cls;
    const char* disposition;
    Roles roles;
    const char* description;
    Strings capabilities;
    Strings accepts;
    const char* produces;
    Strings endpoints;
};

// Every built-in mode gets provider "quorvel", the runtime context window, the badge "Runtime
// Mode", availability "ready" and discovered false; only the table columns differ. Row order here
// becomes catalog order.
std::vector<ModelInfo> makeRuntimeModes() {
    const Roles all = {A, W, I, V};
    const Strings anyInput = {"text", "image", "audio", "pdf"};
    // Rows with an empty role list (speech, transcribe, music, embed) match no role, so
    // modelsForRole never offers them, though findModel still finds them by id.
    const std::vector<BuiltInMode> rows = {
        {"quorvel/auto", "Quorvel Auto", "detect", "auto", all,
         "Adaptive default. Works out what the request needs, uses what's already loaded, loads more only when "
         "there's room.",
         {"text", "vision", "image", "video", "code", "reasoning", "json"}, anyInput, "auto", {"chat"}},
        {"quorvel/fast", "Quorvel Fast", "detect", "fast", all,
         "Lowest TTFT. Ready models only; refuses rather than waiting on a load.",
         {"text", "vision", "image", "video", "json"}, anyInput, "auto", {"chat"}},
        {"quorvel/deep", "Quorvel Deep", "detect", "deep", all,
         "Highest quality. Frontier routes and second opinions permitted.",
         {"text", "vision", "image", "video", "reasoning", "json"}, anyInput, "auto", {"chat"}},
        {"quorvel/cheap", "Quorvel Cheap", "detect", "cheap", all,
         "Minimises marginal cost. Free/local/subscription first.",
         {"text", "vision", "image", "video", "json"}, anyInput, "auto", {"chat"}},
        {"quorvel/local", "Quorvel Local", "detect", "local", all, "On-device only. No cloud, ever.",
         {"text", "vision", "image", "video", "json"}, anyInput, "auto", {"chat"}},
        {"quorvel/fusion", "Quorvel Fusion", "detect", "fusion", {A, W}, "Family-diverse panel plus a judge.",
         {"text", "vision", "reasoning", "json"}, {"text", "image"}, "text", {"chat"}},
        {"quorvel/cluster", "Quorvel Cluster", "detect", "cluster", {W, I, V},
         "Answers from one cluster node only — no race, no substitute.", {"text", "image", "video", "json"},
         {"text"}, "auto", {"chat"}},
        {"quorvel/text", "Quorvel Text", "text", "auto", {W}, "Pinned text; no class detection.",
         {"text", "reasoning", "json"}, {"text"}, "text", {"chat"}},
        {"quorvel/code", "Quorvel Code", "code", "auto", {W}, "Code synthesis and repair.", {"text", "code", "json"},
         {"text"}, "text", {"chat"}},
        {"quorvel/vision", "Quorvel Vision", "vision", "auto", {A, W},
         "Reads images, screenshots and pages, then answers.", {"text", "vision", "json"},
         {"text", "image", "pdf"}, "text", {"chat"}},
        {"quorvel/perception", "Quorvel Perception", "perception", "auto", {A},
         "Pulls structure out of documents: text, tables, layout.", {"text", "vision", "json"},
         {"text", "pdf", "image"}, "text", {"chat"}},
        {"quorvel/image", "Quorvel Image", "image", "auto", {I}, "Makes a still.", {"image"}, {"text", "image"},
         "image", {"chat", "images"}},
        {"quorvel/video", "Quorvel Video", "video", "auto", {V}, "Makes a clip. One core at a time; minutes, not seconds.",
         {"video"}, {"text", "image"}, "video", {"chat", "videos"}},
        {"quorvel/speech", "Quorvel Speech", "speech", "auto", {}, "Reads text aloud.", {"audio"}, {"text"}, "audio",
         {"chat", "speech"}},
        {"quorvel/transcribe", "Quorvel Transcribe", "transcribe", "auto", {}, "Turns audio or video into text.",
         {"audio", "text"}, {"audio", "video"}, "text", {"chat", "transcriptions"}},
        {"quorvel/music", "Quorvel Music", "music", "auto", {}, "Composes a score.", {"audio"}, {"text"}, "audio",
         {"chat"}},
        {"quorvel/embed", "Quorvel Embed", "embed", "auto", {}, "Turns text into vectors.", {"embed"}, {"text"},
         "embedding", {"embeddings"}},
        {"quorvel/judge", "Quorvel Judge", "judge", "auto", {W}, "Grades an answer against a rubric.",
         {"text", "reasoning", "json"}, {"text"}, "text", {"chat"}},
    };
    std::vector<ModelInfo> out;
    for (const BuiltInMode& row : rows) {
        ModelInfo model;
        model.id = row.id;
        model.name = row.name;
        model.provider = "quorvel";
        model.roles = row.roles;
        model.capabilities = row.capabilities;
        model.contextWindow = runtime::RUNTIME_CONTEXT_WINDOW;
        model.description = row.description;
        model.badge = "Runtime Mode";
        RuntimeModeDetails details;
        details.cls = row.cls;
        details.disposition = row.disposition;
        details.accepts = row.accepts;
        details.produces = row.produces;
        details.endpoints = row.endpoints;
        // Marking built-ins "ready" means modelReady treats them as available whenever the runtime
        // provider itself is ready.
        details.availability = "ready";
        details.discovered = false;
        // Setting quorvel is what gives an entry runtime details; modelReady reads availability
        // from it.
        model.quorvel = details;
        out.push_back(std::move(model));
    }
    return out;
}

// The trailing fields have defaults, so most rows stop after description. A nullptr badge or
// description leaves that field unset on the model.
struct CloudRow {
    const char* id;
    const char* name;
    Roles roles;
    Strings capabilities;
    std::optional<std::int64_t> contextWindow;
    std::optional<std::int64_t> maxOutputTokens;
    const char* badge;        // nullptr: absent
    const char* description;  // nullptr: absent
    const char* wireFormat = nullptr;
    bool isFree = false;
    bool reasoning = false;
};

// Optional text fields and the two flags are written only when the row sets them, so absent ones
// keep ModelInfo's own defaults.
ModelInfo cloudEntry(const char* provider, const CloudRow& row) {
    ModelInfo model;
    model.id = row.id;
    model.name = row.name;
    model.provider = provider;
    model.roles = row.roles;
    model.capabilities = row.capabilities;
    model.contextWindow = row.contextWindow;
    model.maxOutputTokens = row.maxOutputTokens;
    if (row.badge) model.badge = row.badge;
    if (row.description) model.description = row.description;
    if (row.wireFormat) model.wireFormat = row.wireFormat;
    if (row.isFree) model.isFree = true;
    if (row.reasoning) model.reasoning = true;
    return model;
}

// Rows are added provider by provider, and the order of the add calls is the catalog order of
// CLOUD_MODELS.
std::vector<ModelInfo> makeCloudModels() {
    const Strings frontier = {"text", "vision", "code", "reasoning", "json"};
    const Strings coder = {"text", "code", "reasoning", "json"};
    const Strings vision = {"text", "vision", "reasoning", "json"};
    const Strings writer = {"text", "reasoning", "json"};
    const Strings image = {"image"};
    const Strings video = {"video"};
    // Lets rows write none for an absent context window or output limit.
    const std::nullopt_t none = std::nullopt;
    std::vector<ModelInfo> out;
    auto add = [&out](const char* provider, const std::vector<CloudRow>& rows) {
        for (const CloudRow& row : rows) out.push_back(cloudEntry(provider, row));
    };

    add("google", {
        {"gemini-3-flash-preview", "Gemini 3 Flash", {A, W}, frontier, 1048576, 65536, nullptr,
         "Preview: powerful multimodal Flash; agentic workflows."},
        {"gemini-3.1-flash-lite", "Gemini 3.1 Flash-Lite", {A, W}, frontier, 1048576, 65536, nullptr,
         "Stable low-latency, cost-effective multimodal model."},
        {"gemini-3.1-pro-preview", "Gemini 3.1 Pro", {A, W}, frontier, 1048576, 65536, nullptr,
         "Next-gen reasoning, coding, and multimodal intelligence."},
        {"gemini-2.5-flash-image", "Gemini 2.5 Flash Image", {I}, image, none, none, nullptr,
         "Native 4:3 sitcom frame renderer. Fast, consistent characters."},
        {"veo-3.1-fast-generate-preview", "Veo 3.1 Fast", {V}, video, none, none, "HD • FAST",
         "720p clips from a still plus a prompt. Requires a paid project."},
        {"veo-3.1-generate-preview", "Veo 3.1", {V}, video, none, none, "HD",
         "Higher-fidelity Veo pass. Slower, better motion."},
        {"veo-2.0-generate-001", "Veo 2", {V}, video, none, none, "LEGACY",
         "Previous-generation Veo. Cheaper per clip; softer motion. Good fallback when 3.1 is congested."},
    });
    add("openai", {
        {"gpt-5.5-2026-04-23", "GPT-5.5", {A, W}, frontier, 1050000, 128000, nullptr,
         "Latest GPT-5 baseline for coding, agents, long-context retrieval, and grounded assistants."},
        {"gpt-5.4-pro", "ChatGPT 5.4 Pro", {A, W}, frontier, 1000000, none, nullptr,
         "Higher-performance variant for demanding reasoning, coding, and long-form output."},
        {"gpt-5.4", "ChatGPT 5.4", {A, W}, frontier, 1000000, none, nullptr,
         "General reasoning model with 1M-token context."},
        {"gpt-5.2", "GPT-5.2", {A, W}, frontier, 256000, none, nullptr,
         "Expanded context, enhanced reasoning, and strong code generation."},
        {"gpt-5", "GPT-5 Preview", {A, W}, frontier, 200000, none, nullptr,
         "Next-generation reasoning and multimodal capabilities."},
        {"gpt-image-1", "GPT Image 1", {I}, image, none, none, nullptr,
         "OpenAI image model. Strong prompt adherence for period styling."},
        {"dall-e-3", "DALL·E 3", {I}, image, none, none, nullptr, "Classic renderer. Reliable, square-first."},
        {"sora-2", "Sora 2", {V}, video, none, none, "SORA",
         "OpenAI video via the async /v1/videos API. Needs Sora API access on your key."},
        {"sora-2-pro", "Sora 2 Pro", {V}, video, none, none, "SORA • PRO",
         "Higher-fidelity Sora tier. Slower and pricier per clip."},
    });
    add("anthropic", {
        {"claude-fable-5", "Claude Fable 5", {A, W}, frontier, 1000000, 128000, nullptr,
         "Opus 4.8-class capability, tuned for narrative work."},
        {"claude-opus-4-8", "Claude Opus 4.8", {A, W}, frontier, 1000000, 128000, nullptr,
         "Most capable Claude entry."},
        {"claude-opus-4-7", "Claude Opus 4.7", {A, W}, frontier, 1000000, 128000, nullptr, nullptr},
        {"claude-opus-4-6", "Claude Opus 4.6", {A, W}, frontier, 1000000, 128000, nullptr, nullptr},
        {"claude-sonnet-4-6", "Claude Sonnet 4.6", {A, W}, frontier, 1000000, 64000, nullptr, nullptr},
        {"claude-opus-4-5-20251101", "Claude 4.5 Opus", {A, W}, frontier, 200000, none, nullptr,
         "Premium model with maximum intelligence."},
        {"claude-sonnet-4-5-20250929", "Claude 4.5 Sonnet", {A, W}, frontier, 200000, none, nullptr,
         "Best for complex agents and coding tasks."},
    });
    // These rows also fill wireFormat, the text after the description; cloudEntry records it only
    // when it is set.
    add("opencode-go", {
        {"opencode-go/mimo-v2.5-pro", "MiMo v2.5 Pro (Go)", {W}, coder, 200000, none, nullptr,
         "Flagship MiMo for deep reasoning and multi-file coding.", "openai"},
        {"opencode-go/kimi-k2.6", "Kimi K2.6 (Go)", {W}, coder, 200000, none, nullptr, "Long-context coding agent.",
         "openai"},
        {"opencode-go/minimax-m2.7", "MiniMax M2.7 (Go)", {W}, coder, 200000, none, nullptr,
         "High-throughput, long-context coding.", "anthropic"},
        {"opencode-go/deepseek-v4-pro", "DeepSeek V4 Pro (Go)", {W}, coder, 128000, none, nullptr,
         "Premium reasoning open model.", "openai"},
        {"opencode-go/deepseek-v4-flash", "DeepSeek V4 Flash (Go)", {W}, coder, 128000, none, nullptr,
         "Fast, high-volume DeepSeek V4.", "openai"},
        {"opencode-go/glm-5.1", "GLM 5.1 (Go)", {W}, coder, 128000, none, nullptr,
         "Zhipu GLM 5.1 for coding and reasoning.", "openai"},
        {"opencode-go/qwen3.6-plus", "Qwen 3.6 Plus (Go)", {W}, coder, 128000, none, nullptr,
         "Fast, low-cost open coder.", "openai"},
        {"opencode-go/mimo-v2.5", "MiMo v2.5 (Go)", {W}, coder, 128000, none, nullptr,
         "Ultra-fast Xiaomi MiMo coder.", "openai"},
    });
    // The ":free" rows set both isFree and reasoning, the paid Gemma and Step rows set reasoning
    // only, and Mistral Large sets neither.
    add("openrouter", {
        {"openrouter/google/gemma-4-31b-it:free", "Gemma 4 31B Dense Free", {W}, coder, 262144, none, "FREE",
         "Free Google open flagship path for coding, multilingual work and agentic workflows.", nullptr, true, true},
        {"openrouter/google/gemma-4-26b-a4b-it:free", "Gemma 4 26B MoE Free", {A, W}, vision, 262144, none, "FREE",
         "Free efficient open MoE; supports text, image and video inputs.", nullptr, true, true},
        {"openrouter/google/gemma-4-26b-a4b-it", "Gemma 4 26B MoE", {A, W}, vision, 262144, none, nullptr,
         "Efficient open MoE option; supports text, image and video inputs.", nullptr, false, true},
        {"openrouter/stepfun/step-3.5-flash:free", "Step 3.5 Flash Free", {W}, writer, 256000, none, "FREE",
         "Free fast variant when available on OpenRouter.", nullptr, true, true},
        {"openrouter/stepfun/step-3.5-flash", "Step 3.5 Flash", {W}, writer, 262144, none, nullptr,
         "Fast UI, routing, quick planning and high-throughput agent loops.", nullptr, false, true},
        {"openrouter/nvidia/nemotron-3-super-120b-a12b:free", "Nemotron 3 Super Free", {W}, writer, 262144, none,
         "FREE", "Free reasoning-enabled testing model.", nullptr, true, true},
        {"openrouter/nvidia/nemotron-3-nano-omni-30b-a3b-reasoning:free", "Nemotron 3 Nano Omni Free", {A, W},
         vision, 256000, none, "FREE", "Free multimodal reasoning and streaming usage-test model.", nullptr, true,
         true},
        {"openrouter/mistralai/mistral-large-2512", "Mistral Large 3", {W}, writer, 262144, none, nullptr,
         "European language, enterprise writing, multilingual reasoning and structured analysis."},
    });
    add("runway", {
        {"runway/gen4_turbo", "Runway Gen-4 Turbo", {V}, video, none, none, "GEN-4",
         "Image-to-video with strong camera control. Animates the scene frame."},
        {"runway/gen3a_turbo", "Runway Gen-3 Alpha Turbo", {V}, video, none, none, "GEN-3 • FAST",
         "Faster, lower-cost Runway tier for quick motion passes."},
    });
    add("luma", {
        {"luma/ray-2", "Luma Ray 2", {V}, video, none, none, "DREAM",
         "Dream Machine flagship. Text-to-video; uses the frame when it is web-hosted."},
        {"luma/ray-flash-2", "Luma Ray Flash 2", {V}, video, none, none, "DREAM • FAST",
         "Fast, low-cost Ray tier for drafts and dailies."},
    });
    // CloudRow has no pricing column, so the price is patched on after the tables are built; only
    // the row with this id receives it.
    for (ModelInfo& model : out)
        if (model.id == "claude-fable-5") model.pricing = runtime::Pricing{10, 50};
    return out;
}

// Stands in for the key-value mirrors when the caller has none: reads nothing, keeps nothing.
class NoMirrorStore : public platform::KeyValueStore {
public:
    // get always answers nothing, and set and remove drop their input, so a key lookup through
    // this store finds no stored entry.
    std::optional<std::string> get(const std::string&) override { return std::nullopt; }
    void set(const std::string&, const std::string&) override {}
    void remove(const std::string&) override {}
};

// The discovered list is swapped whole under the lock; readers keep the snapshot they took.
std::mutex discoveredMutex;
// Starts as an empty list rather than null, so every snapshot can be dereferenced; an empty list
// means nothing has been discovered.
std::shared_ptr<const std::vector<ModelInfo>> discovered = std::make_shared<const std::vector<ModelInfo>>();

// Copies only the pointer under the lock. The vector is const, so the caller reads it unlocked
// while a later set replaces just the pointer.
std::shared_ptr<const std::vector<ModelInfo>> discoveredSnapshot() {
    std::lock_guard<std::mutex> lock(discoveredMutex);
    return discovered;
}

// Casting to unsigned char keeps bytes above 0x7f from reaching std::isspace as negative values,
// which it does not accept.
bool isWhite(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isWhite(text.front())) text.remove_prefix(1);
    while (!text.empty() && isWhite(text.back())) text.remove_suffix(1);
    return text;
}

// Returns the string as is and an integer as its JSON text; anything else, or a non-object, gives
// the fallback. For example {"id": 7} yields "7", while {"id": 7.5} yields the fallback.
std::string textOr(const Json& object, const char* key, const std::string& fallback = "") {
    if (!object.is_object()) return fallback;
    auto it = object.find(key);
    if (it == object.end()) return fallback;
    if (it->is_string()) return it->get<std::string>();
    // Ids written as numbers in an imported record still compare as text.
    if (it->is_number_integer() || it->is_number_unsigned()) return it->dump();
    return fallback;
}

// Auth counts as required unless the field is a boolean false; an absent or non-boolean value
// counts as true.
bool requiresAuth(const Json& endpoint) {
    auto it = endpoint.find("requiresAuth");
    return it == endpoint.end() || !it->is_boolean() || it->get<bool>();
}

}  // namespace

const std::vector<ModelInfo> RUNTIME_MODES = makeRuntimeModes();
const std::vector<ModelInfo> CLOUD_MODELS = makeCloudModels();

// Builds the new list before taking the lock so the lock is held only for the pointer swap; the
// old list is freed when its last snapshot holder lets go.
void setDiscoveredRuntimeModes(std::vector<ModelInfo> modes) {
    auto next = std::make_shared<const std::vector<ModelInfo>>(std::move(modes));
    std::lock_guard<std::mutex> lock(discoveredMutex);
    discovered = std::move(next);
}

// Returns a copy, so the caller is unaffected by later swaps.
std::vector<ModelInfo> discoveredRuntimeModes() { return *discoveredSnapshot(); }

std::optional<std::string> settingsText(const Json& settings, std::string_view field) {
    if (!settings.is_object()) return std::nullopt;
    auto it = settings.find(std::string(field));
    if (it == settings.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// The pointer refers into settings, so it must not outlive that object.
const Json* runtimeSubRecord(const Json& settings) {
    if (!settings.is_object()) return nullptr;
    auto it = settings.find("quorvel");
    if (it == settings.end() || !it->is_object()) return nullptr;
    return &*it;
}

// An enabled field equal to false removes every runtime entry. With nothing discovered, the
// built-ins are used; otherwise the discovered list replaces them entirely. A discovered entry
// with no roles borrows the roles of the built-in with the same id: a role-less "quorvel/fast"
// gets all four roles, while an unknown id stays role-less.
std::vector<ModelInfo> runtimeEntries(const Json& settings) {
    const Json* sub = runtimeSubRecord(settings);
    if (sub && sub->contains("enabled") && (*sub)["enabled"] == false) return {};
    auto snapshot = discoveredSnapshot();
    if (snapshot->empty()) return RUNTIME_MODES;
    std::vector<ModelInfo> out;
    out.reserve(snapshot->size());
    for (const ModelInfo& entry : *snapshot) {
        ModelInfo copy = entry;
        if (copy.roles.empty()) {
            auto builtIn = std::find_if(RUNTIME_MODES.begin(), RUNTIME_MODES.end(),
                                        [&](const ModelInfo& m) { return m.id == copy.id; });
            if (builtIn != RUNTIME_MODES.end()) copy.roles = builtIn->roles;
        }
        out.push_back(std::move(copy));
    }
    return out;
}

// For example ("lab", "llama") gives "custom:lab:llama".
std::string customModelId(std::string_view providerId, std::string_view modelId) {
    return "custom:" + std::string(providerId) + ":" + std::string(modelId);
}

// The provider part ends at the first colon after the prefix, and everything after it, colons
// included, is the model id: "custom:lab:org:m" gives provider "lab" and model "org:m". An id
// without a second colon gives nullopt.
std::optional<CustomModelRef> parseCustomModelId(std::string_view id) {
    constexpr std::string_view prefix = "custom:";
    // substr from position 0 never throws, so an id shorter than the prefix simply fails the
    // comparison.
    if (id.substr(0, prefix.size()) != prefix) return std::nullopt;
    std::string_view rest = id.substr(prefix.size());
    auto colon = rest.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    return CustomModelRef{std::string(rest.substr(0, colon)), std::string(rest.substr(colon + 1))};
}

// Ids are compared through textOr, so a numeric id matches its decimal text; the first match wins
// and later duplicates are never reached.
const Json* findCustomProvider(const Json& settings, std::string_view providerId) {
    if (!settings.is_object()) return nullptr;
    auto it = settings.find("customProviders");
    if (it == settings.end() || !it->is_array()) return nullptr;
    for (const Json& endpoint : *it)
        if (endpoint.is_object() && textOr(endpoint, "id") == providerId) return &endpoint;
    return nullptr;
}

// Each object in an endpoint's models array becomes one entry; items that are not objects, and
// endpoints without a models array, are skipped. A missing id gives an empty part, for example
// "custom:lab:".
std::vector<ModelInfo> customEndpointModels(const Json& settings) {
    std::vector<ModelInfo> out;
    if (!settings.is_object()) return out;
    auto it = settings.find("customProviders");
    if (it == settings.end() || !it->is_array()) return out;
    for (const Json& endpoint : *it) {
        if (!endpoint.is_object()) continue;
        auto models = endpoint.find("models");
        if (models == endpoint.end() || !models->is_array()) continue;
        for (const Json& m : *models) {
            if (!m.is_object()) continue;
            ModelInfo model;
            model.id = customModelId(textOr(endpoint, "id"), textOr(m, "id"));
            model.name = textOr(endpoint, "name") + " · " + textOr(m, "name");
            model.provider = "openai-compatible";
            // Role names that roleFromName rejects are dropped silently.
            if (auto roles = m.find("roles"); roles != m.end() && roles->is_array())
                for (const Json& r : *roles)
                    if (r.is_string())
                        if (auto role = runtime::roleFromName(r.get<std::string>())) model.roles.push_back(*role);
            // A model that ends up with no usable role defaults to WRITE and ANALYZE, so it is
            // still offered for those roles.
            if (model.roles.empty()) model.roles = {Role::WRITE, Role::ANALYZE};
            model.capabilities = {"text", "json"};
            // A fractional window is truncated toward zero: 8192.9 becomes 8192.
            if (auto cw = m.find("contextWindow"); cw != m.end() && cw->is_number())
                model.contextWindow =
                    cw->is_number_float() ? static_cast<std::int64_t>(cw->get<double>()) : cw->get<std::int64_t>();
            model.description = "Custom OpenAI-compatible endpoint (" + textOr(endpoint, "baseUrl") + ").";
            out.push_back(std::move(model));
        }
    }
    return out;
}

// The cloud table is copied in on each call, while the custom entries are built locally, so they
// are moved.
std::vector<ModelInfo> catalogFor(const Json& settings) {
    std::vector<ModelInfo> out = runtimeEntries(settings);
    out.insert(out.end(), CLOUD_MODELS.begin(), CLOUD_MODELS.end());
    std::vector<ModelInfo> custom = customEndpointModels(settings);
    out.insert(out.end(), std::make_move_iterator(custom.begin()), std::make_move_iterator(custom.end()));
    return out;
}

// A missing or empty id gives nullopt. The full catalog is searched first; after that, an entry is
// built only for ids that isRuntimeModeId accepts. A class c with disposition d gives the name
// "Quorvel c · d", and "auto" adds no suffix. Only class-less ids get roles. This fallback ignores
// the sub-record, so a runtime id still resolves when runtime entries are disabled, and modelReady
// then reports it not ready.
std::optional<ModelInfo> findModel(const Json& settings, const std::optional<std::string>& id) {
    if (!id || id->empty()) return std::nullopt;
    // Iterates a temporary catalog, so the match can be moved out.
    for (ModelInfo& model : catalogFor(settings))
        if (model.id == *id) return std::move(model);
    if (!runtime::isRuntimeModeId(*id)) return std::nullopt;

    runtime::ModeParse parse = runtime::parseModeId(*id);
    ModelInfo model;
    model.id = parse.id;
    model.name = "Quorvel " + parse.cls.value_or("Auto");
    if (parse.disposition != "auto") model.name += " · " + parse.disposition;
    model.provider = "quorvel";
    if (!parse.cls) model.roles = {Role::ANALYZE, Role::WRITE, Role::IMAGE, Role::VIDEO};
    model.capabilities = {"text", "json"};
    model.contextWindow = runtime::RUNTIME_CONTEXT_WINDOW;
    model.badge = "Runtime Mode";
    RuntimeModeDetails details;
    details.cls = parse.cls.value_or("detect");
    details.disposition = parse.disposition;
    // availability is left at its default here, unlike the built-ins, which are "ready".
    details.discovered = true;
    model.quorvel = details;
    return model;
}

// The address must be text with something other than ASCII white space, so "   " fails.
bool hasCustomBaseUrl(const Json& endpoint) {
    auto it = endpoint.find("baseUrl");
    return it != endpoint.end() && it->is_string() && !trimmed(it->get_ref<const std::string&>()).empty();
}

// A key counts as set only when more than 10 characters remain after trimming; "sk-123" fails, and
// any 11-character key passes, with no further check.
bool keyLooksSet(const std::optional<std::string>& key) { return key && trimmed(*key).size() > 10; }

// Unlike runtimeEntries, a missing runtime sub-record makes "quorvel" not ready. The
// "openai-compatible" provider is ready when any endpoint has an address. The listed cloud
// providers depend on key length, and any other name is false.
bool providerReady(const Json& settings, std::string_view provider) {
    if (provider == "quorvel") {
        const Json* sub = runtimeSubRecord(settings);
        return sub && !(sub->contains("enabled") && (*sub)["enabled"] == false);
    }
    if (provider == "openai-compatible") {
        if (!settings.is_object()) return false;
        auto it = settings.find("customProviders");
        if (it == settings.end() || !it->is_array()) return false;
        return std::any_of(it->begin(), it->end(), [](const Json& e) { return e.is_object() && hasCustomBaseUrl(e); });
    }
    if (provider == "google" || provider == "openai" || provider == "anthropic" || provider == "openrouter" ||
        provider == "opencode-go" || provider == "runway" || provider == "luma")
        return keyLooksSet(keyForProvider(settings, provider));
    return false;
}

// A custom model needs a parsable id and an endpoint with an address, plus either no auth or a
// non-empty apiKey (untrimmed, so " " passes). A runtime entry without details counts as
// available. Every other model defers to its provider.
bool modelReady(const Json& settings, const ModelInfo& model) {
    if (model.provider == "openai-compatible") {
        auto ref = parseCustomModelId(model.id);
        if (!ref) return false;
        const Json* endpoint = findCustomProvider(settings, ref->providerId);
        if (!endpoint || !hasCustomBaseUrl(*endpoint)) return false;
        return !requiresAuth(*endpoint) || !textOr(*endpoint, "apiKey").empty();
    }
    if (model.provider == "quorvel") {
        if (!providerReady(settings, "quorvel")) return false;
        return !(model.quorvel && model.quorvel->availability == "unavailable");
    }
    return providerReady(settings, model.provider);
}

// Builds the catalog once per call; readyModelsForRole builds it through here and then rereads the
// settings for each model.
std::vector<ModelInfo> modelsForRole(const Json& settings, Role role) {
    std::vector<ModelInfo> out;
    for (ModelInfo& model : catalogFor(settings))
        if (model.hasRole(role)) out.push_back(std::move(model));
    return out;
}

std::vector<ModelInfo> readyModelsForRole(const Json& settings, Role role) {
    std::vector<ModelInfo> out;
    for (ModelInfo& model : modelsForRole(settings, role))
        if (modelReady(settings, model)) out.push_back(std::move(model));
    return out;
}

// Cloud keys come straight from their settings field, untrimmed, and "quorvel" goes to
// runtimeKeyOf. Any other provider, including "openai-compatible", gives nullopt.
std::optional<std::string> keyForProvider(const Json& settings, std::string_view provider,
                                          const runtime::RuntimeMirrors* mirrors) {
    static constexpr std::pair<std::string_view, std::string_view> fields[] = {
        {"google", "geminiKey"},         {"openai", "openAiKey"},   {"anthropic", "anthropicKey"},
        {"openrouter", "openRouterKey"}, {"opencode-go", "openCodeGoKey"}, {"runway", "runwayKey"},
        {"luma", "lumaKey"},
    };
    for (const auto& [name, field] : fields)
        if (name == provider) return settingsText(settings, field);
    if (provider == "quorvel") {
        if (mirrors) return runtime::runtimeKeyOf(&settings, *mirrors);
        // Without mirrors, an empty store stands in, so no stored key entry is found.
        NoMirrorStore none;
        return runtime::runtimeKeyOf(&settings, runtime::RuntimeMirrors{none});
    }
    return std::nullopt;
}

}  // namespace reelwright::routing
