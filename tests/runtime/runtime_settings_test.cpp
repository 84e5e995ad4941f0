/*
 * Checks the pure helpers that normalise a runtime base URL, origin and key, and the accessors
 * that read them from a settings record with mirrored values as fallback. It also checks how
 * `RuntimeMirrors` stores the key, sealed by a `SecretBox` when one is given, and how it behaves
 * over a store that throws. Precedence runs from the settings value, through the mirror entry, to
 * the built-in default. Each test uses its own in-memory store.
 */
#include "runtime/runtime_settings.h"

#include <gtest/gtest.h>

namespace reelwright::runtime {
namespace {

using platform::MemoryKeyValueStore;
using platform::SecretBox;

TEST(RuntimeBaseUrl, NormalForms) {
    const std::pair<std::string, std::string> cases[] = {
        {"localhost:8088", "http://localhost:8088/v1"},
        {"http://127.0.0.1:8088/v1/chat/completions", "http://127.0.0.1:8088/v1"},
        {"http://127.0.0.1:8088///", "http://127.0.0.1:8088/v1"},
        {"", "http://127.0.0.1:8088/v1"},
        {"   \t ", "http://127.0.0.1:8088/v1"},
        {"http://box:8088/V1", "http://box:8088/V1"},
        {"  HTTPS://gpu.lan/v1/  ", "HTTPS://gpu.lan/v1"},
        {"https://gpu.lan/api/V1/Models", "https://gpu.lan/api/v1"},
        {"http://h/v1/images/generations?x=1", "http://h/v1"},
        {"http://h/v1/videos/abc", "http://h/v1"},
        {"http://h/v1/embeddings", "http://h/v1"},
        {"http://h/v1/other", "http://h/v1/other/v1"},
        {"http://h/prefix", "http://h/prefix/v1"},
        {"192.168.1.20:9000/v1/", "http://192.168.1.20:9000/v1"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(normaliseRuntimeBaseUrl(input), expected) << "'" << input << "'";
        // The normal form is a fixed point.
        EXPECT_EQ(normaliseRuntimeBaseUrl(expected), expected) << expected;
    }
}

// The origin lower-cases the scheme and host and drops the default port 443 for https. It keeps a
// bracketed IPv6 host with its port. Text that does not parse only loses its "/V1" tail.
TEST(RuntimeBaseUrl, Origin) {
    const std::pair<std::string, std::string> cases[] = {
        {"http://127.0.0.1:8088/v1", "http://127.0.0.1:8088"},
        {"HTTPS://Gpu.Lan:443/api/v1", "https://gpu.lan"},
        {"http://[::1]:8088/v1", "http://[::1]:8088"},
        {"not a url/V1", "not a url"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(runtimeOrigin(input), expected) << input;
}

// A leading "Bearer" in any case, followed by blanks, is stripped along with surrounding blanks. A
// blank key becomes the "dv-basic" placeholder. "bearer" alone, "Bearer " trimmed to "Bearer", and
// "Bearersk-1" stay as they are, because the prefix is only removed when a token follows it after
// blanks.
TEST(RuntimeKey, NormalForms) {
    const std::pair<std::string, std::string> cases[] = {
        {"Bearer sk-local-123", "sk-local-123"},
        {"  bEaReR \t sk-local-123  ", "sk-local-123"},
        {"", "dv-basic"},
        {"   ", "dv-basic"},
        {"bearer", "bearer"},
        {"Bearer ", "Bearer"},
        {"Bearersk-1", "Bearersk-1"},
        {"dv-pro-42", "dv-pro-42"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(normaliseRuntimeKey(input), expected) << "'" << input << "'";
}

// `runtimeKeyOf` accepts a null settings pointer. Its order is the settings key, then the mirrored
// key, then "dv-basic", and an empty settings key counts as absent. Mirrored values are normalised
// too, so "Bearer mirrored-key" reads as "mirrored-key". An empty app name falls back to
// "reelwright" just like a missing one.
TEST(RuntimeAccessors, BaseUrlKeyAndAppNameOfSettings) {
    MemoryKeyValueStore store;
    RuntimeMirrors mirrors{store};
    Json none = Json::object();
    EXPECT_EQ(runtimeBaseUrlOf(none), DEFAULT_RUNTIME_BASE_URL);
    EXPECT_EQ(runtimeKeyOf(nullptr, mirrors), "dv-basic");
    EXPECT_EQ(runtimeKeyOf(&none, mirrors), "dv-basic");
    EXPECT_EQ(runtimeAppName(none), "reelwright");

    store.set(API_KEY_MIRROR_KEY, "Bearer mirrored-key");
    EXPECT_EQ(runtimeKeyOf(nullptr, mirrors), "mirrored-key");
    Json emptyKey = {{"quorvel", {{"apiKey", ""}}}};
    EXPECT_EQ(runtimeKeyOf(&emptyKey, mirrors), "mirrored-key");

    Json settings = {{"quorvel", {{"baseUrl", "10.0.0.5:8088"}, {"apiKey", " bearer  own-key "}, {"appName", "kiosk"}}}};
    EXPECT_EQ(runtimeBaseUrlOf(settings), "http://10.0.0.5:8088/v1");
    EXPECT_EQ(runtimeKeyOf(&settings, mirrors), "own-key");
    EXPECT_EQ(runtimeAppName(settings), "kiosk");
    Json emptyName = {{"quorvel", {{"appName", ""}}}};
    EXPECT_EQ(runtimeAppName(emptyName), "reelwright");
}

// The dump fixes both the full set of default fields and their order. Mirrored base URL and key
// then replace the built-in values, while the optional `cluster` and `mediaPrivacy` fields never
// appear in defaults.
TEST(RuntimeDefaults, ComeFromTheMirrorsThenTheBuiltInValues) {
    MemoryKeyValueStore store;
    SecretBox box(std::string(32, 'k'));
    RuntimeMirrors mirrors{store, &box};
    Json defaults = runtimeDefaults(mirrors);
    EXPECT_EQ(defaults.dump(),
              R"({"enabled":true,"baseUrl":"http://127.0.0.1:8088/v1","apiKey":"dv-basic","disposition":"auto",)"
              R"("autoClass":true,"useNativeRoutes":true,"persistCluster":false,"health":"unknown"})");

    mirrors.setBaseUrl("http://gpu.lan:8088/v1");
    mirrors.setKey("sk-runtime-secret");
    defaults = runtimeDefaults(mirrors);
    EXPECT_EQ(defaults["baseUrl"], "http://gpu.lan:8088/v1");
    EXPECT_EQ(defaults["apiKey"], "sk-runtime-secret");
    EXPECT_FALSE(defaults.contains("cluster"));
    EXPECT_FALSE(defaults.contains("mediaPrivacy"));
}

// With a box, the stored key entry is sealed and never holds the plain key, yet `key()` reads it
// back. A plain entry is still read as it is. An entry sealed under another box reads as empty, so
// the key falls back to "dv-basic", and it is not deleted. `removeKey` erases the entry.
TEST(RuntimeMirrors, KeyEntryIsHeldProtected) {
    MemoryKeyValueStore store;
    SecretBox box(std::string(32, 'k'));
    RuntimeMirrors mirrors{store, &box};
    mirrors.setKey("sk-runtime-secret");
    std::string raw = store.get(API_KEY_MIRROR_KEY).value();
    EXPECT_TRUE(SecretBox::isProtected(raw));
    EXPECT_EQ(raw.find("sk-runtime-secret"), std::string::npos);
    EXPECT_EQ(mirrors.key(), "sk-runtime-secret");

    // An older plain entry is still read.
    store.set(API_KEY_MIRROR_KEY, "plain-old-key");
    EXPECT_EQ(mirrors.key(), "plain-old-key");

    // An entry sealed under a lost key reads as nothing, and is left in place.
    SecretBox other(std::string(32, 'z'));
    std::string foreign = other.protect("lost");
    store.set(API_KEY_MIRROR_KEY, foreign);
    EXPECT_EQ(mirrors.key(), "");
    EXPECT_EQ(runtimeKeyOf(nullptr, mirrors), "dv-basic");
    EXPECT_EQ(store.get(API_KEY_MIRROR_KEY), foreign);

    mirrors.removeKey();
    EXPECT_EQ(store.get(API_KEY_MIRROR_KEY), std::nullopt);
}

// A store that fails every call, whatever its contract says.
class ThrowingStore : public platform::KeyValueStore {
public:
    // Each override throws, so any store call made by the code under test surfaces as an exception
    // unless it is caught.
    std::optional<std::string> get(const std::string&) override { throw std::runtime_error("disk gone"); }
    void set(const std::string&, const std::string&) override { throw std::runtime_error("disk gone"); }
    void remove(const std::string&) override { throw std::runtime_error("disk gone"); }
};

// Over a throwing store, every write is swallowed and every read acts as empty, so defaults and
// the key fall back to their built-in values instead of failing.
TEST(RuntimeMirrors, AFailingStoreReadsEmptyAndSkipsWrites) {
    ThrowingStore store;
    RuntimeMirrors mirrors{store};
    EXPECT_NO_THROW(mirrors.setBaseUrl("http://x/v1"));
    EXPECT_NO_THROW(mirrors.setKey("k"));
    EXPECT_NO_THROW(mirrors.removeKey());
    EXPECT_EQ(mirrors.baseUrl(), "");
    EXPECT_EQ(runtimeDefaults(mirrors)["baseUrl"], DEFAULT_RUNTIME_BASE_URL);
    EXPECT_EQ(runtimeKeyOf(nullptr, mirrors), "dv-basic");
}

}  // namespace
}  // namespace reelwright::runtime
