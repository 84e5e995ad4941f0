#pragma once
// A small URL reader after the URL Standard's rules for the parts the runtime client reads:
// origin, host, path and fragment. Links arrive from QR codes and replies, so nothing here
// trusts its input.
#include <optional>
#include <string>
#include <string_view>

namespace reelwright::runtime {

struct ParsedUrl {
    std::string scheme;    // lower case, without ":"
    std::string host;      // lower case; an IPv6 host keeps its "[" and "]"
    std::string port;      // empty when absent or the scheme's default
    std::string path;      // "/" at least for http(s)
    std::string query;     // without "?"
    std::string fragment;  // without "#"
    bool hasFragment = false;

    // scheme://host[:port]; "null" for a scheme without an origin.
    std::string origin() const;
};

// nullopt when the text is not an absolute URL that parses.
std::optional<ParsedUrl> parseUrl(std::string_view text);

// encodeURIComponent: everything but A-Z a-z 0-9 - _ . ! ~ * ' ( ) is percent-encoded as UTF-8.
std::string encodeUriComponent(std::string_view text);

// decodeURIComponent: nullopt when an escape is malformed or the bytes are not UTF-8.
std::optional<std::string> decodeUriComponent(std::string_view text);

}  // namespace reelwright::runtime
