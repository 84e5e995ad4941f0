/*
 * Runs one named story operation end to end: the name becomes a StoryOperation, resolveRoute picks
 * the route, and runWithFailover drives an Attempt that runs runTask on whichever route and HTTP
 * client it is handed. runTask chooses the prompt, schema, token budget and temperature for each
 * operation and calls the text adapter, the frame renderer or the video generator. On success the
 * onServed listener learns which route served. A failure is reworded for the user, first by the
 * runtime fallback cause and then by shapeError. platform::ClockStopped always passes through
 * unchanged.
 */
#include "routing/dispatch.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "generation/cloud_wire.h"
#include "generation/frame_render.h"
#include "generation/prompts.h"
#include "generation/text_adapters.h"
#include "generation/video.h"
#include "platform/log.h"
#include "routing/fallback_cause.h"
#include "routing/routes.h"
#include "runtime/modes.h"
#include "runtime/runtime_errors.h"

namespace reelwright::routing {

namespace {

using generation::TextRequest;
using generation::UserError;

constexpr const char* RUNTIME_UNREACHABLE =
    "Quorvel Runtime is not running, or is not reachable at the configured address. Start the runtime, then use "
    "Auto Detect in Command Center.";

// Takes the text by value so the caller's string stays as it was; the cast to unsigned char keeps
// std::tolower defined for bytes above 127.
std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// A runtime mode id gets the runtime start hint; any other route names the model by its display
// name, or by its id when the name is empty (name "" and id "m1" give "Could not reach m1. ...").
std::exception_ptr unreachable(const Route& route) {
    if (runtime::isRuntimeModeId(route.modelId)) return std::make_exception_ptr(UserError(RUNTIME_UNREACHABLE));
    const std::string& name = route.model.name.empty() ? route.modelId : route.model.name;
    return std::make_exception_ptr(UserError("Could not reach " + name + ". Check your connection and key."));
}

std::optional<std::string> inputText(const Json& input, const char* key) {
    return generation::textMember(input, key);
}

// An absent key yields a null Json, so callers test its type before use.
Json inputValue(const Json& input, const char* key) {
    const Json* value = generation::member(input, key);
    return value ? *value : Json();
}

// The writing tasks read fields of the reply; a reply that is not an object cannot be one.
Json requireObject(Json reply) {
    if (!reply.is_object()) throw UserError("Model did not return valid JSON.");
    return reply;
}

// A list that is not an array starts over as an empty array, and only an array in `more` is
// appended: a null list and [B, C] give [B, C].
Json appendList(Json list, const Json* more) {
    if (!list.is_array()) list = Json::array();
    if (more && more->is_array())
        for (const Json& item : *more) list.push_back(item);
    return list;
}

// Two passes: the image analysis must return an object (the series bible), and a second enrichment
// pass may add entities to it. The enrichment runs on the nextScene (writing) route, not on the
// analyze route it was given, and any failure there other than ClockStopped is only logged.
Json analyze(const Services& services, const generation::Collaborators& collaborators, const Json& settings,
             const Route& route, const Json& input) {
    TextRequest request;
    request.prompt = generation::analyzePrompt();
    request.imageBase64 = inputText(input, "base64Image");
    request.imageMimeType = inputText(input, "mimeType");
    request.schema = generation::seriesBibleSchema();
    request.maxTokens = 4096;
    Json bible = requireObject(generation::callTextModel(collaborators, settings, route, request));

    Json newEntities;
    try {
        // Resolved inside the try, so a failure to route the enrichment is also only logged.
        const Route writeRoute = resolveRoute(settings, StoryOperation::nextScene, &services.mirrors);
        TextRequest enrichment;
        enrichment.prompt = generation::enrichmentPrompt(bible);
        enrichment.schema = generation::enrichmentSchema();
        enrichment.maxTokens = 3072;
        const Json reply = generation::callTextModel(collaborators, settings, writeRoute, enrichment);
        // Without a newEntities member this stays null, and appendList then adds nothing.
        if (const Json* found = generation::member(reply, "newEntities")) newEntities = *found;
    } catch (const platform::ClockStopped&) {
        throw;
    } catch (...) {
        platform::logWarn("Enrichment pass failed; continuing with visual entities only.");
    }

    const Json* own = generation::member(bible, "entities");
    // The bible's own entities come first and the enrichment's follow: [A] and [B, C] give [A, B,
    // C]; entities that are not an array start from an empty list.
    bible["entities"] = appendList(own ? *own : Json::array(), &newEntities);
    return bible;
}

Json runTask(const Services& services, const generation::Collaborators& collaborators, const Json& settings,
             StoryOperation task, const Route& route, const Json& input) {
    // Read once for every case; null when the input has no currentPremise.
    const Json premise = inputValue(input, "currentPremise");
    switch (task) {
        case StoryOperation::analyze:
            return analyze(services, collaborators, settings, route, input);
        case StoryOperation::dream: {
            TextRequest request;
            request.prompt = generation::dreamTwistPrompt(premise, services.random);
            request.schema = generation::dreamSchema();
            request.maxTokens = 512;
            // Dream and generateEntity ask for temperature 1; the other text tasks keep the
            // request's default.
            request.temperature = 1;
            return generation::callTextModel(collaborators, settings, route, request);
        }
        case StoryOperation::nextScene: {
            TextRequest request;
            request.prompt = generation::nextScenePrompt(premise, inputText(input, "userInstruction").value_or(""));
            request.schema = generation::sceneSchema();
            request.maxTokens = 1536;
            const Json reply = requireObject(generation::callTextModel(collaborators, settings, route, request));
            // The id is the clock's milliseconds, and the reply's members are copied after it, so
            // a reply holding its own "id" replaces it.
            Json scene = {{"id", services.clock.nowMs()}};
            for (const auto& [key, value] : reply.items()) scene[key] = value;
            return scene;
        }
        case StoryOperation::generateEntity: {
            TextRequest request;
            const Json existing = inputValue(input, "existingEntities");
            // Existing entities that are not an array are passed as an empty list.
            request.prompt = generation::entityPrompt(premise, existing.is_array() ? existing : Json::array());
            request.schema = generation::entitySchema();
            request.maxTokens = 768;
            request.temperature = 1;
            return generation::callTextModel(collaborators, settings, route, request);
        }
        case StoryOperation::generateImage:
            // A missing prompt is rendered as an empty string.
            return generation::renderFrame(collaborators, settings, route, inputText(input, "prompt").value_or(""));
        case StoryOperation::generateVideo:
            return generation::generateVideoClip(collaborators, settings, route,
                                                 generation::VideoInput::fromJson(input));
    }
    // Reached only when the task holds a value that none of the cases above handles.
    throw UserError("Unknown task: " + std::string(runtime::storyOperationName(task)));
}

}  // namespace

// Rethrows the failure to sort it by type: a runtime error becomes a UserError carrying its user
// text, a transport error becomes the reachability message, and any other std::exception whose
// message contains "failed to fetch" in any case does too. Everything else comes back as the same
// exception_ptr.
std::exception_ptr shapeError(std::exception_ptr failure, const Route& route) {
    try {
        std::rethrow_exception(failure);
    } catch (const runtime::QuorvelError& error) {
        return std::make_exception_ptr(UserError(error.userText()));
    } catch (const platform::TransportError&) {
        return unreachable(route);
    } catch (const std::exception& error) {
        if (lowerCase(error.what()).find("failed to fetch") != std::string::npos) return unreachable(route);
        return failure;
    } catch (...) {
        return failure;
    }
}

Json runStoryOperation(const Services& services, const Json& settings, const std::string& task, const Json& input) {
    const auto operation = runtime::storyOperationFromName(task);
    if (!operation) throw UserError("Unknown task: " + task);

    const Route route = resolveRoute(settings, *operation, &services.mirrors);
    // Collaborators are built again for each attempt so that every call goes through the client
    // runWithFailover passes in, which is wrapped when failover is on, and not straight through
    // services.http.
    const Attempt attempt = [&](const Route& on, platform::HttpClient& http) {
        const generation::Collaborators collaborators{http, services.clock, services.mirrors, services.jobs,
                                                      services.appOrigin};
        return runTask(services, collaborators, settings, *operation, on, input);
    };
    Served served;
    try {
        served = runWithFailover(settings, route, services.clock, services.http, &services.mirrors, attempt);
    } catch (const platform::ClockStopped&) {
        throw;
    } catch (...) {
        // The runtime passed over is the cause to tell, not the fallback's missing key.
        if (auto cause = runtimeFallbackCause(settings, route)) throw UserError(*cause);
        std::rethrow_exception(shapeError(std::current_exception(), route));
    }
    // Called only on success: the fallback route when failover served, else the resolved route.
    if (services.onServed) services.onServed(served.failover ? served.failover->served : route, served.failover);
    return std::move(served.result);
}

}  // namespace reelwright::routing
