// JSON calls: state, operations of the controller and the queries the screens need.
#include <array>

#include "shell/api_internal.h"
#include "shell/call_body.h"

namespace reelwright::shell::detail {

namespace {

constexpr std::array<std::string_view, 12> kQueries = {
    "routes",        "runtime/health",  "runtime/check",   "runtime/detect", "runtime/connect-link",
    "runtime/modes", "runtime/classes", "runtime/normalise", "entity/generate",
    "episode/start", "episode/cancel",  "episode/list",
};

constexpr const char* IMPORT_CUT_SHORT_MESSAGE =
    "The archive arrived incomplete (the upload was cut short); nothing was imported.";

}  // namespace

void installCalls(httplib::Server& server, ServerContext& ctx) {
    server.Get("/api/snapshot", [&ctx](const httplib::Request&, httplib::Response& res) {
        guarded(res, [&] {
            res.set_header("Cache-Control", "no-store");
            res.set_content(ctx.backend.snapshotWithLibrary(), "application/json");
        });
    });
    server.Get("/api/vocabulary", [&ctx](const httplib::Request&, httplib::Response& res) {
        guarded(res, [&] { sendJson(res, ctx.backend.query("vocabulary", Json::object())); });
    });
    server.Get("/api/shows/(.+)", [&ctx](const httplib::Request& req, httplib::Response& res) {
        guarded(res, [&] { sendJson(res, ctx.backend.show(req.matches[1])); });
    });
    // The archive arrives as the file's own bytes and is never held whole: it may be gigabytes.
    server.Post("/api/import",
                [&ctx](const httplib::Request&, httplib::Response& res, const httplib::ContentReader& read) {
                    guarded(res, [&] {
                        ctx.backend.importArchive([&](std::ostream& out) {
                            const bool whole = read([&](const char* data, std::size_t size) {
                                out.write(data, static_cast<std::streamsize>(size));
                                return static_cast<bool>(out);
                            });
                            // A failed stream is the keeper's to explain (a full disk); else the
                            // sender stopped before the end it announced.
                            if (!whole && out) throw BadRequest(IMPORT_CUT_SHORT_MESSAGE);
                        });
                        sendJson(res, Json{{"ok", true}});
                    });
                });
    server.Post("/api/(.+)", [&ctx](const httplib::Request& req, httplib::Response& res) {
        guarded(res, [&] {
            const std::string name = req.matches[1];
            Json body = callBody(req.body);
            for (auto query : kQueries) {
                if (name == query) {
                    sendJson(res, ctx.backend.query(name, body));
                    return;
                }
            }
            ctx.backend.operation(name, body);
            sendJson(res, Json{{"ok", true}});
        });
    });
}

}  // namespace reelwright::shell::detail
