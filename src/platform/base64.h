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

struct DataUrl {
    std::string mediaType;  // as written, "text/plain;charset=US-ASCII" when omitted
    bool base64 = false;
    std::string data;       // decoded bytes
};

std::string makeDataUrl(std::string_view mediaType, std::string_view bytes);  // base64 form
bool isDataUrl(std::string_view text);
// Throws Base64Error when the text is not a well-formed data URL.
DataUrl parseDataUrl(std::string_view text);

}  // namespace reelwright::platform
