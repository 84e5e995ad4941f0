// POST /api/qr/decode: Quick Connect's QR reader for web views without a barcode detector.
#include <cstdlib>

#include "shell/api_internal.h"
#include "shell/qr_decode.h"

namespace reelwright::shell::detail {

namespace {

// Bodies up to this size are read to their end even when refused, so the client gets the answer
// instead of a reset connection; beyond it the connection is dropped unread.
constexpr std::size_t kDrainLimit = 8 * kQrImageMaxBytes;

void refuseTooLarge(httplib::Response& res) { sendError(res, 413, "The image is larger than 8 MB."); }

}  // namespace

void installQr(httplib::Server& server) {
    // A reader handler: the body is counted while it arrives and never held beyond the limit.
    server.Post("/api/qr/decode",
                [](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
                    if (req.has_header("Content-Length")) {
                        const auto declared = std::strtoull(req.get_header_value("Content-Length").c_str(), nullptr, 10);
                        if (declared > kDrainLimit) {
                            refuseTooLarge(res);
                            res.set_header("Connection", "close");
                            return;
                        }
                    }
                    std::string body;
                    std::size_t total = 0;
                    const bool received = reader([&](const char* data, std::size_t length) {
                        total += length;
                        if (total > kDrainLimit) return false;
                        if (total > kQrImageMaxBytes) {
                            std::string().swap(body);
                        } else {
                            body.append(data, length);
                        }
                        return true;
                    });
                    if (total > kQrImageMaxBytes) {
                        refuseTooLarge(res);
                        if (!received) res.set_header("Connection", "close");
                        return;
                    }
                    if (!received) return sendError(res, 400, "The image did not arrive whole.");
                    guarded(res, [&] {
                        try {
                            const auto text = decodeQrImage(qrImageFromBody(body));
                            sendJson(res, Json{{"text", text ? Json(*text) : Json(nullptr)}});
                        } catch (const QrImageError& e) {
                            sendError(res, 400, e.what());
                        }
                    });
                });
}

}  // namespace reelwright::shell::detail
