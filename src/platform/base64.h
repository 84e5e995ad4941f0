#pragma once
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace reelwright::platform {

class Base64Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string base64Encode(std::string_view bytes);
// The same into out (resized to fit), so a caller encoding piece by piece reuses one buffer.
// Pieces whose sizes are multiples of 3 encode to a text that joins up exactly.
void base64EncodeTo(std::string_view bytes, std::string& out);
// Standard alphabet with padding; throws Base64Error on any other character or bad length.
std::string base64Decode(std::string_view text);
// The first `count` bytes (all when there are fewer) of a text checked whole as base64Decode
// checks it, without decoding the rest: enough to tell what a medium is.
std::string base64DecodePrefix(std::string_view text, std::size_t count);

struct DataUrl {
    std::string mediaType;  // as written, "text/plain;charset=US-ASCII" when omitted
    bool base64 = false;
    std::string data;       // decoded bytes
};

std::string makeDataUrl(std::string_view mediaType, std::string_view bytes);  // base64 form
bool isDataUrl(std::string_view text);
// Throws Base64Error when the text is not a well-formed data URL.
DataUrl parseDataUrl(std::string_view text);

// A data URL's type and form, its payload left as written (within `text`). Throws Base64Error
// when the part before the payload is not well-formed.
struct DataUrlHead {
    std::string mediaType;
    bool base64 = false;
    std::string_view payload;
};
DataUrlHead parseDataUrlHead(std::string_view text);

}  // namespace reelwright::platform
