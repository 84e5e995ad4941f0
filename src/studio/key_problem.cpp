#include "studio/key_problem.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include "generation/user_error.h"

namespace reelwright::studio {

namespace {

struct RefusalRule {
    int status;
    bool needsKeyWord;  // the status is a key refusal only when the message speaks of a key
};

// 401 is always the key; some services answer a bad key with 400 or 403 and say so.
constexpr std::array<RefusalRule, 3> KEY_REFUSALS = {{{401, false}, {400, true}, {403, true}}};

bool speaksOfKey(const std::string& message) {
    std::string lower = message;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower.find("key") != std::string::npos;
}

}  // namespace

platform::HttpResponse AnswerRecorder::send(const platform::HttpRequest& request) {
    try {
        platform::HttpResponse response = inner_.send(request);
        std::lock_guard lock(mutex_);
        last_ = response.status;
        return response;
    } catch (const platform::TransportError&) {
        std::lock_guard lock(mutex_);
        last_.reset();
        throw;
    }
}

std::optional<int> AnswerRecorder::lastStatus() const {
    std::lock_guard lock(mutex_);
    return last_;
}

bool isKeyProblem(const std::exception& failure, std::optional<int> lastStatus) {
    if (dynamic_cast<const generation::MissingKeyError*>(&failure) != nullptr) return true;
    if (dynamic_cast<const KeyProblem*>(&failure) != nullptr) return true;
    if (!lastStatus) return false;
    for (const auto& rule : KEY_REFUSALS) {
        if (rule.status == *lastStatus) return !rule.needsKeyWord || speaksOfKey(failure.what());
    }
    return false;
}

}  // namespace reelwright::studio
