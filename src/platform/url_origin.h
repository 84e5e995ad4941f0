#pragma once
// A URL read by the parser that will send it (libcurl's), so that a check on where a request
// goes cannot disagree with where it really goes (backslashes, user info, odd ports).
#include <optional>
#include <string>
#include <string_view>

namespace reelwright::platform {

struct RequestTarget {
    std::string origin;  // "scheme://host:port", the port always written
    bool hasUserInfo = false;
};

// Nothing when libcurl would not send the text as an http or https URL.
std::optional<RequestTarget> requestTarget(std::string_view url);

// "scheme://host[:port]" for messages: never a path or query, which may carry a key.
std::string originForMessages(std::string_view url);

}  // namespace reelwright::platform
