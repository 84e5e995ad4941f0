#pragma once
// Helpers for the simulator's own tests: JSON calls over loopback and probes of its media.
#include <httplib.h>

#include <optional>
#include <string>
#include <vector>

#include "fakes/sim_process.h"
#include "platform/json.h"

namespace reelwright::sim_test {

struct Reply {
    int status = 0;  // 0: no answer
    Json body;       // discarded when the body is not JSON
    std::string raw;
    std::string contentType;
    httplib::Headers headers;
};

class SimClient {
public:
    explicit SimClient(const fakes::SimProcess& sim, std::string key = {});
    Reply get(const std::string& path);
    Reply post(const std::string& path, const Json& body);
    Reply postRaw(const std::string& path, const std::string& body);
    // A URL the simulator handed out, fetched with the same key.
    Reply getUrl(const std::string& url);
    httplib::Client& http() { return client_; }

private:
    Reply wrap(const httplib::Result& r);
    httplib::Headers headers() const;
    int port_;
    std::string key_;
    httplib::Client client_;
};

struct Picture {
    int width = 0, height = 0;
    std::string rgb;  // RGB24
    // Mean colour of a rectangle, 0..255 per channel.
    struct Mean {
        double r, g, b;
    };
    Mean mean(int x, int y, int w, int h) const;
};

std::optional<Picture> decodePng(const std::string& bytes);

struct ClipProbe {
    std::string container;  // e.g. "matroska,webm"
    std::string codec;      // e.g. "vp8"
    int width = 0, height = 0;
    int frames = 0;  // frames that decoded
    double fps = 0;
    std::vector<std::string> luma;  // each decoded frame's Y plane, in order
};
// Mean absolute difference of two luma planes, 0..255.
double lumaDistance(const std::string& a, const std::string& b);
std::optional<ClipProbe> probeClip(const std::string& bytes);

// An uncompressed 24-bit BMP whose left half is `left` and right half `right` (0xRRGGBB).
std::string makeBmp(int width, int height, unsigned left, unsigned right);

std::string base64(const std::string& bytes);
std::string unbase64(const std::string& text);

// The body of a chat request with one user message of a text part and, optionally, a photo part.
Json chatBody(const std::string& model, const std::string& text, const std::string& photoDataUrl = {});
// The text content of a chat answer.
std::string chatText(const Reply& reply);

}  // namespace reelwright::sim_test
