// The embedded front end, by exact path; "/" is the document. The page takes the launch token
// from its address and keeps it itself; nothing here hands it to a cookie.
#include <cctype>

#include "shell/api_internal.h"

namespace reelwright::shell::detail {

namespace {

bool acceptsBrotli(const httplib::Request& req) {
    const auto header = req.get_header_value("Accept-Encoding");
    std::size_t pos = 0;
    while (pos <= header.size()) {
        auto end = header.find(',', pos);
        if (end == std::string::npos) end = header.size();
        std::string item = header.substr(pos, end - pos);
        pos = end + 1;
        auto semi = item.find(';');
        std::string coding = item.substr(0, semi);
        std::string params = semi == std::string::npos ? "" : item.substr(semi + 1);
        auto trim = [](std::string s) {
            auto a = s.find_first_not_of(" \t");
            auto b = s.find_last_not_of(" \t");
            return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
        };
        coding = trim(coding);
        for (auto& c : coding) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (coding != "br") continue;
        params = trim(params);
        // "q=0", "q=0.0" and so on refuse the coding.
        if (params.rfind("q=", 0) == 0 && params.find_first_not_of("0.", 2) == std::string::npos) return false;
        return true;
    }
    return false;
}

// The page loads nothing from elsewhere: a still or clip address a show or a reply names outside
// the studio is refused by the browser. data: for the placeholder still and captured frames,
// blob: for a chosen QR picture; inline styles cannot reach out, since every load is 'self'.
constexpr const char* PAGE_POLICY =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
    "media-src 'self'; font-src 'self'; connect-src 'self'; manifest-src 'self'; worker-src 'self'; "
    "object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

void serveResource(const EmbeddedResource& resource, const httplib::Request& req, httplib::Response& res) {
    res.set_header("Vary", "Accept-Encoding");
    res.set_header("Content-Security-Policy", PAGE_POLICY);
    // The launch address holds the token; no request the page makes may name it.
    res.set_header("Referrer-Policy", "no-referrer");
    // Build outputs under /assets/ carry a content hash in their names.
    res.set_header("Cache-Control", std::string_view(resource.path).rfind("/assets/", 0) == 0
                                        ? "public, max-age=31536000, immutable"
                                        : "no-cache");
    if (acceptsBrotli(req)) {
        res.set_header("Content-Encoding", "br");
        // A sized provider is sent as it is; httplib would compress a plain body a second time.
        res.set_content_provider(resource.size, resource.mediaType,
                                 [&resource](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                     return sink.write(reinterpret_cast<const char*>(resource.data) + offset,
                                                       length);
                                 });
    } else {
        // Also through a provider: httplib would otherwise brotli-compress for "br;q=0".
        auto bytes = std::make_shared<std::string>(decompressResource(resource));
        res.set_content_provider(bytes->size(), resource.mediaType,
                                 [bytes](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                     return sink.write(bytes->data() + offset, length);
                                 });
    }
}

}  // namespace

void installStatic(httplib::Server& server, ServerContext& ctx) {
    server.Get("/", [&ctx](const httplib::Request& req, httplib::Response& res) {
        const auto* index = findResource(ctx.options.resources, "/index.html");
        if (!index) {
            sendError(res, 404, "The studio's interface is missing from this build.");
            return;
        }
        // Without a token the page still loads (it holds no secret): after a reload it finds the
        // token it kept for this tab; without one every call it makes is refused.
        if (req.has_param("token") && !constantTimeEquals(req.get_param_value("token"), ctx.token)) {
            sendError(res, 401, "Missing or invalid token");
            return;
        }
        serveResource(*index, req, res);
        res.set_header("Cache-Control", "no-store");
    });
    // Last of all routes: any other GET is a resource of the table or nothing.
    server.Get(".*", [&ctx](const httplib::Request& req, httplib::Response& res) {
        if (const auto* resource = findResource(ctx.options.resources, req.path)) {
            serveResource(*resource, req, res);
        } else {
            sendError(res, 404, "Not found");
        }
    });
}

}  // namespace reelwright::shell::detail
