/*
 * Reads, normalises and mirrors the runtime connection settings: a base URL, an access key and an
 * app name held as strings in the "quorvel" sub-record of a settings JSON, plus a key-value store
 * that mirrors the last saved address and key. Readers look in the settings record first, then in
 * the mirrors, then use the built-in defaults. Each base URL or key found on the way passes
 * through its normalise function, so stored and fallback values come out in one shape.
 * runtimeDefaults builds a fresh record from the mirrors in the same way.
 */
#include "runtime/runtime_settings.h"

#include <cctype>

#include "platform/log.h"
#include "platform/text_case.h"
#include "runtime/url.h"

namespace reelwright::runtime {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Strips the six ASCII whitespace characters from both ends; an all-space input gives "".
std::string trim(std::string_view text) {
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return std::string(text);
}

// The text of a string member of the quorvel sub-record, or nothing.
std::optional<std::string> runtimeText(const Json& settings, const char* key) {
    // A settings value that is not an object, has no "quorvel" object, or holds a non-string
    // member gives nothing rather than throwing.
    if (!settings.is_object()) return std::nullopt;
    auto quorvel = settings.find("quorvel");
    if (quorvel == settings.end() || !quorvel->is_object()) return std::nullopt;
    auto value = quorvel->find(key);
    if (value == quorvel->end() || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

}  // namespace

std::string RuntimeMirrors::baseUrl() const {
    try {
        return store.get(BASE_URL_MIRROR_KEY).value_or("");
    } catch (const std::exception&) {
        return "";
    }
}

std::string RuntimeMirrors::key() const {
    try {
        std::string stored = store.get(API_KEY_MIRROR_KEY).value_or("");
        // Without a box, or when the stored text is not in protected form (including ""), the
        // stored text is returned as it is.
        if (box == nullptr || !platform::SecretBox::isProtected(stored)) return stored;
        return box->reveal(stored);
    } catch (const platform::SecretError& error) {
        platform::logWarn(std::string("The saved runtime key could not be opened: ") + error.what());
        return "";
    } catch (const std::exception&) {
        return "";
    }
}

void RuntimeMirrors::setBaseUrl(const std::string& value) const {
    try {
        store.set(BASE_URL_MIRROR_KEY, value);
    } catch (const std::exception&) {
    }
}

void RuntimeMirrors::setKey(const std::string& value) const {
    try {
        // With a box the key is stored protected, so key() needs the same box to read it back.
        store.set(API_KEY_MIRROR_KEY, box != nullptr ? box->protect(value) : value);
    } catch (const std::exception&) {
    }
}

void RuntimeMirrors::removeKey() const {
    try {
        store.remove(API_KEY_MIRROR_KEY);
    } catch (const std::exception&) {
    }
}

Json runtimeDefaults(const RuntimeMirrors& mirrors) {
    std::string baseUrl = mirrors.baseUrl();
    std::string key = mirrors.key();
    Json defaults = Json::object();
    defaults["enabled"] = true;
    defaults["baseUrl"] = baseUrl.empty() ? std::string(DEFAULT_RUNTIME_BASE_URL) : normaliseRuntimeBaseUrl(baseUrl);
    defaults["apiKey"] = key.empty() ? std::string(RUNTIME_KEY_PLACEHOLDER) : normaliseRuntimeKey(key);
    defaults["disposition"] = "auto";
    defaults["autoClass"] = true;
    defaults["useNativeRoutes"] = true;
    defaults["persistCluster"] = false;
    defaults["health"] = "unknown";
    return defaults;
}

std::string normaliseRuntimeBaseUrl(const std::string& text) {
    std::string url = trim(text);
    if (url.empty()) return DEFAULT_RUNTIME_BASE_URL;
    if (!platform::startsWithNoCase(url, "http://") && !platform::startsWithNoCase(url, "https://")) url = "http://" + url;
    while (!url.empty() && isSpace(url.back())) url.pop_back();
    while (!url.empty() && url.back() == '/') url.pop_back();

    // A pasted endpoint URL becomes its base URL.
    static const char* const endpoints[] = {"chat/completions", "models", "images/generations", "videos", "embeddings"};
    std::string folded = platform::asciiLower(url);
    for (std::size_t at = folded.find("/v1/"); at != std::string::npos; at = folded.find("/v1/", at + 1)) {
        std::string_view rest = std::string_view(folded).substr(at + 4);
        bool endpoint = false;
        for (const char* name : endpoints) {
            // A prefix test, so any rest that begins with an endpoint name counts.
            if (rest.rfind(name, 0) == 0) endpoint = true;
        }
        if (endpoint) {
            url = url.substr(0, at) + "/v1";
            break;
        }
    }
    if (!platform::endsWithNoCase(url, "/v1")) url += "/v1";
    return url;
}

std::string runtimeOrigin(const std::string& baseUrl) {
    if (auto parsed = parseUrl(baseUrl); parsed && parsed->origin() != "null") return parsed->origin();
    if (platform::endsWithNoCase(baseUrl, "/v1")) return baseUrl.substr(0, baseUrl.size() - 3);
    return baseUrl;
}

std::string runtimeBaseUrlOf(const Json& settings) {
    if (auto baseUrl = runtimeText(settings, "baseUrl")) return normaliseRuntimeBaseUrl(*baseUrl);
    return DEFAULT_RUNTIME_BASE_URL;
}

std::string normaliseRuntimeKey(const std::string& text) {
    std::string key = trim(text);
    // "Bearer abc" becomes "abc", while "bearerabc" stays as it is because the sixth character
    // must be whitespace.
    if (platform::startsWithNoCase(key, "bearer") && key.size() > 6 && isSpace(key[6])) key = trim(key.substr(6));
    return key.empty() ? std::string(RUNTIME_KEY_PLACEHOLDER) : key;
}

std::string runtimeKeyOf(const Json* settings, const RuntimeMirrors& mirrors) {
    if (settings != nullptr) {
        // An empty apiKey in the settings counts as absent and falls through to the mirror.
        if (auto key = runtimeText(*settings, "apiKey"); key && !key->empty()) return normaliseRuntimeKey(*key);
    }
    std::string mirrored = mirrors.key();
    if (!mirrored.empty()) return normaliseRuntimeKey(mirrored);
    return RUNTIME_KEY_PLACEHOLDER;
}

std::string runtimeAppName(const Json& settings) {
    if (auto name = runtimeText(settings, "appName"); name && !name->empty()) return *name;
    return DEFAULT_RUNTIME_APP_NAME;
}

}  // namespace reelwright::runtime
