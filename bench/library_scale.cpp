/*
 * Measures costs that should stay flat as a library grows. An in-process edit-and-publish loop is
 * registered with Google Benchmark, a thumbnail is made of a drawn still, and an archive export is
 * timed against a raw SQLite read of the media. Two further measures run against a real
 * `reelwright --serve` child. ServeProcess forks that server and reads its stdout until the launch
 * URL appears, and parseLaunch turns the URL into a port and bearer token. measureStart and
 * measureHttpEdits then use cpp-httplib; the latter keeps a reader thread on the event stream,
 * whose text is shared under a mutex.
 */
#include "library_scale.h"

#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vips/vips.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <string_view>
#include <fstream>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_data.h"
#include "platform/clock.h"
#include "platform/database.h"
#include "platform/http_client.h"
#include "platform/random.h"
#include "runtime/jobs_plane.h"
#include "studio/library_listing.h"
#include "studio/studio_controller.h"
#include "studio/thumbnails.h"

namespace reelwright::bench {
namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Takes everything and keeps nothing, as a fast socket would.
class NullBuffer : public std::streambuf {
protected:
    // Taking every byte at once means the export's time includes no output cost.
    std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
};

struct Address {
    int port = 0;
    std::string token;
};

std::optional<Address> parseLaunch(const std::string& url) {
    auto colon = url.find(':', 7);
    auto slash = url.find('/', colon);
    auto token = url.find("token=");
    if (colon == std::string::npos || slash == std::string::npos || token == std::string::npos) return std::nullopt;
    return Address{std::stoi(url.substr(colon + 1, slash - colon - 1)), url.substr(token + 6)};
}

// `reelwright --serve --port 0 --data-dir DIR`, with its own config folder; stopped when this goes.
class ServeProcess {
public:
    ServeProcess(const std::filesystem::path& binary, const std::filesystem::path& dataDir) {
        // The config folder sits beside the data folder, for example /tmp/lib gives
        // /tmp/lib-config, so each server has its own settings.
        configDir_ = dataDir.parent_path() / (dataDir.filename().string() + "-config");
        std::filesystem::create_directories(configDir_);
        int out[2];
        if (pipe(out) != 0) throw std::runtime_error("pipe failed");
        pid_ = fork();
        // In the child, stdout goes to the pipe and XDG_CONFIG_HOME points at the private config
        // folder before the exec; 127 is the exit status if the exec fails.
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            setenv("XDG_CONFIG_HOME", configDir_.c_str(), 1);
            execl(binary.c_str(), binary.c_str(), "--serve", "--port", "0", "--data-dir", dataDir.c_str(), nullptr);
            _exit(127);
        }
        // The parent keeps only the read end, so read reports end-of-file once the server exits.
        close(out[1]);
        stdout_ = out[0];
    }
    ~ServeProcess() {
        if (pid_ > 0) {
            // SIGTERM and a wait make sure no server outlives its measure, so the next run can use
            // the same data folder.
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (stdout_ >= 0) close(stdout_);
    }

    // The launch address, or nothing within the limit.
    std::optional<std::string> launchUrl(int limitMs = 60000) {
        std::string line;
        auto end = Clock::now() + std::chrono::milliseconds(limitMs);
        while (Clock::now() < end) {
            pollfd fd{stdout_, POLLIN, 0};
            // Polls in 100 ms steps so the overall limit is checked even while the server prints
            // nothing.
            if (poll(&fd, 1, 100) <= 0) continue;
            char c;
            // A read of zero bytes (the server closed stdout) or an error gives up at once.
            if (read(stdout_, &c, 1) != 1) return std::nullopt;
            if (c == '\n') {
                // Only a whole line starting with the loopback address counts; other output lines
                // are dropped.
                if (line.rfind("http://127.0.0.1:", 0) == 0) return line;
                line.clear();
            } else {
                line.push_back(c);
            }
        }
        return std::nullopt;
    }

    // The port and token of the launch address; nothing (and why in error) when it never came.
    std::optional<Address> address(std::string& error) {
        auto url = launchUrl();
        auto parsed = url ? parseLaunch(*url) : std::nullopt;
        if (!parsed) error = "the studio did not start";
        return parsed;
    }

    // The process's peak resident memory so far, in KB; -1 when unknown.
    long peakKb() const {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        for (std::string line; std::getline(status, line);) {
            // Reads the child's VmHWM, not this process's; stol skips the spaces after the colon
            // and stops at " kB".
            if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
    int stdout_ = -1;
    std::filesystem::path configDir_;
};

httplib::Headers bearer(const Address& address) { return {{"Authorization", "Bearer " + address.token}}; }

}  // namespace

void registerEditPublish(const std::string& suffix, const studio::LibraryStore& store, int shows) {
    // Edits the show at index shows / 2, for example 500 of 1000.
    const std::string key = showKey(shows / 2);
    // store is captured by reference, so it must outlive the benchmark run, not just this
    // registration call.
    benchmark::RegisterBenchmark(("edit_publish_" + suffix).c_str(), [&store, key](benchmark::State& state) {
        Json show = *store.loadShow(key);
        // The show and the listing are loaded once, outside the timed loop; each iteration times
        // the save, the new listing and the dumped splice.
        auto listing = std::make_shared<const studio::LibraryListing>(store.listSummaries());
        long counter = 0;
        for (auto _ : state) {
            // The counter makes every description differ, so each save carries a different text.
            show["scenes"][1]["description"] = "Rewritten by the director, take " + std::to_string(++counter) + ".";
            auto next = std::make_shared<const studio::LibraryListing>(listing->with(store.saveShow(show)));
            benchmark::DoNotOptimize(studio::listingSplice(*listing, *next).dump());
            // The new listing becomes the base for the next iteration's splice.
            listing = std::move(next);
        }
    })->Unit(benchmark::kMillisecond)->UseRealTime();
}

std::optional<RenditionMeasure> measureRendition() {
    std::string still = realStill(1024, 768);
    if (still.empty()) return std::nullopt;
    auto rendition = studio::makeThumbnail(still);
    if (!rendition) return std::nullopt;
    RenditionMeasure measure{still.size(), rendition->size(), 0};
    // The rendition is decoded only to read its width; if decoding fails, the width stays 0.
    if (VipsImage* image = vips_image_new_from_buffer(rendition->data(), rendition->size(), "", nullptr)) {
        measure.width = vips_image_get_width(image);
        g_object_unref(image);
    }
    return measure;
}

ExportSpeed measureExportSpeed(const studio::LibraryStore& store) {
    ExportSpeed speed;
    const auto rawRead = [&] {
        // Opens the database file directly, not through the store, so only SQLite reading the
        // blobs is timed.
        platform::Database db(store.databaseFile());
        auto select = db.prepare("SELECT bytes FROM media");
        double bytes = 0;
        while (select.step()) bytes += static_cast<double>(select.blob(0).size());
        return bytes;
    };
    rawRead();  // the page cache warmed alike for both
    auto start = Clock::now();
    speed.mediaBytes = rawRead();
    speed.rawSeconds = secondsSince(start);

    auto http = platform::makeCurlHttpClient();
    platform::VirtualClock clock;
    platform::Random random(7);
    runtime::JobsPlane jobs;
    // The controller takes a mutable store, hence the const_cast; only writeLibraryArchive is
    // called on it here.
    studio::StudioController controller({*http, clock, random, jobs, const_cast<studio::LibraryStore&>(store), "http://127.0.0.1"});
    NullBuffer sink;
    std::ostream out(&sink);
    start = Clock::now();
    controller.writeLibraryArchive(out);
    speed.exportSeconds = secondsSince(start);
    return speed;
}

std::optional<StartMeasure> measureStart(const std::filesystem::path& binary, const std::filesystem::path& dataDir,
                                         std::size_t shows, int runs, std::string& error) {
    std::vector<double> times;
    std::vector<long> peaks;
    // Each run starts a fresh server, and the clock starts before the fork, so process start,
    // opening the library and the first snapshot request all count.
    for (int run = 0; run < runs; ++run) {
        auto start = Clock::now();
        // The destructor stops the server at the end of each pass or on an early return, so runs
        // never overlap.
        ServeProcess serve(binary, dataDir);
        auto address = serve.address(error);
        if (!address) return std::nullopt;
        httplib::Client client("127.0.0.1", address->port);
        auto answer = client.Get("/api/snapshot", bearer(*address));
        if (!answer || answer->status != 200) {
            error = "no snapshot";
            return std::nullopt;
        }
        times.push_back(secondsSince(start));
        // The peak is read after the snapshot is served, so it includes building that snapshot.
        peaks.push_back(serve.peakKb());
        Json snapshot = Json::parse(answer->body);
        // A snapshot whose library size differs from shows fails the whole measure, for example a
        // data folder made for another size.
        if (snapshot["library"].size() != shows) {
            error = "the first snapshot held " + std::to_string(snapshot["library"].size()) + " shows, not " +
                    std::to_string(shows);
            return std::nullopt;
        }
    }
    std::sort(times.begin(), times.end());
    // The median is the middle element of the sorted times (the upper of the two for an even
    // count), and the peak is the highest of all runs; runs must be at least 1, or times is empty.
    return StartMeasure{times[times.size() / 2], *std::max_element(peaks.begin(), peaks.end())};
}

std::optional<EditMeasure> measureHttpEdits(const std::filesystem::path& binary, const std::filesystem::path& dataDir,
                                            const std::string& showId, int edits, std::string& error) {
    ServeProcess serve(binary, dataDir);
    auto address = serve.address(error);
    if (!address) return std::nullopt;
    std::mutex mutex;
    std::condition_variable arrived;
    std::string received;
    std::atomic<bool> stop{false};
    // The reader holds one long GET on the event stream, appending each chunk to received and
    // waking waiters; returning false from the callback ends the stream once stop is set.
    std::thread reader([&] {
        httplib::Client client("127.0.0.1", address->port);
        client.set_read_timeout(120, 0);
        client.Get("/api/events", bearer(*address), [&](const char* data, std::size_t length) {
            {
                std::lock_guard lock(mutex);
                received.append(data, length);
            }
            arrived.notify_all();
            return !stop.load();
        });
    });
    // Waits (at most a minute) until the stream, from byte `from` on, holds what done looks for.
    const auto waitUntil = [&](std::size_t from, const std::function<bool(std::string_view)>& done) {
        std::unique_lock lock(mutex);
        return arrived.wait_for(lock, std::chrono::minutes(1), [&] {
            // from is clamped to the current size, so a mark past the end looks at empty text
            // instead of throwing.
            return done(std::string_view(received).substr(std::min(from, received.size())));
        });
    };
    const auto streamed = [&] {
        std::lock_guard lock(mutex);
        return received.size();
    };
    // A show frame that puts that scene first: the whole show, or its changes with the move.
    const auto firstSceneIs = [](const Json& id) {
        return [id](std::string_view text) {
            // Scans every show event in the text; 18 is the length of "event: show\ndata: ", so
            // start is where the JSON begins.
            for (std::size_t at = text.find("event: show\ndata: "); at != std::string_view::npos;
                 at = text.find("event: show\ndata: ", at + 1)) {
                const std::size_t start = at + 18, end = text.find('\n', start);
                // A frame whose line has not fully arrived makes the check fail for now; waitUntil
                // tries again on the next chunk.
                if (end == std::string_view::npos) return false;
                // Parses without exceptions; a malformed frame is not an object and is skipped.
                Json data = Json::parse(text.substr(start, end - start), nullptr, false);
                if (!data.is_object()) continue;
                if (data["show"].is_object() && data["show"]["scenes"][0]["id"] == id) return true;
                if (data["changes"].is_array()) {
                    for (const auto& change : data["changes"]) {
                        // Any move in a change list counts, whatever scene it moves.
                        if (change.is_object() && change.value("op", "") == "move") return true;
                    }
                }
            }
            return false;
        };
    };
    httplib::Client client("127.0.0.1", address->port);
    std::optional<EditMeasure> measure;
    // The steps run in order and stop at the first failure: first snapshot, opening the show, the
    // open show on the stream, the quiet wait, the scene ids, then the timed edits.
    if (!waitUntil(0, [](std::string_view t) { return t.find("event: snapshot") != std::string_view::npos; })) {
        error = "no first snapshot on the stream";
    } else if (auto opened = client.Post("/api/shows/open", bearer(*address), Json{{"id", showId}}.dump(), "application/json");
               !opened || opened->status != 200) {
        error = "the show did not open";
    } else if (!waitUntil(0, [](std::string_view t) {
                   const std::size_t at = t.find("event: show\ndata: ");
                   // Looks for a full show object after a show event, not just a change frame.
                   return at != std::string_view::npos && t.find("\"show\":{\"", at) != std::string_view::npos;
               })) {
        error = "the open show never reached the stream";
    } else {
        // Renditions a library lacks are made in the background after start; the edits are timed
        // once no such work has shown for a second.
        for (int quiet = 0, i = 0; quiet < 5 && i < 3000; ++i) {
            auto snap = client.Get("/api/snapshot", bearer(*address));
            // A failed request resets the quiet count just as reported work does.
            quiet = snap && Json::parse(snap->body, nullptr, false).value("work", Json()).is_null() ? quiet + 1 : 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        // The scene ids as the stream gave the open show.
        Json ids = Json::array();
        {
            std::lock_guard lock(mutex);
            const std::string_view text(received);
            // Each later full show frame replaces ids, so the last one on the stream wins.
            for (std::size_t at = text.find("event: show\ndata: "); at != std::string_view::npos;
                 at = text.find("event: show\ndata: ", at + 1)) {
                const std::size_t end = text.find('\n', at + 18);
                if (end == std::string_view::npos) break;
                Json data = Json::parse(text.substr(at + 18, end - at - 18), nullptr, false);
                if (data.is_object() && data["show"].is_object() && data["show"]["scenes"].is_array()) {
                    ids = Json::array();
                    for (const auto& scene : data["show"]["scenes"]) ids.push_back(scene["id"]);
                }
            }
        }
        if (ids.size() < 2) error = "the open show has fewer than two scenes to reorder";
        std::vector<double> seconds;
        EditMeasure result;
        for (int i = 0; i < edits && error.empty(); ++i) {
            // Another scene first each time: the summary's still changes, so the listing's splice travels too.
            std::rotate(ids.begin(), ids.begin() + 1, ids.end());
            // The stream's length before the request marks where this edit's frames begin.
            const std::size_t before = streamed();
            const auto started = Clock::now();
            auto edit = client.Post("/api/scenes/reorder", bearer(*address), Json{{"sceneIds", ids}}.dump(), "application/json");
            if (!edit || edit->status != 200 || !waitUntil(before, firstSceneIs(ids[0]))) {
                error = "the edit never reached the stream";
                break;
            }
            seconds.push_back(secondsSince(started));
            // Bytes come from the first edit only and include everything the stream received after
            // the mark, up to the moment the check passed.
            if (i == 0) result.bytes = streamed() - before;
        }
        if (error.empty() && !seconds.empty()) {
            std::sort(seconds.begin(), seconds.end());
            // The upper middle element for an even count, as in measureStart.
            result.medianSeconds = seconds[seconds.size() / 2];
            measure = result;
        }
    }
    // The reader sees stop only when its callback next runs on arriving data, so stop is set
    // before the last request and join waits for the stream to end.
    stop = true;
    client.Post("/api/view", bearer(*address), R"({"action":"idle"})", "application/json");
    reader.join();
    return measure;
}

}  // namespace reelwright::bench
