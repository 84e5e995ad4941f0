#pragma once
#include <string>

#include "platform/json.h"
#include "platform/key_value_store.h"
#include "platform/secret_box.h"

namespace reelwright::runtime {

inline constexpr const char* DEFAULT_RUNTIME_BASE_URL = "http://127.0.0.1:8088/v1";
inline constexpr const char* RUNTIME_KEY_PLACEHOLDER = "dv-basic";
inline constexpr const char* DEFAULT_RUNTIME_APP_NAME = "reelwright";
inline constexpr const char* BASE_URL_MIRROR_KEY = "quorvel_quorvel_base_url";
inline constexpr const char* API_KEY_MIRROR_KEY = "quorvel_quorvel_api_key";

// The two key-value entries that mirror the last saved runtime address and key.
// The key entry is held protected when a box is given. Never fails outward: an entry
// that cannot be read or opened gives "", a failing write is skipped.
struct RuntimeMirrors {
    platform::KeyValueStore& store;
    const platform::SecretBox* box = nullptr;

    std::string baseUrl() const;
    std::string key() const;
    void setBaseUrl(const std::string& value) const;
    void setKey(const std::string& value) const;
    void removeKey() const;
};

// A new RuntimeSettings record with the defaults (mirrors first, then the built-in values).
Json runtimeDefaults(const RuntimeMirrors& mirrors);
std::string normaliseRuntimeBaseUrl(const std::string& text);
std::string runtimeOrigin(const std::string& baseUrl);
std::string runtimeBaseUrlOf(const Json& settings);
std::string normaliseRuntimeKey(const std::string& text);
// settings may be null (no Settings record at hand).
std::string runtimeKeyOf(const Json* settings, const RuntimeMirrors& mirrors);
std::string runtimeAppName(const Json& settings);

}  // namespace reelwright::runtime
