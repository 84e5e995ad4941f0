/*
 * Converts the model vocabulary's enums to and from their names, reads and writes catalog entries
 * as JSON, and parses runtime mode identifiers. Names map to enums by position, so ROLE_NAMES and
 * OPERATION_NAMES must keep the enums' order, which ROLE_ORDER and STORY_OPERATIONS share.
 * `parseModeId` splits an identifier into an optional class and a disposition, then rebuilds a
 * canonical id with `composeModeId`. `pinClassFromTask` adds the task's class when none was named.
 * The opt* readers here treat an empty string as present and truncate float integers.
 */
#include "runtime/modes.h"

#include <algorithm>
#include <cctype>

namespace reelwright::runtime {

namespace {

// Index i holds the name of enum value i. Lookups by name map back through ROLE_ORDER[i] or
// STORY_OPERATIONS[i], so these arrays must stay in the enums' order.
constexpr std::array<std::string_view, 4> ROLE_NAMES = {"ANALYZE", "WRITE", "IMAGE", "VIDEO"};
constexpr std::array<std::string_view, 6> OPERATION_NAMES = {"analyze",        "nextScene",     "dream",
                                                             "generateEntity", "generateImage", "generateVideo"};

// Characters are cast to unsigned char because std::isspace and std::tolower are undefined for
// negative values.
std::string trimLower(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    std::string out(text.substr(begin, end - begin));
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

// An exact, case-sensitive match over SUFFIX_ALIASES; `parseModeId` lower-cases the text before
// calling this.
std::optional<std::string_view> suffixAlias(std::string_view alias) {
    for (const auto& [name, disposition] : SUFFIX_ALIASES)
        if (name == alias) return disposition;
    return std::nullopt;
}

// Unlike json_read's `textAt`, an empty string is returned as present.
std::optional<std::string> optString(const Json& json, const char* key) {
    auto it = json.find(key);
    if (it == json.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<std::int64_t> optInteger(const Json& json, const char* key) {
    auto it = json.find(key);
    if (it == json.end() || !it->is_number()) return std::nullopt;
    // Floats are truncated toward zero, e.g. 4096.7 gives 4096.
    if (it->is_number_float()) return static_cast<std::int64_t>(it->get<double>());
    return it->get<std::int64_t>();
}

std::optional<bool> optBool(const Json& json, const char* key) {
    auto it = json.find(key);
    if (it == json.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

std::optional<std::vector<std::string>> optStrings(const Json& json, const char* key) {
    auto it = json.find(key);
    if (it == json.end() || !it->is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& item : *it)
        if (item.is_string()) out.push_back(item.get<std::string>());
    return out;
}

}  // namespace

// `role` must be a declared enumerator, since it indexes the array directly.
std::string_view roleName(Role role) { return ROLE_NAMES[static_cast<std::size_t>(role)]; }

std::optional<Role> roleFromName(std::string_view name) {
    for (std::size_t i = 0; i < ROLE_NAMES.size(); ++i)
        if (ROLE_NAMES[i] == name) return ROLE_ORDER[i];
    return std::nullopt;
}

std::string_view storyOperationName(StoryOperation op) { return OPERATION_NAMES[static_cast<std::size_t>(op)]; }

std::optional<StoryOperation> storyOperationFromName(std::string_view name) {
    for (std::size_t i = 0; i < OPERATION_NAMES.size(); ++i)
        if (OPERATION_NAMES[i] == name) return STORY_OPERATIONS[i];
    return std::nullopt;
}

// An exact, case-sensitive match against RUNTIME_CLASSES.
bool isRuntimeClass(std::string_view text) {
    return std::find(RUNTIME_CLASSES.begin(), RUNTIME_CLASSES.end(), text) != RUNTIME_CLASSES.end();
}

bool isDisposition(std::string_view text) {
    return std::find(DISPOSITIONS.begin(), DISPOSITIONS.end(), text) != DISPOSITIONS.end();
}

std::optional<std::string_view> dispositionDescription(std::string_view disposition) {
    for (const auto& [name, description] : DISPOSITION_DESCRIPTIONS)
        if (name == disposition) return description;
    return std::nullopt;
}

bool ModelInfo::hasRole(Role role) const { return std::find(roles.begin(), roles.end(), role) != roles.end(); }

// Optional fields are written only when set, except `why`, which is written as null when absent.
// Routes are written only when not null. Pricing, when present, always writes both prices.
Json modelInfoToJson(const ModelInfo& model) {
    Json out = Json::object();
    out["id"] = model.id;
    out["name"] = model.name;
    out["provider"] = model.provider;
    Json roles = Json::array();
    for (Role role : model.roles) roles.push_back(std::string(roleName(role)));
    out["roles"] = roles;
    out["capabilities"] = model.capabilities;
    if (model.contextWindow) out["contextWindow"] = *model.contextWindow;
    if (model.maxOutputTokens) out["maxOutputTokens"] = *model.maxOutputTokens;
    if (model.description) out["description"] = *model.description;
    if (model.badge) out["badge"] = *model.badge;
    if (model.wireFormat) out["wireFormat"] = *model.wireFormat;
    if (model.isFree) out["isFree"] = *model.isFree;
    if (model.reasoning) out["reasoning"] = *model.reasoning;
    if (model.pricing) out["pricing"] = Json{{"input", model.pricing->input}, {"output", model.pricing->output}};
    if (model.quorvel) {
        const RuntimeModeDetails& q = *model.quorvel;
        Json details = Json::object();
        details["cls"] = q.cls;
        details["disposition"] = q.disposition;
        if (q.accepts) details["accepts"] = *q.accepts;
        if (q.produces) details["produces"] = *q.produces;
        if (q.endpoints) details["endpoints"] = *q.endpoints;
        if (q.availability) details["availability"] = *q.availability;
        details["why"] = q.why ? Json(*q.why) : Json(nullptr);
        details["discovered"] = q.discovered;
        if (q.chatCarrier) details["chatCarrier"] = *q.chatCarrier;
        if (!q.routes.is_null()) details["routes"] = q.routes;
        out["quorvel"] = details;
    }
    return out;
}

// Input that is not an object gives a default ModelInfo. Role names outside ROLE_NAMES are
// dropped. A runtime sub-record missing cls or disposition reads as "detect" and "auto".
ModelInfo modelInfoFromJson(const Json& json) {
    ModelInfo model;
    if (!json.is_object()) return model;
    model.id = optString(json, "id").value_or("");
    model.name = optString(json, "name").value_or("");
    model.provider = optString(json, "provider").value_or("");
    if (auto roles = optStrings(json, "roles"))
        for (const auto& name : *roles)
            if (auto role = roleFromName(name)) model.roles.push_back(*role);
    model.capabilities = optStrings(json, "capabilities").value_or(std::vector<std::string>{});
    model.contextWindow = optInteger(json, "contextWindow");
    model.maxOutputTokens = optInteger(json, "maxOutputTokens");
    model.description = optString(json, "description");
    model.badge = optString(json, "badge");
    model.wireFormat = optString(json, "wireFormat");
    model.isFree = optBool(json, "isFree");
    model.reasoning = optBool(json, "reasoning");
    if (auto it = json.find("pricing"); it != json.end() && it->is_object()) {
        Pricing pricing;
        // A missing or non-number price stays 0, yet `pricing` is still set whenever the object
        // exists.
        if (it->contains("input") && (*it)["input"].is_number()) pricing.input = (*it)["input"].get<double>();
        if (it->contains("output") && (*it)["output"].is_number()) pricing.output = (*it)["output"].get<double>();
        model.pricing = pricing;
    }
    if (auto it = json.find("quorvel"); it != json.end() && it->is_object()) {
        const Json& q = *it;
        RuntimeModeDetails details;
        details.cls = optString(q, "cls").value_or("detect");
        details.disposition = optString(q, "disposition").value_or("auto");
        details.accepts = optStrings(q, "accepts");
        details.produces = optString(q, "produces");
        details.endpoints = optStrings(q, "endpoints");
        details.availability = optString(q, "availability");
        details.why = optString(q, "why");
        details.discovered = optBool(q, "discovered").value_or(false);
        details.chatCarrier = optBool(q, "chatCarrier");
        // Only an array is copied; anything else leaves `routes` null.
        if (auto r = q.find("routes"); r != q.end() && r->is_array()) details.routes = *r;
        model.quorvel = details;
    }
    return model;
}

// The test is case-insensitive and ignores surrounding whitespace. For example, " Quorvel-fast"
// counts, but "quorvelx" does not.
bool isRuntimeModeId(std::string_view id) {
    const std::string text = trimLower(id);
    return text == "quorvel" || startsWith(text, "quorvel/") || startsWith(text, "quorvel-");
}

// An "auto" disposition with a class is left out. Examples: ("text","auto") gives "quorvel/text",
// ("text","deep") gives "quorvel/text.deep", and (none,"auto") gives "quorvel/auto".
std::string composeModeId(const std::optional<std::string>& cls, std::string_view disposition) {
    if (cls) {
        if (disposition == "auto") return "quorvel/" + *cls;
        return "quorvel/" + *cls + "." + std::string(disposition);
    }
    return "quorvel/" + std::string(disposition);
}

ModeParse parseModeId(const std::optional<std::string>& input) {
    std::string text = input ? trimLower(*input) : std::string();
    // An absent or empty identifier gives auto and is flagged as a fallback; the bare names below
    // also give auto but are not flagged.
    if (text.empty()) return {std::nullopt, "auto", "quorvel/auto", true};
    if (text == "quorvel" || text == "quorvel/runtime" || text == "quorvel/")
        return {std::nullopt, "auto", "quorvel/auto", false};

    // Both prefixes are eight characters long, so one erase removes either.
    if (startsWith(text, "quorvel/") || startsWith(text, "quorvel-")) text.erase(0, 8);

    std::optional<std::string_view> alias;
    // The text after the first colon is looked up as an alias and then dropped. An unknown alias
    // is ignored without setting fellBack.
    if (auto colon = text.find(':'); colon != std::string::npos) {
        alias = suffixAlias(std::string_view(text).substr(colon + 1));
        text.erase(colon);
    }

    std::string head = text;
    std::string tail;
    // The split is at the first dot. For example, "text.deep.x" gives head "text" and tail
    // "deep.x", which is no disposition, so fellBack is set.
    if (auto dot = text.find('.'); dot != std::string::npos) {
        head = text.substr(0, dot);
        tail = text.substr(dot + 1);
    }

    ModeParse parse;
    parse.disposition = "auto";
    // Worked example: "quorvel/vision.cheap:nitro" loses its prefix, and the alias "nitro" gives
    // "fast". That leaves class "vision" and disposition "cheap", and the alias then overrides the
    // disposition. The result is "quorvel/vision.fast".
    if (isRuntimeClass(head)) {
        parse.cls = head;
        if (!tail.empty()) {
            if (isDisposition(tail))
                parse.disposition = tail;
            else
                parse.fellBack = true;
        }
    } else if (isDisposition(head)) {
        parse.disposition = head;
        if (!tail.empty()) parse.fellBack = true;
    } else {
        // A head that is neither a class nor a disposition, e.g. "gpt", gives "quorvel/auto" with
        // fellBack set.
        parse.fellBack = true;
    }
    if (alias) parse.disposition = std::string(*alias);
    parse.id = composeModeId(parse.cls, parse.disposition);
    return parse;
}

// Keeps any class the identifier names. Only when none is named and `autoClass` is true does it
// take the task's class. Example: "quorvel/fast" for generateImage becomes class "image" with id
// "quorvel/image.fast".
ModeParse pinClassFromTask(const std::string& modeId, StoryOperation task, bool autoClass) {
    ModeParse parse = parseModeId(modeId);
    if (parse.cls || !autoClass) return parse;
    parse.cls = std::string(taskClass(task));
    parse.id = composeModeId(parse.cls, parse.disposition);
    return parse;
}

bool clusterCapable(const std::optional<std::string>& cls) {
    if (!cls || cls->empty()) return true;
    // Only these four classes are excluded; every other string, including an unknown one, counts
    // as capable.
    return *cls != "vision" && *cls != "perception" && *cls != "transcribe" && *cls != "embed";
}

}  // namespace reelwright::runtime
