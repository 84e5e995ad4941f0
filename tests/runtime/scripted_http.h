#pragma once
// An HttpClient that answers from a function and records what it was asked, for tests that must
// not touch the network at all (fixed addresses such as the Auto Detect candidates).
#include <functional>
#include <mutex>
#include <vector>

#include "platform/http_client.h"

namespace reelwright::runtime::testing {

class ScriptedHttp : public platform::HttpClient {
public:
    using Answer = std::function<platform::HttpResponse(const platform::HttpRequest&)>;
    explicit ScriptedHttp(Answer answer) : answer_(std::move(answer)) {}

    platform::HttpResponse send(const platform::HttpRequest& request) override {
        {
            std::lock_guard lock(mutex_);
            seen_.push_back(request);
        }
        return answer_(request);
    }
    std::vector<platform::HttpRequest> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    Answer answer_;
    std::mutex mutex_;
    std::vector<platform::HttpRequest> seen_;
};

inline platform::HttpResponse refused(const platform::HttpRequest&) {
    throw platform::TransportError(platform::TransportError::Kind::Refused, "refused");
}

}  // namespace reelwright::runtime::testing
