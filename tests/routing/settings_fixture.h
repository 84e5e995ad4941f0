/*
 * Builds the settings record and discovered-mode rows that catalog tests start from, and resets
 * the process-wide discovered list. freshSettings gives the base settings, discoveredMode builds
 * rows to load into that list, and CatalogTest empties the list around each test.
 */
#pragma once
// Settings records as a fresh load gives them, and the discovered-mode reset every
// catalog test needs (the discovered list is process state).
#include <gtest/gtest.h>

#include "routing/catalog.h"

namespace reelwright::routing::testing {

// A new Json value is parsed on every call, so a test can edit its copy without affecting later
// tests.
inline Json freshSettings() {
    return Json::parse(R"({
        "provider": "gemini",
        "videoProvider": "veo",
        "autoRoute": true,
        "modelPrefs": {},
        "customProviders": [],
        "quorvel": {
            "enabled": true,
            "baseUrl": "http://127.0.0.1:8088/v1",
            "apiKey": "dv-basic",
            "disposition": "auto",
            "autoClass": true,
            "useNativeRoutes": true,
            "persistCluster": false,
            "health": "unknown"
        }
    })");
}

// Builds a discovered runtime row whose class and disposition come from parseModeId; a test passes
// the roles itself.
inline runtime::ModelInfo discoveredMode(const std::string& id, std::vector<runtime::Role> roles,
                                         const std::string& availability = "ready") {
    runtime::ModelInfo model;
    model.id = id;
    model.name = id;
    model.provider = "quorvel";
    model.roles = std::move(roles);
    model.capabilities = {"text", "json"};
    runtime::RuntimeModeDetails details;
    const runtime::ModeParse parse = runtime::parseModeId(id);
    // When the id names no known class, the row falls back to "detect", as listRuntimeModes does.
    details.cls = parse.cls.value_or("detect");
    details.disposition = parse.disposition;
    details.availability = availability;
    details.discovered = true;
    model.quorvel = details;
    return model;
}

// SetUp and TearDown both empty the list, so no test sees modes left by an earlier test and none
// leaves modes behind.
class CatalogTest : public ::testing::Test {
protected:
    void SetUp() override { setDiscoveredRuntimeModes({}); }
    void TearDown() override { setDiscoveredRuntimeModes({}); }
};

}  // namespace reelwright::routing::testing
