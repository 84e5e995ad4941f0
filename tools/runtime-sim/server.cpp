/*
 * Serves the simulated runtime over cpp-httplib with a 16-thread pool. Each /v1 route is
 * registered through route(), which counts the call, takes one copy of the current faults and then
 * applies, in order, a disabled-route 404, injected latency, the key check and any scripted
 * failure before the handler runs with that copy. mutex_ guards the shared state: faults_, stats_
 * and stopping_. Chat, image, clip and job handlers lean on writer, still, NativeVideos,
 * MediaStore and the job store. Loopback-only /__sim routes read and replace faults and stats
 * outside that pipeline. Call bind() before run(); stop() ends both sleeping requests and the
 * listener.
 */
#include "server.h"

#include <httplib.h>

#include <chrono>
#include <iostream>
#include <random>

#include "still.h"
#include "writer.h"

namespace reelwright::sim {

namespace {

// One row of /v1/models. Rows whose cls is "detect" get their availability and routes from the
// enabled routes, not from classInfo.
struct Mode {
    const char* id;
    const char* name;
    const char* cls;
    const char* disposition;
    const char* description;
    std::vector<std::string> accepts;
    const char* produces;
    std::vector<std::string> endpoints;
};

// Built once; its order is the order of the /v1/models list.
const std::vector<Mode>& modes() {
    static const std::vector<Mode> table = {
        {"quorvel/auto", "Quorvel Auto", "detect", "auto", "Adaptive default; the offline runtime writes, draws and films.",
         {"text", "image", "audio", "pdf"}, "auto", {"chat"}},
        {"quorvel/fast", "Quorvel Fast", "detect", "fast", "Ready models only; offline, so always ready.",
         {"text", "image", "audio", "pdf"}, "auto", {"chat"}},
        {"quorvel/deep", "Quorvel Deep", "detect", "deep", "Same offline writer, with a longer think.",
         {"text", "image", "audio", "pdf"}, "auto", {"chat"}},
        {"quorvel/cheap", "Quorvel Cheap", "detect", "cheap", "Free: it never leaves this machine.",
         {"text", "image", "audio", "pdf"}, "auto", {"chat"}},
        {"quorvel/local", "Quorvel Local", "detect", "local", "On-device only.", {"text", "image", "audio", "pdf"},
         "auto", {"chat"}},
        {"quorvel/fusion", "Quorvel Fusion", "detect", "fusion", "A panel of one writer, agreeing with itself.",
         {"text", "image"}, "text", {"chat"}},
        {"quorvel/cluster", "Quorvel Cluster", "detect", "cluster", "One named cluster node; send quorvel-cluster.",
         {"text"}, "auto", {"chat"}},
        {"quorvel/text", "Quorvel Text", "text", "auto", "The procedural writer.", {"text"}, "text", {"chat"}},
        {"quorvel/code", "Quorvel Code", "code", "auto", "Writes as if it were code review.", {"text"}, "text", {"chat"}},
        {"quorvel/vision", "Quorvel Vision", "vision", "auto", "Reads the photo's palette, light and composition.",
         {"text", "image"}, "text", {"chat"}},
        {"quorvel/perception", "Quorvel Perception", "perception", "auto", "Reads structure out of a picture.",
         {"text", "image"}, "text", {"chat"}},
        {"quorvel/image", "Quorvel Image", "image", "auto", "Draws a 90s studio set still.", {"text", "image"}, "image",
         {"chat", "images"}},
        {"quorvel/video", "Quorvel Video", "video", "auto", "Films a short WebM clip.", {"text", "image"}, "video",
         {"videos"}},
        {"quorvel/speech", "Quorvel Speech", "speech", "auto", "Not in the offline runtime.", {"text"}, "audio",
         {"speech"}},
        {"quorvel/transcribe", "Quorvel Transcribe", "transcribe", "auto", "Not in the offline runtime.",
         {"audio", "video"}, "text", {"transcriptions"}},
        {"quorvel/music", "Quorvel Music", "music", "auto", "Not in the offline runtime.", {"text"}, "audio", {"chat"}},
        {"quorvel/embed", "Quorvel Embed", "embed", "auto", "Not in the offline runtime.", {"text"}, "embedding",
         {"embeddings"}},
        {"quorvel/judge", "Quorvel Judge", "judge", "auto", "Grades with a laugh track.", {"text"}, "text", {"chat"}},
    };
    return table;
}

// The order of the /v1/quorvel/classes list, and the only heads classOfMode will accept.
const std::vector<std::string> kClasses = {"text",  "code",   "vision",     "perception", "image", "video",
                                           "speech", "transcribe", "music", "embed",      "judge"};

// These four classes are listed as unavailable and make chat answer 503.
bool unservedClass(const std::string& cls) {
    return cls == "speech" || cls == "transcribe" || cls == "music" || cls == "embed";
}

// The disposition a mode id names: "quorvel/text.cluster" is "cluster"; none is "auto".
std::string dispositionOfMode(const std::string& mode) {
    // Any disposition not in this list, including a misspelt one, falls back to "auto".
    static const std::vector<std::string> dispositions = {"auto", "fast", "deep", "cheap", "local", "fusion", "cluster"};
    std::string m = toLower(trim(mode));
    for (const char* prefix : {"quorvel/", "quorvel-"})
        if (startsWith(m, prefix)) m = m.substr(8);
    // With no ':' find gives npos and the whole string is kept; "quorvel/fast:x" becomes "fast",
    // which has no dot, so the tail is "fast".
    m = m.substr(0, m.find(':'));
    auto dot = m.find('.');
    std::string tail = dot == std::string::npos ? m : m.substr(dot + 1);
    for (const auto& d : dispositions)
        if (d == tail) return d;
    return "auto";
}

// The class a mode id names: "quorvel/image.fast:nitro" is "image"; dispositions and unknown heads are "detect".
std::string classOfMode(const std::string& mode) {
    std::string m = toLower(trim(mode));
    for (const char* prefix : {"quorvel/", "quorvel-"})
        if (startsWith(m, prefix)) m = m.substr(8);
    // The head stops at the first '.' or ':'; "quorvel/deep" has head "deep", which is not a
    // class, so it is "detect".
    m = m.substr(0, m.find_first_of(".:"));
    for (const auto& c : kClasses)
        if (c == m) return c;
    return "detect";
}

void sendJson(httplib::Response& res, int status, const Json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

// Matches IPv4 127.x.x.x, IPv6 ::1 and IPv4-mapped 127 addresses as httplib reports the peer.
bool isLoopbackPeer(const std::string& addr) {
    return startsWith(addr, "127.") || addr == "::1" || startsWith(addr, "::ffff:127.");
}

// Keys are compared in constant time so a timing probe learns nothing about them.
bool sameKey(const std::string& a, const std::string& b) {
    // Once lengths match, every byte is XOR-ed and OR-ed into diff, so the loop runs the same
    // number of steps wherever the first difference is.
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

struct ChatInput {
    std::string text;
    std::string photo;  // bytes of the first image part that is a data URL
};

// Joins the text of every message in order, one per line, whatever its role; string content and
// text parts are treated alike, and non-object messages or parts are skipped.
ChatInput readMessages(const Json& messages) {
    ChatInput in;
    for (const auto& m : messages) {
        if (!m.is_object() || !m.contains("content")) continue;
        const Json& c = m["content"];
        if (c.is_string()) {
            in.text += (in.text.empty() ? "" : "\n") + c.get<std::string>();
            continue;
        }
        if (!c.is_array()) continue;
        for (const auto& part : c) {
            if (!part.is_object()) continue;
            std::string type = part.value("type", "");
            if (type == "text" && part.contains("text") && part["text"].is_string()) {
                in.text += (in.text.empty() ? "" : "\n") + part["text"].get<std::string>();
            } else if (type == "image_url" && in.photo.empty() && part.contains("image_url")) {
                const Json& iu = part["image_url"];
                // image_url may be a bare string or an object carrying a string url; anything else
                // yields "" and no photo.
                std::string url = iu.is_string() ? iu.get<std::string>()
                                  : iu.is_object() && iu.contains("url") && iu["url"].is_string()
                                      ? iu["url"].get<std::string>()
                                      : "";
                if (auto data = parseDataUrl(url)) in.photo = std::move(data->bytes);
            }
        }
    }
    return in;
}

// Mixes two random_device draws with the steady clock into one 64-bit value and renders it with
// hexOf, giving NativeVideos an id prefix that changes from run to run.
std::string runNonce() {
    std::random_device rd;
    std::uint64_t v = (static_cast<std::uint64_t>(rd()) << 32) ^ rd() ^
                      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return hexOf(v, 8);
}

}  // namespace

// options_ is declared first and initialised first, since faults_, jobs_ and media_ read from it;
// the media store keeps its files under stateDir/media.
SimServer::SimServer(ServerOptions options)
    : options_(std::move(options)),
      server_(std::make_unique<httplib::Server>()),
      faults_(options_.faults),
      jobs_(options_.stateDir),
      videos_(runNonce()),
      media_(options_.stateDir / "media") {
    // Each request runs on one of 16 pool threads; a latency fault in delay() holds its thread for
    // the whole wait.
    server_->new_task_queue = [] { return new httplib::ThreadPool(16); };
    // No SO_REUSEPORT: a second runtime on a taken port must fail, not share it.
    server_->set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    registerRoutes();
    registerAdmin();
    // Fills a body only when none was written, so handler and wrapper errors keep theirs; a 404
    // gets code "not_found" and other statuses use the number, e.g. 405 becomes "405".
    server_->set_error_handler([](const httplib::Request&, httplib::Response& res) {
        // A route this build does not serve: no message, so clients word it themselves.
        if (res.body.empty()) res.set_content(errorBody(res.status == 404 ? "not_found" : std::to_string(res.status), "").dump(),
                                              "application/json");
    });
    // Any exception a handler lets out becomes a 500 whose message carries what(), or a fixed
    // phrase when the exception is not a std::exception.
    server_->set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
        std::string what = "unexpected failure";
        try {
            std::rethrow_exception(ep);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
        sendJson(res, 500, errorBody("internal_error", "The simulator failed: " + what));
    });
    // Logs one line per request to stderr, only in verbose mode.
    if (options_.verbose)
        server_->set_logger([](const httplib::Request& req, const httplib::Response& res) {
            std::cerr << req.method << " " << req.path << " -> " << res.status << std::endl;
        });
}

SimServer::~SimServer() = default;

// Port 0 asks the OS for a free port and records the one chosen; a fixed port that cannot be taken
// records -1. originOf falls back to port_, so this must run before requests arrive.
int SimServer::bind(std::string& error) {
    if (options_.port == 0) {
        port_ = server_->bind_to_any_port(options_.host);
    } else {
        port_ = server_->bind_to_port(options_.host, options_.port) ? options_.port : -1;
    }
    if (port_ < 0) error = "cannot listen on " + options_.host + ":" + std::to_string(options_.port);
    return port_;
}

// Blocks on the bound socket until stop() is called.
void SimServer::run() { server_->listen_after_bind(); }

// stopping_ is set under the lock before notifying, so a delay() about to wait still sees it and
// returns at once instead of sleeping out its latency.
void SimServer::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stopCv_.notify_all();
    server_->stop();
}

// Returns a copy taken under the lock, so a request keeps consistent faults even if the admin
// route replaces them mid-request.
Faults SimServer::snapshot() const {
    std::lock_guard lock(mutex_);
    return faults_;
}

// Sleeps up to ms but wakes early once stop() has set stopping_.
void SimServer::delay(int ms) {
    std::unique_lock lock(mutex_);
    stopCv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
}

// An empty configured key turns checking off. Otherwise "Bearer abc" with any case of the scheme
// yields "abc"; a header without that prefix is compared whole after trimming. A missing header
// and a wrong key both answer 401 with different codes.
bool SimServer::authorised(const httplib::Request& req, httplib::Response& res) const {
    if (options_.key.empty()) return true;
    std::string header = req.get_header_value("Authorization");
    if (header.empty()) {
        sendJson(res, 401,
                 errorBody("missing_api_key", "This runtime needs a key: send Authorization: Bearer <key>.", {}, {},
                           "authentication_error"));
        return false;
    }
    std::string given = trim(header);
    if (toLower(given.substr(0, 7)) == "bearer ") given = trim(given.substr(7));
    if (!sameKey(given, options_.key)) {
        sendJson(res, 401, errorBody("invalid_api_key", "The key sent does not match this runtime's key.", {}, {},
                                     "authentication_error"));
        return false;
    }
    return true;
}

// Takes the first rule, in list order, that still has uses and covers this route; a rule with no
// routes covers every route except health. A positive times counts down, so times 2 fails two
// requests and lets the third through; a negative times never runs out and 0 means used up. The
// rule is copied under the lock and the reply is written after it is released.
bool SimServer::applyRule(const std::string& name, httplib::Response& res) {
    FailRule rule;
    {
        std::lock_guard lock(mutex_);
        auto it = std::find_if(faults_.rules.begin(), faults_.rules.end(), [&](const FailRule& r) {
            return r.times != 0 && (r.routes.empty() ? name != "health" : r.routes.count(name) > 0);
        });
        if (it == faults_.rules.end()) return false;
        if (it->times > 0) --it->times;
        rule = *it;
    }
    std::string code = rule.code, message = rule.message;
    // A 429 gets a default code and message if the rule left them empty, plus Retry-After: 1.
    if (rule.status == 429) {
        if (code.empty()) code = "rate_limited";
        if (message.empty()) message = "The simulated runtime is busy; slow down and try again.";
        res.set_header("Retry-After", "1");
    }
    std::vector<std::string> fix;
    // Only string entries of the fix list are kept; other JSON values are dropped.
    if (rule.fix)
        for (const auto& f : *rule.fix)
            if (f.is_string()) fix.push_back(f.get<std::string>());
    Json body = errorBody(code, message, fix, rule.cls, rule.type);
    // A fix list given as empty is kept, so a client can tell "no fixes" from "none sent".
    if (rule.fix && fix.empty()) body["quorvel"]["fix"] = Json::array();
    sendJson(res, rule.status, body);
    return true;
}

std::string SimServer::originOf(const httplib::Request& req) const {
    std::string host = req.get_header_value("Host");
    bool clean = !host.empty() && host.size() < 256 && host.find_first_not_of(
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-:[]") == std::string::npos;
    if (clean) return "http://" + host;
    return "http://" + options_.host + ":" + std::to_string(port_);
}

// Only GET and POST are registered; any other method name leaves the pattern unserved.
void SimServer::route(const char* method, const std::string& pattern, const std::string& name, bool needsKey,
                      Handler fn) {
    // The order matters: the call is counted even if the route turns out disabled, latency applies
    // before the key check, and scripted failures hit only requests that passed the key check.
    auto wrapped = [this, name, needsKey, fn](const httplib::Request& req, httplib::Response& res) {
        {
            std::lock_guard lock(mutex_);
            ++stats_[name];
        }
        // One snapshot serves the whole request, and the handler receives the same one.
        Faults f = snapshot();
        if (f.without.count(name)) {
            // A disabled route answers like an unserved one: 404 with no message, which the error
            // handler leaves alone since the body is set.
            sendJson(res, 404, errorBody("not_found", ""));
            return;
        }
        // An empty latencyRoutes means every route, including the unkeyed health probes.
        if (f.latencyMs > 0 && (f.latencyRoutes.empty() || f.latencyRoutes.count(name))) {
            delay(f.latencyMs);
            res.set_header("quorvel-sim-delay-ms", std::to_string(f.latencyMs));
        }
        if (needsKey && !authorised(req, res)) return;
        if (applyRule(name, res)) return;
        fn(req, res, f);
    };
    std::string m = method;
    if (m == "GET") server_->Get(pattern, wrapped);
    else if (m == "POST") server_->Post(pattern, wrapped);
}

// Unserved classes offer no routes; video lists /v1/videos only; every other class rides chat when
// chat is enabled, and image also lists the images route.
Json SimServer::classInfo(const std::string& cls, const Faults& f) const {
    bool chatOn = !f.without.count("chat");
    Json routes = Json::array();
    bool carrier = false;
    if (unservedClass(cls)) {
        // nothing to offer
    } else if (cls == "video") {
        if (!f.without.count("videos")) routes.push_back({{"path", "/v1/videos"}});
    } else {
        carrier = chatOn;
        if (chatOn) routes.push_back({{"path", "/v1/chat/completions"}});
        if (cls == "image" && !f.without.count("images")) routes.push_back({{"path", "/v1/images/generations"}});
    }
    Json info = {{"class", cls},
                 {"availability", unservedClass(cls) ? "unavailable" : "ready"},
                 {"reason", unservedClass(cls) ? Json("The offline runtime has no " + cls + " engine.") : Json(nullptr)},
                 {"chat_carrier", carrier},
                 {"routes", routes}};
    // Applies the override as a JSON merge patch, so it can replace any field and a null value
    // removes that field.
    if (f.classOverrides.contains(cls) && f.classOverrides[cls].is_object()) info.merge_patch(f.classOverrides[cls]);
    return info;
}

// Detect modes are always ready and list every enabled generation route; every other mode copies
// classInfo's fields, with reason renamed to why.
Json SimServer::modelsList(const Faults& f) const {
    Json data = Json::array();
    for (const auto& m : modes()) {
        std::string cls = m.cls;
        Json q = {{"name", m.name},         {"description", m.description}, {"class", m.cls},
                  {"disposition", m.disposition}, {"accepts", m.accepts},     {"produces", m.produces},
                  {"endpoints", m.endpoints}};
        if (cls == "detect") {
            q["availability"] = "ready";
            q["why"] = nullptr;
            Json routes = Json::array();
            if (!f.without.count("chat")) routes.push_back({{"path", "/v1/chat/completions"}});
            if (!f.without.count("images")) routes.push_back({{"path", "/v1/images/generations"}});
            if (!f.without.count("videos")) routes.push_back({{"path", "/v1/videos"}});
            q["chat_carrier"] = !f.without.count("chat");
            q["routes"] = routes;
        } else {
            Json info = classInfo(cls, f);
            q["availability"] = info["availability"];
            q["why"] = info["reason"];
            q["chat_carrier"] = info["chat_carrier"];
            q["routes"] = info["routes"];
        }
        data.push_back({{"id", m.id},
                        {"object", "model"},
                        {"owned_by", "quorvel"},
                        {"context_window", 1048576},
                        {"quorvel", q}});
    }
    return {{"object", "list"}, {"data", data}};
}

// Checks run in order: body shape (400), unserved class (503), video (409), cluster rules (409),
// then either a still or a written reply.
void SimServer::chat(const httplib::Request& req, httplib::Response& res, const Faults& f) {
    Json body = Json::parse(req.body, nullptr, false);
    if (!body.is_object()) return sendJson(res, 400, errorBody("invalid_request", "The body must be a JSON object."));
    if (!body.contains("model") || !body["model"].is_string())
        return sendJson(res, 400, errorBody("invalid_request", "model is required."));
    if (!body.contains("messages") || !body["messages"].is_array() || body["messages"].empty())
        return sendJson(res, 400, errorBody("invalid_request", "messages must be a non-empty list."));
    std::string model = body["model"].get<std::string>();
    std::string cls = classOfMode(model);
    std::string intent = toLower(trim(req.get_header_value("quorvel-intent")));
    if (unservedClass(cls))
        return sendJson(res, 503, errorBody("runtime_model_missing", "The offline runtime has no " + cls + " engine.",
                                            {"Pick a text, vision, image or video mode"}, cls));
    // The quorvel-intent header alone can ask for video, so even a text mode is refused when it
    // says "video".
    if (cls == "video" || intent == "video")
        return sendJson(res, 409, errorBody("class_carrier_unsupported",
                                            "Clips do not ride chat here; they run as jobs or through /v1/videos.", {},
                                            "video"));
    // A cluster mode refuses vision and perception and otherwise needs a non-empty quorvel-cluster
    // header, whose value is not used further.
    if (dispositionOfMode(model) == "cluster") {
        if (cls == "vision" || cls == "perception")
            return sendJson(res, 409, errorBody("cluster_class_unsupported", "", {}, cls));
        if (trim(req.get_header_value("quorvel-cluster")).empty())
            return sendJson(res, 409, errorBody("cluster_unbound", "", {}, cls));
    }
    ChatInput in = readMessages(body["messages"]);
    // The intent header can ask a text mode for a still; the answer then reports class "image".
    bool wantImage = cls == "image" || intent == "image";
    Json content;
    std::string kindName = "image";
    if (wantImage) {
        // Chat carries stills only while classInfo says so, which a class override can turn off
        // even when chat itself is enabled.
        if (classInfo("image", f).value("chat_carrier", false) != true)
            return sendJson(res, 409, errorBody("class_carrier_unsupported",
                                                "Stills do not ride chat on this runtime; they run as jobs.", {}, "image"));
        // The still is stored in the media store and returned as a URL built from originOf, not
        // inline.
        std::string id = media_.put(drawStill(in.text), "image/png");
        content = Json::array({{{"type", "text"}, {"text", "Still ready: " + captionFor(in.text)}},
                               {{"type", "image_url"}, {"image_url", {{"url", originOf(req) + "/v1/media/" + id}}}}});
    } else {
        WrittenReply reply = writeReply(in.text, in.photo);
        kindName = promptKindName(reply.kind);
        // json_object mode wraps a string reply as the text of {"reply": ...}; a non-string reply
        // is always sent as its serialised JSON text.
        bool jsonMode = body.contains("response_format") && body["response_format"].is_object() &&
                        body["response_format"].value("type", "") == "json_object";
        if (reply.value.is_string())
            content = jsonMode ? Json{{"reply", reply.value}}.dump() : reply.value.get<std::string>();
        else
            content = reply.value.dump();
    }
    std::string contentText = content.is_string() ? content.get<std::string>() : content.dump();
    // A rough count of one token per four characters plus one: a 10-character prompt counts 3.
    std::size_t promptTokens = in.text.size() / 4 + 1, completionTokens = contentText.size() / 4 + 1;
    // The id comes from a hash of the content, so identical replies share an id.
    Json answer = {
        {"id", "chatcmpl-" + hexOf(hashBytes(contentText), 12)},
        {"object", "chat.completion"},
        {"created", std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                        .count()},
        {"model", model},
        {"choices", Json::array({{{"index", 0},
                                  {"message", {{"role", "assistant"}, {"content", content}}},
                                  {"finish_reason", "stop"}}})},
        {"usage",
         {{"prompt_tokens", promptTokens}, {"completion_tokens", completionTokens},
          {"total_tokens", promptTokens + completionTokens}}},
        {"quorvel", {{"class", wantImage ? "image" : cls}, {"prompt_kind", kindName}}}};
    sendJson(res, 200, answer);
}

// The model defaults to quorvel/image and must name the image class or a detect mode:
// "quorvel/text" gets 400. Size defaults to 1024x768, and only integer controls replace it.
void SimServer::images(const httplib::Request& req, httplib::Response& res, const Faults&) {
    Json body = Json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("prompt") || !body["prompt"].is_string() ||
        trim(body["prompt"].get<std::string>()).empty())
        return sendJson(res, 400, errorBody("invalid_request", "An image needs a prompt."));
    std::string model = body.contains("model") && body["model"].is_string() ? body["model"].get<std::string>()
                                                                            : "quorvel/image";
    std::string cls = classOfMode(model);
    if (cls != "image" && cls != "detect")
        return sendJson(res, 400, errorBody("class_endpoint_mismatch",
                                            "Mode " + model + " does not draw; use an image mode.", {}, cls));
    int width = 1024, height = 768;
    const Json controls = body.value("quorvel_controls", Json::object());
    if (controls.is_object()) {
        if (controls.contains("width") && controls["width"].is_number_integer()) width = controls["width"].get<int>();
        if (controls.contains("height") && controls["height"].is_number_integer()) height = controls["height"].get<int>();
    }
    std::string png = drawStill(body["prompt"].get<std::string>(), width, height);
    Json item;
    // response_format defaults to b64_json; "url" stores the PNG in the media store instead of
    // embedding it.
    if (body.value("response_format", "b64_json") == "url") {
        item["url"] = originOf(req) + "/v1/media/" + media_.put(std::move(png), "image/png");
    } else {
        item["b64_json"] = base64Encode(png);
    }
    item["revised_prompt"] = body["prompt"];
    sendJson(res, 200,
             {{"created", std::chrono::duration_cast<std::chrono::seconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count()},
              {"data", Json::array({item})}});
}

// The three bare health paths skip the key and the /v1 one needs it, but all four count under
// "health", so they share stats, disabled-route and latency settings and are spared by rules with
// no route list.
void SimServer::registerRoutes() {
    auto health = [](const httplib::Request&, httplib::Response& res, const Faults&) {
        sendJson(res, 200, {{"status", "ok"}, {"service", "reelwright-runtime-sim"}, {"version", SIM_VERSION}});
    };
    // The origin probes answer without a key; the one under /v1 is a runtime route like any other.
    for (const char* path : {"/healthz", "/health", "/ready"}) route("GET", path, "health", false, health);
    route("GET", "/v1/healthz", "health", true, health);

    route("GET", "/v1/models", "models", true,
          [this](const httplib::Request&, httplib::Response& res, const Faults& f) { sendJson(res, 200, modelsList(f)); });
    route("GET", "/v1/quorvel/classes", "classes", true,
          [this](const httplib::Request&, httplib::Response& res, const Faults& f) {
              Json list = Json::array();
              for (const auto& c : kClasses) list.push_back(classInfo(c, f));
              sendJson(res, 200, {{"object", "list"}, {"classes", list}});
          });
    route("POST", "/v1/chat/completions", "chat", true,
          [this](const httplib::Request& req, httplib::Response& res, const Faults& f) { chat(req, res, f); });
    route("POST", "/v1/images/generations", "images", true,
          [this](const httplib::Request& req, httplib::Response& res, const Faults& f) { images(req, res, f); });
    route("POST", "/v1/videos", "videos", true,
          [this](const httplib::Request& req, httplib::Response& res, const Faults& f) {
              Answer a = videos_.create(Json::parse(req.body, nullptr, false), f, media_, originOf(req));
              sendJson(res, a.status, a.body);
          });
    // matches[1] is the id captured by ([^/]+); status may advance the clip's state and store its
    // files in media_.
    route("GET", R"(/v1/videos/([^/]+))", "video_status", true,
          [this](const httplib::Request& req, httplib::Response& res, const Faults& f) {
              Answer a = videos_.status(req.matches[1], f, media_, originOf(req));
              sendJson(res, a.status, a.body);
          });
    // Answers 410 when the expiredMedia fault is set, even for a kept file, or when the id was
    // issued but has since been forgotten; 404 only for an id never issued. Served files are
    // marked no-store.
    route("GET", R"(/v1/media/([^/]+))", "media", true,
          [this](const httplib::Request& req, httplib::Response& res, const Faults& f) {
              std::string id = req.matches[1];
              auto item = media_.get(id);
              if (f.expiredMedia || (!item && media_.known(id)))
                  return sendJson(res, 410, errorBody("artifact_expired", "That file has expired; re-run the render."));
              if (!item) return sendJson(res, 404, errorBody("media_not_found", "There is no file " + id + "."));
              res.set_header("Cache-Control", "no-store");
              res.set_content(item->bytes, item->mime.c_str());
          });

    // The job routes below only forward captured ids and bodies to the job store and send back its
    // status and body.
    route("GET", "/v1/quorvel/transforms", "transforms", true,
          [this](const httplib::Request&, httplib::Response& res, const Faults& f) {
              Answer a = jobs_.transforms(f);
              sendJson(res, a.status, a.body);
          });
    route("POST", "/v1/jobs", "jobs_create", true,
          [this](const httplib::Request& req, httplib::Response& res, const Faults& f) {
              Answer a = jobs_.createJob(Json::parse(req.body, nullptr, false), f);
              sendJson(res, a.status, a.body);
          });
    route("GET", R"(/v1/jobs/([^/]+))", "job", true,
          [this](const httplib::Request& req, httplib::Response& res, const Faults& f) {
              Answer a = jobs_.job(req.matches[1], f);
              sendJson(res, a.status, a.body);
          });
    route("GET", R"(/v1/jobs/([^/]+)/attempts)", "attempts", true,
          [this](const httplib::Request& req, httplib::Response& res, const Faults& f) {
              Answer a = jobs_.attempts(req.matches[1], f);
              sendJson(res, a.status, a.body);
          });
    route("GET", R"(/v1/jobs/([^/]+)/attempts/([^/]+))", "attempt", true,
          [this](const httplib::Request& req, httplib::Response& res, const Faults& f) {
              Answer a = jobs_.attempt(req.matches[1], req.matches[2], f);
              sendJson(res, a.status, a.body);
          });
    route("POST", R"(/v1/jobs/([^/]+)/materialize)", "materialize", true,
          [this](const httplib::Request& req, httplib::Response& res, const Faults& f) {
              Answer a = jobs_.materialize(req.matches[1], Json::parse(req.body, nullptr, false), f);
              sendJson(res, a.status, a.body);
          });
    route("GET", R"(/v1/jobs/([^/]+)/makes)", "makes", true,
          [this](const httplib::Request& req, httplib::Response& res, const Faults& f) {
              Answer a = jobs_.makes(req.matches[1], f);
              sendJson(res, a.status, a.body);
          });
    route("GET", R"(/v1/jobs/([^/]+)/attempts/([^/]+)/artifacts)", "artifacts", true,
          [this](const httplib::Request& req, httplib::Response& res, const Faults& f) {
              Answer a = jobs_.artifacts(req.matches[1], req.matches[2], f);
              sendJson(res, a.status, a.body);
          });
    // On 200 the raw file bytes go out with their MIME type; any other status sends the JSON error
    // the job store supplied.
    route("GET", R"(/v1/jobs/([^/]+)/attempts/([^/]+)/artifacts/([^/]+))", "artifact_file", true,
          [this](const httplib::Request& req, httplib::Response& res, const Faults& f) {
              FileAnswer a = jobs_.artifactFile(req.matches[1], req.matches[2], req.matches[3], f);
              if (a.status != 200) return sendJson(res, a.status, a.error);
              res.set_content(a.bytes, a.mime.c_str());
          });
}

// These routes are registered straight on the server, bypassing route(): no stats, no key, no
// faults, only the loopback check.
void SimServer::registerAdmin() {
    auto guard = [](const httplib::Request& req, httplib::Response& res) {
        if (isLoopbackPeer(req.remote_addr)) return true;
        sendJson(res, 403, errorBody("forbidden", "The simulator's admin routes answer only to loopback peers."));
        return false;
    };
    server_->Get("/__sim/faults", [this, guard](const httplib::Request& req, httplib::Response& res) {
        if (!guard(req, res)) return;
        sendJson(res, 200, faultsToJson(snapshot()));
    });
    // A body that is not JSON reaches faultsFromJson as null. An invalid_argument answers 400 and
    // leaves the faults as they were; success replaces them whole, so rule counters take the
    // posted values.
    server_->Post("/__sim/faults", [this, guard](const httplib::Request& req, httplib::Response& res) {
        if (!guard(req, res)) return;
        Json body = Json::parse(req.body, nullptr, false);
        try {
            Faults f = faultsFromJson(body.is_discarded() ? Json() : body);
            std::lock_guard lock(mutex_);
            faults_ = f;
        } catch (const std::invalid_argument& e) {
            return sendJson(res, 400, errorBody("invalid_faults", e.what()));
        }
        sendJson(res, 200, faultsToJson(snapshot()));
    });
    // Reports every name from routeNames(), with 0 for routes never called; counts under other
    // names appear neither in the list nor in the total.
    server_->Get("/__sim/stats", [this, guard](const httplib::Request& req, httplib::Response& res) {
        if (!guard(req, res)) return;
        Json requests = Json::object();
        long total = 0;
        {
            std::lock_guard lock(mutex_);
            for (const auto& name : routeNames()) {
                auto it = stats_.find(name);
                long n = it == stats_.end() ? 0 : it->second;
                requests[name] = n;
                total += n;
            }
        }
        sendJson(res, 200, {{"requests", requests}, {"total", total}});
    });
    // Clears all counts and answers with the empty report.
    server_->Delete("/__sim/stats", [this, guard](const httplib::Request& req, httplib::Response& res) {
        if (!guard(req, res)) return;
        {
            std::lock_guard lock(mutex_);
            stats_.clear();
        }
        sendJson(res, 200, {{"requests", Json::object()}, {"total", 0}});
    });
}

}  // namespace reelwright::sim
