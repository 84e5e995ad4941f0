// The words Apply Config reports: what changed, by name, never a key's value.
#include "studio/settings_changes.h"

#include <gtest/gtest.h>

#include <functional>

namespace reelwright::studio {
namespace {

// configAppliedNotice compares a previous and a new settings record and names the changed areas by
// what they configure. A key is named as "the OpenAI key", never by its value.
TEST(SettingsChanges, NameWhatChangedAndNothingElse) {
    const Json base = {{"provider", "gemini"},
                       {"openAiKey", ""},
                       {"modelPrefs", {{"IMAGE", "dall-e"}}},
                       {"customProviders", Json::array()},
                       {"quorvel", {{"enabled", true}, {"baseUrl", "http://127.0.0.1:8088/v1"}, {"apiKey", "dv-basic"}, {"health", "online"}}}};
    struct Case {
        const char* what;
        std::function<void(Json&)> change;
        std::string notice;
    };
    // Probe results under quorvel, here health and lastCheckedAt, count as no change. Removing a
    // model pin is reported just as adding one is, and a top-level field the function does not
    // know is reported as "other settings".
    const std::vector<Case> cases = {
        {"nothing", [](Json&) {}, "Config applied: nothing changed."},
        {"a probe result only", [](Json& s) { s["quorvel"]["health"] = "offline"; s["quorvel"]["lastCheckedAt"] = 5; },
         "Config applied: nothing changed."},
        {"a key", [](Json& s) { s["openAiKey"] = "sk-secret-1"; }, "Config applied: the OpenAI key."},
        {"a pin and the address",
         [](Json& s) {
             // Two changes in one save are reported together, joined by commas.
             s["modelPrefs"]["WRITE"] = "gpt-5";
             s["quorvel"]["baseUrl"] = "http://box.lan:8088/v1";
         },
         "Config applied: the WRITE model, the runtime address."},
        {"a pin removed", [](Json& s) { s["modelPrefs"].erase("IMAGE"); }, "Config applied: the IMAGE model."},
        {"an endpoint and failover",
         [](Json& s) {
             // The endpoint is changed before failover, yet the notice names failover first, so
             // the order comes from the function and not from the order of the edits.
             s["customProviders"].push_back({{"id", "lab"}});
             s["failover"] = true;
         },
         "Config applied: failover, the custom endpoints."},
        {"a runtime option and an unknown field",
         [](Json& s) {
             s["quorvel"]["disposition"] = "fast";
             s["somethingNew"] = 1;
         },
         "Config applied: the runtime options, other settings."},
    };
    for (const auto& c : cases) {
        // Each case starts from a fresh copy of base, so the changes never add up across cases.
        Json after = base;
        c.change(after);
        EXPECT_EQ(configAppliedNotice(base, after), c.notice) << c.what;
    }
    // With no previous record only the prefix is checked, because the listed areas depend on how a
    // null record compares.
    EXPECT_EQ(configAppliedNotice(Json(), base).rfind("Config applied: ", 0), 0u) << "a first record";
}

}  // namespace
}  // namespace reelwright::studio
