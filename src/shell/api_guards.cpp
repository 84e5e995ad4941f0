// Who may talk to the studio: the loopback Host it serves, its own origin, the launch token.
#include <sodium.h>

#include "shell/api_internal.h"
#include "shell/url_signature.h"

namespace reelwright::shell::detail {

namespace {

enum class Access { Public, Bearer, BearerOrSignature };

bool startsWith(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

Access accessFor(const std::string& path) {
    // EventSource, <img> and download links cannot send a header; their addresses are signed.
    // No cookie grants anything: cookies ignore ports, so every server on 127.0.0.1 would get it.
    if (path == "/api/events" || startsWith(path, "/media/") || startsWith(path, "/download/")) {
        return Access::BearerOrSignature;
    }
    if (path == "/api" || startsWith(path, "/api/")) return Access::Bearer;
    return Access::Public;
}

bool expectsBody(const httplib::Request& req) {
    return req.method == "POST" || req.method == "PUT" || req.method == "PATCH" || req.method == "DELETE";
}

void refuse(httplib::Response& res, int status, const std::string& message) {
    sendError(res, status, message);
    res.set_header("Connection", "close");
}

// Checked before the body is read. The import streams its archive and the QR reader counts its
// image as it arrives; every other body must state its length, within the bound. httplib reads
// any body without a length until the connection ends, and "Chunked" in any letter case.
bool refuseLargeBody(ServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/api/import" || req.path == "/api/qr/decode") return false;
    if (req.has_header("Transfer-Encoding") || (expectsBody(req) && !req.has_header("Content-Length"))) {
        refuse(res, 411, "The request must state its length.");
        return true;
    }
    if (!req.has_header("Content-Length")) return false;
    const std::string declared = req.get_header_value("Content-Length");
    const bool number = !declared.empty() && declared.size() <= 18 &&
                        declared.find_first_not_of("0123456789") == std::string::npos;
    if (number && std::stoull(declared) <= MAX_API_BODY_BYTES) {
        if (admitBody(ctx, req, std::stoull(declared))) return false;
        refuse(res, 503, "The studio is receiving other large requests; try again in a moment.");
        return true;
    }
    refuse(res, 413, "The request is larger than " + std::to_string(MAX_API_BODY_BYTES / (1024 * 1024)) + " MB.");
    return true;
}

// The page and its files take no body; one sent anyway is never read.
bool refuseAnyBody(const httplib::Request& req, httplib::Response& res) {
    const bool body = req.has_header("Transfer-Encoding") || (expectsBody(req) && !req.has_header("Content-Length")) ||
                      (req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0");
    if (body) refuse(res, 413, "This address takes no request body.");
    return body;
}

}  // namespace

void sendError(httplib::Response& res, int status, const std::string& message) {
    res.status = status;
    res.set_content(Json{{"error", message}}.dump(-1, ' ', false, Json::error_handler_t::replace),
                    "application/json");
}

void sendJson(httplib::Response& res, const Json& body, int status) {
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
}

void guarded(httplib::Response& res, const std::function<void()>& handler) {
    try {
        handler();
    } catch (const BadRequest& e) {
        sendError(res, 400, e.what());
    } catch (const NotFound& e) {
        sendError(res, 404, e.what());
    } catch (const Json::exception& e) {
        sendError(res, 400, std::string("Malformed request: ") + e.what());
    } catch (const std::exception& e) {
        sendError(res, 500, e.what());
    }
}

bool constantTimeEquals(const std::string& a, const std::string& b) {
    return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool hasValidBearer(const ServerContext& ctx, const httplib::Request& req) {
    const auto value = req.get_header_value("Authorization");
    static constexpr std::string_view kScheme = "Bearer ";
    return value.size() > kScheme.size() && value.compare(0, kScheme.size(), kScheme) == 0 &&
           constantTimeEquals(value.substr(kScheme.size()), ctx.token);
}

bool hasValidSignature(const ServerContext& ctx, const httplib::Request& req) {
    if (req.get_param_value_count("sig") != 1) return false;
    return constantTimeEquals(req.get_param_value("sig"), pathSignature(ctx.token, req.path));
}

void installGuards(httplib::Server& server, ServerContext& ctx) {
    server.set_pre_routing_handler([&ctx](const httplib::Request& req, httplib::Response& res) {
        using R = httplib::Server::HandlerResponse;
        // A foreign Host means a name that resolves here by someone else's choice (DNS rebinding).
        if (req.get_header_value("Host") != ctx.host) {
            sendError(res, 403, "Forbidden host");
            return R::Handled;
        }
        if (req.has_header("Origin") && req.get_header_value("Origin") != ctx.origin) {
            sendError(res, 403, "Forbidden origin");
            return R::Handled;
        }
        // Browsers label where a request comes from; only the studio's own pages and typed
        // addresses may reach it (another port of 127.0.0.1 counts as "same-site").
        if (req.has_header("Sec-Fetch-Site")) {
            const auto site = req.get_header_value("Sec-Fetch-Site");
            if (site != "same-origin" && site != "none") {
                sendError(res, 403, "Forbidden origin");
                return R::Handled;
            }
        }
        switch (accessFor(req.path)) {
        case Access::Public:
            return refuseAnyBody(req, res) ? R::Handled : R::Unhandled;
        case Access::Bearer:
            if (!hasValidBearer(ctx, req)) {
                sendError(res, 401, "Missing or invalid token");
                return R::Handled;
            }
            break;
        case Access::BearerOrSignature:
            if (!hasValidBearer(ctx, req) && !hasValidSignature(ctx, req)) {
                sendError(res, 401, "Missing or invalid token");
                return R::Handled;
            }
            break;
        }
        return refuseLargeBody(ctx, req, res) ? R::Handled : R::Unhandled;
    });
}

}  // namespace reelwright::shell::detail
