#pragma once
// Addresses the page hands to the browser itself (media, downloads, the event stream) cannot carry
// a header; each carries its own capability instead: a keyed hash of its path under the launch
// token, so a leaked address opens that one resource and nothing else.
#include <string>
#include <string_view>

namespace reelwright::shell {

// Lowercase hex of HMAC-SHA256(key = token, message = decoded path).
std::string pathSignature(std::string_view token, std::string_view path);

}  // namespace reelwright::shell
