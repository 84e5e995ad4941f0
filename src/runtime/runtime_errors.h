#pragma once
// QuorvelError and the texts every runtime failure is worded with.
#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace reelwright::platform {
struct HttpResponse;
}

namespace reelwright::runtime {

class QuorvelError : public std::runtime_error {
public:
    QuorvelError(const std::string& message, std::string code, int status, std::vector<std::string> fix = {},
                 std::optional<std::string> cls = std::nullopt)
        : std::runtime_error(message), code_(std::move(code)), status_(status), fix_(std::move(fix)),
          cls_(std::move(cls)) {}

    static constexpr std::string_view name() { return "QuorvelError"; }
    const std::string& code() const { return code_; }
    int status() const { return status_; }  // 0 when the runtime gave no answer
    const std::vector<std::string>& fix() const { return fix_; }
    const std::optional<std::string>& cls() const { return cls_; }
    // The message, then " Try: " and the fixes joined by " · " when there are any.
    std::string userText() const;

private:
    std::string code_;
    int status_;
    std::vector<std::string> fix_;
    std::optional<std::string> cls_;
};

inline constexpr const char* RUNTIME_UNREACHABLE_MESSAGE =
    "Quorvel Runtime is not running, or is not reachable at the configured address. Start the runtime, then "
    "use Auto Detect in Settings.";

// code -> message, 27 rows.
extern const std::array<std::pair<std::string_view, std::string_view>, 27> runtimeErrorTexts;
std::optional<std::string> runtimeErrorText(std::string_view code);

extern const std::array<std::string_view, 2> runtimeKeyHints;
std::vector<std::string> runtimeKeyHintList();

// The error of a request that got no answer.
QuorvelError runtimeUnreachable();

// `url` is the address the answer came from; its path words the 404 message.
QuorvelError shapeRuntimeError(const platform::HttpResponse& response, bool placeholderSent,
                               const std::string& url = "");

}  // namespace reelwright::runtime
