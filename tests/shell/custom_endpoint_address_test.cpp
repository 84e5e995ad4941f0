// A custom endpoint without an address of its own is not ready: its models are never routed to,
// and its key and the user's photo never go to another service's host in its place.
#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "fakes/cloud_fakes.h"
#include "platform/base64.h"
#include "shell/live_studio.h"
#include "shell/png.h"

namespace reelwright::shell {
namespace {

using namespace std::chrono_literals;

// Serves only as a marker searched for in every request the fake hosts received.
constexpr const char* LAB_KEY = "sk-lab-0123456789";

class CustomEndpointAddressTest : public LiveStudioTest {
protected:
    // Points each listed service at the one fake server, so any request meant for them is recorded
    // in elsewhere.requests(); the overrides last as long as the fixture.
    CustomEndpointAddressTest() {
        for (const char* service : {"GEMINI", "OPENAI", "ANTHROPIC", "OPENROUTER", "OPENCODE", "RUNWAY", "LUMA"})
            hosts.push_back(std::make_unique<fakes::ScopedHostOverride>(service, elsewhere.origin()));
    }
    // Fails the check unless the answer is 200, and gives a null Json for an empty body.
    Json post(const std::string& path, const Json& body) {
        auto res = client().Post(path, bearer(), body.dump(), "application/json");
        EXPECT_EQ(res->status, 200) << path << " " << res->body;
        return res->body.empty() ? Json() : Json::parse(res->body);
    }
    Json snapshot() { return Json::parse(client().Get("/api/snapshot", bearer())->body); }

    // Declared before `hosts`, so it is destroyed after the overrides that point at it.
    fakes::FakeServer elsewhere;  // every cloud host
    std::vector<std::unique_ptr<fakes::ScopedHostOverride>> hosts;
};

TEST_F(CustomEndpointAddressTest, WithoutABaseUrlItsModelsAreNeverReadyNorCalled) {
    // A 16×12 image of one grey (576 bytes), as base64 PNG; the same text is searched for in
    // requests at the end.
    std::vector<unsigned char> rgb(16 * 12 * 3, 90);
    const std::string photo = platform::base64Encode(testing::encodePng(16, 12, rgb));
    struct Case {
        std::string what;
        std::optional<Json> baseUrl;
    };
    // A "/" typed into the editor was stored as "".
    for (const Case& c : {Case{"empty", Json("")}, Case{"spaces", Json("   ")}, Case{"missing", std::nullopt},
                          Case{"a number", Json(5)}, Case{"null", Json(nullptr)}, Case{"a list", Json::array({"http://x"})}}) {
        // Key, models for WRITE and ANALYZE and auth are all present; only baseUrl varies, set
        // just when the case has one.
        Json endpoint = {{"id", "lab"}, {"name", "Lab"}, {"apiKey", LAB_KEY}, {"requiresAuth", true},
                         {"models", {{{"id", "m1"}, {"name", "M1"}, {"roles", {"WRITE", "ANALYZE"}}}}}};
        if (c.baseUrl) endpoint["baseUrl"] = *c.baseUrl;
        Json settings = snapshot()["settings"];
        settings["customProviders"] = Json::array({endpoint});
        settings["modelPrefs"] = {{"ANALYZE", "custom:lab:m1"}, {"WRITE", "custom:lab:m1"}};
        settings["quorvel"]["enabled"] = false;
        // Each bad base URL is tried with auto-route on, where ANALYZE must go to some other
        // model, and off, where the pinned model stays the route but carries a refusal and no base
        // URL.
        for (bool autoRoute : {true, false}) {
            settings["autoRoute"] = autoRoute;
            const Json answer = post("/api/routes", {{"settings", settings}});
            for (const auto& model : answer["catalog"]) {
                if (model["id"] == "custom:lab:m1") EXPECT_EQ(model["ready"], false) << c.what;
            }
            EXPECT_FALSE(answer["providersReady"]["openai-compatible"].get<bool>()) << c.what;
            const Json& route = answer["routes"]["ANALYZE"];
            if (autoRoute) {
                EXPECT_NE(route["modelId"], "custom:lab:m1") << c.what << route.dump();
            } else {
                // Pinned with auto-route off: shown as the user's choice, refused instead of called.
                EXPECT_EQ(route["refusal"], "Refused: Lab · M1 has no base URL. Add one in Command Center.") << c.what;
                EXPECT_FALSE(route.contains("baseUrl")) << c.what;
            }

            // Applying the settings and sending a photo starts a run; polls up to 600 × 50 ms = 30
            // s for it to end, and expects ERROR in both modes.
            post("/api/settings/apply", {{"settings", settings}});
            post("/api/photos", {{"photos", {photo}}});
            Json done;
            for (int i = 0; i < 600; ++i) {
                done = snapshot();
                if (done["viewState"] == "ERROR" || done["viewState"] == "VIEWING") break;
                std::this_thread::sleep_for(50ms);
            }
            EXPECT_EQ(done["viewState"], "ERROR") << c.what;
            // Back to the studio view so the next run starts from the same place.
            post("/api/view", {{"action", "studio"}});
        }
    }
    // Not one request anywhere carried the endpoint's key or the photo.
    for (const auto& request : elsewhere.requests()) {
        for (const auto& [name, value] : request.headers) EXPECT_EQ(value.find(LAB_KEY), std::string::npos) << request.path;
        // A 40-character prefix is enough to spot the photo in any body that carries it.
        EXPECT_EQ(request.body.find(photo.substr(0, 40)), std::string::npos) << request.path;
    }
}

}  // namespace
}  // namespace reelwright::shell
