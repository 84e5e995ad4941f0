#pragma once
// A failure that waiting cannot mend: a key that is missing or that the service refused. Dream
// mode backs off from every other failure and goes on; on this one it stops and says which key.
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "platform/http_client.h"

namespace reelwright::studio {

class KeyProblem : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Forwards every request and keeps the status of the last answer.
class AnswerRecorder : public platform::HttpClient {
public:
    explicit AnswerRecorder(platform::HttpClient& inner) : inner_(inner) {}
    platform::HttpResponse send(const platform::HttpRequest& request) override;
    std::optional<int> lastStatus() const;

private:
    platform::HttpClient& inner_;
    mutable std::mutex mutex_;
    std::optional<int> last_;
};

// True when failure says a key is missing, or the last answer refused the key sent.
bool isKeyProblem(const std::exception& failure, std::optional<int> lastStatus);

}  // namespace reelwright::studio
