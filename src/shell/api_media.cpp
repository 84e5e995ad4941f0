// Stored photos, stills and clips by content hash, and the studio's downloads.
#include <iomanip>
#include <vector>
#include <sstream>

#include "platform/log.h"
#include "platform/media_sniff.h"
#include "shell/api_internal.h"

namespace reelwright::shell::detail {

namespace {

// A sandbox without scripts; the medium itself (an image or a video) is all the page may load.
constexpr const char* MEDIA_POLICY = "sandbox; default-src 'none'; img-src 'self'; media-src 'self'";

std::string percentEncode(const std::string& text) {
    std::ostringstream out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out << c;
        } else {
            out << '%' << std::uppercase << std::hex << std::setw(2) << std::setfill('0') << static_cast<int>(c);
        }
    }
    return out.str();
}

// Plain ASCII for old readers, the exact name in filename* for the rest.
std::string contentDisposition(const std::string& fileName) {
    std::string clean = cleanFileName(fileName);
    std::string ascii;
    for (unsigned char c : clean) ascii += c < 0x80 ? static_cast<char>(c) : '_';
    return "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" + percentEncode(clean);
}

// httplib's own sink stream handles only block writes; single characters would fail the stream.
class SinkBuffer : public std::streambuf {
public:
    explicit SinkBuffer(httplib::DataSink& sink) : sink_(sink), buffer_(64 * 1024) {
        setp(buffer_.data(), buffer_.data() + buffer_.size());
    }
    bool ok() const { return ok_; }

protected:
    int_type overflow(int_type c) override {
        if (!flush()) return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    int sync() override { return flush() ? 0 : -1; }

private:
    bool flush() {
        auto n = static_cast<std::size_t>(pptr() - pbase());
        if (n > 0 && ok_) ok_ = sink_.write(pbase(), n);
        setp(buffer_.data(), buffer_.data() + buffer_.size());
        return ok_;
    }
    httplib::DataSink& sink_;
    std::vector<char> buffer_;
    bool ok_ = true;
};

void sendDownload(ServerContext& ctx, const std::string& kind, const std::string& id, httplib::Response& res) {
    auto download = std::make_shared<Download>(ctx.backend.download(kind, id));
    res.set_header("Content-Disposition", contentDisposition(download->fileName));
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Content-Security-Policy", "sandbox");
    if (download->size && download->writeRange) {
        res.set_content_provider(static_cast<std::size_t>(*download->size), download->mediaType,
                                 [download](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                     SinkBuffer buffer(sink);
                                     std::ostream out(&buffer);
                                     try {
                                         download->writeRange(offset, length, out);
                                         out.flush();
                                     } catch (const std::exception& e) {
                                         platform::logError(std::string("Download failed: ") + e.what());
                                         return false;
                                     }
                                     return buffer.ok() && static_cast<bool>(out);
                                 });
        return;
    }
    res.set_chunked_content_provider(download->mediaType, [download](std::size_t, httplib::DataSink& sink) {
        SinkBuffer buffer(sink);
        std::ostream out(&buffer);
        try {
            download->write(out);
            out.flush();
            if (!buffer.ok() || !out) return false;  // the reader went away
        } catch (const std::exception& e) {
            platform::logError(std::string("Download failed: ") + e.what());
            return false;  // the head is gone; dropping the connection marks the file incomplete
        }
        sink.done();
        return true;
    });
}

}  // namespace

void leaveDownloadsUncompressed(httplib::Request& req) {
    if (req.path.rfind("/download/", 0) == 0) req.headers.erase("Accept-Encoding");
}

void installMedia(httplib::Server& server, ServerContext& ctx) {
    server.Get("/media/([0-9A-Za-z_-]+)", [&ctx](const httplib::Request& req, httplib::Response& res) {
        guarded(res, [&] {
            // Opened as a page, a medium must not run anything in the studio's origin.
            res.set_header("X-Content-Type-Options", "nosniff");
            res.set_header("Content-Security-Policy", MEDIA_POLICY);
            const std::string hash = req.matches[1];
            const std::string etag = "\"" + hash + "\"";
            res.set_header("Cache-Control", "public, max-age=31536000, immutable");
            res.set_header("ETag", etag);
            if (req.get_header_value("If-None-Match") == etag) {
                res.status = 304;
                return;
            }
            auto blob = ctx.backend.media(hash);
            if (!blob) {
                sendError(res, 404, "No such media");
                return;
            }
            // Served as what the bytes are, whatever type they were declared with; anything that is
            // not an image or a video (an archive from before these checks) is not served.
            const auto sniffed = platform::sniffMedia(blob->bytes);
            if (!sniffed) {
                sendError(res, 415, "This medium is not an image or a video.");
                return;
            }
            // The status stays unset so that httplib answers a Range with 206 (looping clips seek).
            res.set_content(std::move(blob->bytes), sniffed->mediaType);
        });
    });
    server.Get("/download/library", [&ctx](const httplib::Request&, httplib::Response& res) {
        guarded(res, [&] { sendDownload(ctx, "library", "", res); });
    });
    server.Get("/download/(show|broadcast|episode)/(.+)", [&ctx](const httplib::Request& req, httplib::Response& res) {
        guarded(res, [&] { sendDownload(ctx, req.matches[1], req.matches[2], res); });
    });
}

}  // namespace reelwright::shell::detail
