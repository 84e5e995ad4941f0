/*
 * Turns the difference between two settings records into a list of phrases, then into one notice
 * sentence. settingsChanges checks a fixed table of top-level fields, then four model roles inside
 * modelPrefs, then three fields inside quorvel. A last sweep over both records reports any other
 * differing key once, as a catch-all phrase. Values are compared but only field names reach the
 * text. configAppliedNotice joins the phrases after the prefix, or returns the unchanged notice
 * when the list is empty.
 */
#include "studio/settings_changes.h"

#include <array>
#include <set>
#include <utility>

namespace reelwright::studio {
namespace {

// Looks a member up without throwing or inserting. A non-object record or an absent key yields the
// one static null, so a missing field and a field holding null compare equal.
const Json& fieldOf(const Json& record, const std::string& key) {
    static const Json missing;
    if (!record.is_object()) return missing;
    auto it = record.find(key);
    return it == record.end() ? missing : *it;
}

// Settings fields in the order the Command Center shows them, with their words.
constexpr std::array<std::pair<const char*, const char*>, 12> kFieldWords = {{
    {"autoRoute", "auto-routing"},
    {"failover", "failover"},
    {"provider", "the default provider"},
    {"videoProvider", "the default clip provider"},
    {"geminiKey", "the Google key"},
    {"openAiKey", "the OpenAI key"},
    {"anthropicKey", "the Anthropic key"},
    {"openRouterKey", "the OpenRouter key"},
    {"openCodeGoKey", "the OpenCode key"},
    {"runwayKey", "the Runway key"},
    {"lumaKey", "the Luma key"},
    {"customProviders", "the custom endpoints"},
}};

// Keys inside the quorvel record, phrased the same way as kFieldWords.
constexpr std::array<std::pair<const char*, const char*>, 3> kRuntimeWords = {{
    {"enabled", "the runtime switch"},
    {"baseUrl", "the runtime address"},
    {"apiKey", "the runtime key"},
}};

// What the studio writes on its own into the runtime record (probe results) is no user's change.
const std::set<std::string> kRuntimeProbeFields = {"health", "lastCheckedAt"};

}  // namespace

std::vector<std::string> settingsChanges(const Json& before, const Json& after) {
    std::vector<std::string> changes;
    // Seeded with the two nested records so the catch-all sweep below never reports them as
    // wholes; their members are judged by the loops that follow.
    std::set<std::string> told = {"modelPrefs", "quorvel"};
    for (const auto& [key, words] : kFieldWords) {
        told.insert(key);
        if (fieldOf(before, key) != fieldOf(after, key)) changes.emplace_back(words);
    }
    // Only these four roles are compared. Any other key inside modelPrefs produces no phrase,
    // because modelPrefs itself is excluded from the final sweep.
    for (const char* role : {"ANALYZE", "WRITE", "IMAGE", "VIDEO"}) {
        if (fieldOf(fieldOf(before, "modelPrefs"), role) != fieldOf(fieldOf(after, "modelPrefs"), role)) {
            changes.push_back(std::string("the ") + role + " model");
        }
    }
    const Json& runtimeBefore = fieldOf(before, "quorvel");
    const Json& runtimeAfter = fieldOf(after, "quorvel");
    // The probe fields start out as already told, so a health check that rewrites health or
    // lastCheckedAt never yields a phrase.
    std::set<std::string> runtimeTold = kRuntimeProbeFields;
    for (const auto& [key, words] : kRuntimeWords) {
        runtimeTold.insert(key);
        if (fieldOf(runtimeBefore, key) != fieldOf(runtimeAfter, key)) changes.emplace_back(words);
    }
    bool otherRuntime = false;
    // Keys from both sides are visited, so a key present only before (removed) or only after
    // (added) is still caught. Any number of differing keys adds the single phrase once.
    for (const Json* record : {&runtimeBefore, &runtimeAfter}) {
        if (!record->is_object()) continue;
        for (const auto& [key, value] : record->items()) {
            if (!runtimeTold.contains(key) && fieldOf(runtimeBefore, key) != fieldOf(runtimeAfter, key)) otherRuntime = true;
        }
    }
    if (otherRuntime) changes.emplace_back("the runtime options");
    bool other = false;
    // Same sweep at the top level: keys outside the table and the two nested records, found on
    // either side, collapse into one "other settings" phrase.
    for (const Json* record : {&before, &after}) {
        if (!record->is_object()) continue;
        for (const auto& [key, value] : record->items()) {
            if (!told.contains(key) && fieldOf(before, key) != fieldOf(after, key)) other = true;
        }
    }
    if (other) changes.emplace_back("other settings");
    return changes;
}

// Phrase order follows the tables, not the records. If only openAiKey and quorvel.baseUrl differ,
// the result is "Config applied: the OpenAI key, the runtime address."
std::string configAppliedNotice(const Json& before, const Json& after) {
    const auto changes = settingsChanges(before, after);
    if (changes.empty()) return CONFIG_UNCHANGED_NOTICE;
    std::string text = CONFIG_APPLIED_PREFIX;
    for (std::size_t i = 0; i < changes.size(); ++i) text += (i == 0 ? "" : ", ") + changes[i];
    return text + ".";
}

}  // namespace reelwright::studio
