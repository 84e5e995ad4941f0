#pragma once
// The studio API: the embedded front end, JSON calls, server-sent events, media and downloads,
// on 127.0.0.1 only and only for holders of the launch token.
#include <memory>
#include <string>

#include "shell/resources.h"
#include "shell/studio_backend.h"

namespace reelwright::shell {

struct ApiServerOptions {
    int port = 0;       // 0: a free port
    std::string token;  // empty: a fresh random token
    ResourceTable resources;
    int eventKeepAliveMs = 15000;  // comment line on an idle event stream
};

class ApiServer {
public:
    ApiServer(StudioBackend& backend, ApiServerOptions options);
    ~ApiServer();  // stops
    ApiServer(const ApiServer&) = delete;
    ApiServer& operator=(const ApiServer&) = delete;

    // Binds 127.0.0.1 and serves on a background thread. Throws std::runtime_error when the
    // address cannot be bound.
    void start();
    // Ends every open event stream and the listener; waits for the serving thread.
    void stop();

    int port() const;
    const std::string& token() const;
    std::string origin() const;     // "http://127.0.0.1:<port>"
    std::string launchUrl() const;  // origin + "/?token=<token>": the page takes the token from it

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// 32 random bytes as 64 hex digits.
std::string makeLaunchToken();
// A file name safe for Content-Disposition and any file system: no path parts, no control or
// quote characters; "download" when nothing is left.
std::string cleanFileName(const std::string& name);

}  // namespace reelwright::shell
