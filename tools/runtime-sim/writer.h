#pragma once
// The procedural writer: recognises the studio's five prompt kinds and answers each with JSON of the
// asked shape, drawn from the prompt, the photo's pixels and a seed made of both.
#include <string>
#include <string_view>

#include "sim_util.h"

namespace reelwright::sim {

inline constexpr const char* kSitcomStyle =
    "90s sitcom screenshot, multi-camera studio lighting, slightly grainy videotape quality, 4:3 aspect ratio";

enum class PromptKind { Analyze, Enrichment, Dream, NextScene, Entity, Other };

PromptKind detectPromptKind(std::string_view prompt);
const char* promptKindName(PromptKind kind);

struct WrittenReply {
    PromptKind kind = PromptKind::Other;
    Json value;  // an object for the five kinds, a text otherwise
};

WrittenReply writeReply(std::string_view prompt, std::string_view photoBytes);

// The text of a source job's attempt: a one-line brief of the item it was given.
std::string writeBrief(std::string_view text);

// The caption a still or clip shows for a visual prompt: its quoted title when it opens with one.
std::string captionFor(std::string_view visualPrompt);

}  // namespace reelwright::sim
