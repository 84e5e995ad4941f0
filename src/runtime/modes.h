#pragma once
// The model vocabulary shared by the runtime client, the adapters and routing:
// roles, story operations, catalog entries and runtime mode identifiers.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/json.h"

namespace reelwright::runtime {

// A generation slot.
enum class Role { ANALYZE, WRITE, IMAGE, VIDEO };

inline constexpr std::array<Role, 4> ROLE_ORDER = {Role::ANALYZE, Role::WRITE, Role::IMAGE, Role::VIDEO};

// "ANALYZE", "WRITE", "IMAGE", "VIDEO".
std::string_view roleName(Role role);
std::optional<Role> roleFromName(std::string_view name);

// One AI job of the studio.
enum class StoryOperation { analyze, nextScene, dream, generateEntity, generateImage, generateVideo };

inline constexpr std::array<StoryOperation, 6> STORY_OPERATIONS = {
    StoryOperation::analyze,        StoryOperation::nextScene,     StoryOperation::dream,
    StoryOperation::generateEntity, StoryOperation::generateImage, StoryOperation::generateVideo};

// "analyze", "nextScene", "dream", "generateEntity", "generateImage", "generateVideo".
std::string_view storyOperationName(StoryOperation op);
std::optional<StoryOperation> storyOperationFromName(std::string_view name);

// TASK_ROLE, indexed by StoryOperation.
inline constexpr std::array<Role, 6> TASK_ROLE = {Role::ANALYZE, Role::WRITE, Role::WRITE,
                                                  Role::WRITE,   Role::IMAGE, Role::VIDEO};
inline constexpr Role taskRole(StoryOperation op) { return TASK_ROLE[static_cast<std::size_t>(op)]; }

// Runtime vocabulary.
inline constexpr std::array<std::string_view, 11> RUNTIME_CLASSES = {
    "text", "code", "vision", "perception", "image", "video", "speech", "transcribe", "music", "embed", "judge"};

inline constexpr std::array<std::string_view, 7> DISPOSITIONS = {"auto",  "fast",   "deep",   "cheap",
                                                                 "local", "fusion", "cluster"};

inline constexpr std::array<std::pair<std::string_view, std::string_view>, 7> DISPOSITION_DESCRIPTIONS = {{
    {"auto", "Works it out; uses what's loaded, loads more if there's room."},
    {"fast", "Ready models only — never waits for a load."},
    {"deep", "Best quality; frontier routes and second opinions allowed."},
    {"cheap", "Cheapest route that can do the job."},
    {"local", "On-box only; never leaves the machine."},
    {"fusion", "A diverse panel plus a judge."},
    {"cluster", "One cluster node, exclusively — no race, no substitute."},
}};

// Accepted after a colon at the end of a mode identifier: alias -> disposition.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 5> SUFFIX_ALIASES = {{
    {"nitro", "fast"},
    {"floor", "cheap"},
    {"local", "local"},
    {"race", "auto"},
    {"fused", "fusion"},
}};

// TASK_CLASS, indexed by StoryOperation.
inline constexpr std::array<std::string_view, 6> TASK_CLASS = {"vision", "text", "text", "text", "image", "video"};
inline constexpr std::string_view taskClass(StoryOperation op) { return TASK_CLASS[static_cast<std::size_t>(op)]; }

// ROLE_CLASS, indexed by Role.
inline constexpr std::array<std::string_view, 4> ROLE_CLASS = {"vision", "text", "image", "video"};
inline constexpr std::string_view roleClass(Role role) { return ROLE_CLASS[static_cast<std::size_t>(role)]; }

inline constexpr std::int64_t RUNTIME_CONTEXT_WINDOW = 1048576;

bool isRuntimeClass(std::string_view text);
bool isDisposition(std::string_view text);
// nullopt for a disposition outside DISPOSITIONS.
std::optional<std::string_view> dispositionDescription(std::string_view disposition);

// The `quorvel` sub-record of a runtime catalog entry.
struct RuntimeModeDetails {
    std::string cls;          // a runtime class or "detect"
    std::string disposition;  // one of DISPOSITIONS
    std::optional<std::vector<std::string>> accepts;
    std::optional<std::string> produces;
    std::optional<std::vector<std::string>> endpoints;
    std::optional<std::string> availability;  // absent for identifiers synthesised by lookup
    std::optional<std::string> why;           // none is written as null
    bool discovered = false;
    std::optional<bool> chatCarrier;
    Json routes;  // null when absent, else the list copied from discovery
};

struct Pricing {
    double input = 0;
    double output = 0;
};

// One catalog entry.
struct ModelInfo {
    std::string id;
    std::string name;
    std::string provider;
    std::vector<Role> roles;
    std::vector<std::string> capabilities;
    std::optional<std::int64_t> contextWindow;
    std::optional<std::int64_t> maxOutputTokens;
    std::optional<std::string> description;
    std::optional<std::string> badge;
    std::optional<std::string> wireFormat;  // "openai" or "anthropic", OpenCode Go entries
    std::optional<bool> isFree;
    std::optional<bool> reasoning;
    std::optional<Pricing> pricing;
    std::optional<RuntimeModeDetails> quorvel;  // present only for provider "quorvel"

    bool hasRole(Role role) const;
};

// JSON form with the field names above; absent optionals are left out (a runtime entry's
// `why` is written as null when none). fromJson accepts what toJson writes and skips
// values of the wrong type.
Json modelInfoToJson(const ModelInfo& model);
ModelInfo modelInfoFromJson(const Json& json);

// Runtime mode identifiers.
struct ModeParse {
    std::optional<std::string> cls;  // none when the identifier names no class
    std::string disposition;
    std::string id;  // canonical
    bool fellBack = false;
};

bool isRuntimeModeId(std::string_view id);
std::string composeModeId(const std::optional<std::string>& cls, std::string_view disposition);
// An absent text is passed as nullopt; an empty one behaves the same.
ModeParse parseModeId(const std::optional<std::string>& text);
ModeParse pinClassFromTask(const std::string& modeId, StoryOperation task, bool autoClass);
// An absent or empty class counts as capable.
bool clusterCapable(const std::optional<std::string>& cls);

}  // namespace reelwright::runtime
