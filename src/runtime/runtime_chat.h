#pragma once
#include <optional>
#include <string>
#include <vector>

#include "platform/json.h"
#include "runtime/runtime_context.h"

namespace reelwright::runtime {

inline constexpr double DEFAULT_CHAT_TEMPERATURE = 0.7;
inline constexpr int DEFAULT_CHAT_MAX_TOKENS = 2048;

// The parameters of one chat call.
struct RuntimeCall {
    std::string mode;  // e.g. "quorvel/text"
    Json messages = Json::array();
    bool jsonMode = false;
    std::optional<int> maxTokens;
    std::optional<double> temperature;
    std::optional<std::string> intent;  // "image" or "video"
    std::optional<std::string> accept;
};

struct RuntimeChatReply {
    std::string text;
    std::vector<std::string> mediaUrls;
};

// POST /chat/completions; raises QuorvelError.
RuntimeChatReply runtimeChat(const RuntimeContext& ctx, const Json& settings, const RuntimeCall& call);

// Splits choices[0].message.content into text and media URLs.
RuntimeChatReply readChatReply(const Json& reply);

}  // namespace reelwright::runtime
