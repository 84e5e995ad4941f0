#pragma once
// Reading a QR Code from a still image on the studio's side, for web views that have no barcode
// detector of their own (Quick Connect sends its camera frames and screenshots here).
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace reelwright::shell {

// The image cannot be read: not a PNG or JPEG, damaged, or too large. The message is for the user.
class QrImageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr std::size_t kQrImageMaxBytes = 8 * 1024 * 1024;
// Larger images are refused before their pixels are unpacked: a screenshot of a 5K screen fits,
// and one scan stays within a few hundred megabytes and seconds.
inline constexpr int kQrImageMaxSide = 16384;
inline constexpr long long kQrImageMaxPixels = 16LL * 1024 * 1024;

// Text of the first QR Code in a PNG or JPEG image, dark-on-light or light-on-dark; nothing when
// the image holds none. Throws QrImageError when the bytes are not such an image. Images are
// unpacked and scanned one at a time, whatever the number of callers.
std::optional<std::string> decodeQrImage(std::string_view bytes);

// The same for 8-bit grey pixels, row after row without padding.
std::optional<std::string> decodeQrLuminance(const unsigned char* pixels, int width, int height);

// The image bytes a request carries: the body itself, or the payload of a data URL given as the
// body or as the "image" member of a JSON object. Throws QrImageError when a data URL or the JSON
// is malformed, or when there are no bytes.
std::string qrImageFromBody(std::string_view body);

}  // namespace reelwright::shell
