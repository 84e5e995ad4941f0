#pragma once
// The studio API as the front end reaches it, for tests of a studio on a loopback port: calls,
// snapshots polled until a condition holds, and the alerts of the event stream.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fakes/sim_process.h"
#include "platform/base64.h"
#include "platform/json.h"
#include "shell/png.h"

namespace reelwright::testing {

class StudioClient {
public:
    StudioClient(int port, std::string token) : port_(port), token_(std::move(token)) {
        reader_ = std::thread([this] {
            httplib::Client c("127.0.0.1", port_);
            c.set_read_timeout(300, 0);
            c.Get("/api/events", headers(), [this](const char* data, std::size_t length) {
                std::lock_guard lock(mutex_);
                events_.append(data, length);
                return !stop_.load();
            });
        });
    }
    // The server must still run: one more event ends the reader.
    ~StudioClient() {
        stop_ = true;
        post("/api/view", {{"action", "archives"}});
        reader_.join();
    }

    httplib::Headers headers() const { return {{"Authorization", "Bearer " + token_}}; }
    httplib::Client client() const {
        httplib::Client c("127.0.0.1", port_);
        c.set_read_timeout(60, 0);
        return c;
    }
    httplib::Result post(const std::string& path, const Json& body) {
        return client().Post(path, headers(), body.dump(), "application/json");
    }
    httplib::Result postText(const std::string& path, const std::string& body) {
        return client().Post(path, headers(), body, "application/json");
    }
    httplib::Result get(const std::string& path) { return client().Get(path, headers()); }
    Json snapshot() { return Json::parse(get("/api/snapshot")->body); }

    // Polls (bounded) until the snapshot satisfies test.
    Json waitFor(const std::function<bool(const Json&)>& test) {
        using namespace std::chrono_literals;
        Json last;
        for (int i = 0; i < 1800; ++i) {
            last = snapshot();
            if (test(last)) return last;
            std::this_thread::sleep_for(100ms);
        }
        ADD_FAILURE() << "gave up waiting; last snapshot " << last.dump().substr(0, 800);
        return last;
    }

    // The messages of the alerts the stream carried so far, in order.
    std::vector<std::string> alerts() {
        std::lock_guard lock(mutex_);
        std::vector<std::string> found;
        const std::string marker = "event: alert\ndata: ";
        for (std::size_t at = events_.find(marker); at != std::string::npos; at = events_.find(marker, at + 1)) {
            std::size_t start = at + marker.size();
            std::size_t end = events_.find("\n\n", start);
            if (end == std::string::npos) break;
            found.push_back(Json::parse(events_.substr(start, end - start))["message"].get<std::string>());
        }
        return found;
    }
    std::string waitForAlert(std::size_t count) {
        using namespace std::chrono_literals;
        for (int i = 0; i < 1800; ++i) {
            auto found = alerts();
            if (found.size() >= count) return found[count - 1];
            std::this_thread::sleep_for(100ms);
        }
        ADD_FAILURE() << "no alert number " << count;
        return {};
    }

    // Checks the runtime and applies settings that use it, as the Command Center does.
    void connect(const fakes::SimProcess& sim) {
        auto check = post("/api/runtime/check", {{"baseUrl", sim.baseUrl()}, {"apiKey", "dv-basic"}});
        ASSERT_EQ(check->status, 200);
        ASSERT_EQ(Json::parse(check->body)["health"], "online");
        Json settings = snapshot()["settings"];
        settings["quorvel"]["baseUrl"] = sim.baseUrl();
        settings["quorvel"]["health"] = "online";
        ASSERT_EQ(post("/api/settings/apply", {{"settings", settings}})->status, 200);
        waitFor([&](const Json& s) { return s["settings"]["quorvel"]["baseUrl"] == sim.baseUrl(); });
    }

    // A pilot from a small photo; the snapshot once production has ended.
    Json makePilot(int shade) {
        std::vector<unsigned char> rgb;
        for (int i = 0; i < 32 * 24; ++i) {
            rgb.insert(rgb.end(), {static_cast<unsigned char>(shade), static_cast<unsigned char>(i % 256), 40});
        }
        // From the start screen, as the user does, so an earlier error view is not taken for this one's.
        EXPECT_EQ(post("/api/view", {{"action", "studio"}})->status, 200);
        const Json before = waitFor([](const Json& s) { return s["viewState"] == "IDLE"; });
        EXPECT_EQ(post("/api/photos", {{"photos", {platformPhoto(rgb)}}})->status, 200);
        const Json firstId = before["currentShow"].is_object() ? before["currentShow"]["id"] : Json();
        return waitFor([&](const Json& s) {
            return s["viewState"] == "ERROR" ||
                   (s["viewState"] == "VIEWING" && s["currentShow"].is_object() && s["currentShow"]["id"] != firstId);
        });
    }

    static std::string idPath(const Json& id) { return id.is_string() ? id.get<std::string>() : id.dump(); }

private:
    static std::string platformPhoto(const std::vector<unsigned char>& rgb) {
        return platform::base64Encode(encodePng(32, 24, rgb));
    }

    int port_;
    std::string token_;
    std::mutex mutex_;
    std::string events_;
    std::atomic<bool> stop_{false};
    std::thread reader_;
};

}  // namespace reelwright::testing
