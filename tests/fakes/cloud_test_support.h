#pragma once
// A fixture for adapter, video and dispatch tests: one scripted fake that stands in for every
// cloud service (each REELWRIGHT_<SERVICE>_HOST points at it), the real HTTP client, and a
// virtual clock.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fakes/cloud_fakes.h"
#include "generation/cloud_wire.h"
#include "generation/route.h"
#include "platform/clock.h"
#include "platform/http_client.h"
#include "platform/key_value_store.h"
#include "runtime/runtime_settings.h"

namespace reelwright::testing {

inline constexpr const char* APP_ORIGIN = "http://127.0.0.1:4321";

class CloudFixture : public ::testing::Test {
protected:
    CloudFixture() {
        for (const char* service : {"GEMINI", "OPENAI", "ANTHROPIC", "OPENROUTER", "OPENCODE", "RUNWAY", "LUMA"})
            hosts.push_back(std::make_unique<fakes::ScopedHostOverride>(service, server.origin()));
    }

    // A cloud route as routing would build it.
    static generation::Route route(const std::string& provider, const std::string& wireFormat,
                                   const std::string& wireModelId, std::optional<std::string> key,
                                   std::optional<std::string> baseUrl = std::nullopt,
                                   const std::string& name = "Fake Model") {
        generation::Route r;
        r.modelId = wireModelId;
        r.model.id = wireModelId;
        r.model.name = name;
        r.model.provider = provider;
        r.providerType = provider;
        r.wireModelId = wireModelId;
        r.wireFormat = wireFormat;
        r.apiKey = std::move(key);
        r.baseUrl = std::move(baseUrl);
        return r;
    }

    // The origin of a port nobody listens on.
    static std::string deadOrigin() {
        std::string origin;
        {
            fakes::FakeServer gone;
            origin = gone.origin();
        }
        return origin;
    }

    fakes::FakeServer server;
    std::vector<std::unique_ptr<fakes::ScopedHostOverride>> hosts;
    std::shared_ptr<platform::HttpClient> http = platform::makeCurlHttpClient();
    platform::VirtualClock clock;
    platform::MemoryKeyValueStore store;
    generation::Collaborators services{*http, clock, runtime::RuntimeMirrors{store}, nullptr, APP_ORIGIN};
};

}  // namespace reelwright::testing
