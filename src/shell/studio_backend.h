#pragma once
// What the studio API server needs from the studio, kept apart from HTTP so that each side can be
// tested alone. Every method may be called from several server threads at once.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>

#include "platform/json.h"

namespace reelwright::shell {

// A request the studio refuses (unknown show, malformed body): answered with 400 and the message.
class BadRequest : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Something that is not there: answered with 404 and the message.
class NotFound : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A text written the first time it is read, then kept; safe to read from several threads. The
// whole listing or open show is written only when a stream needs it whole, not at every change.
class LazyText {
public:
    explicit LazyText(std::function<std::string()> make) : make_(std::move(make)) {}
    const std::string& get() const {
        std::call_once(once_, [this] {
            text_ = make_();
            make_ = nullptr;
        });
        return text_;
    }

private:
    mutable std::once_flag once_;
    mutable std::string text_;
    mutable std::function<std::string()> make_;
};

struct StudioEvent {
    enum class Kind { Snapshot, Alert, Episode };
    Kind kind = Kind::Snapshot;
    std::int64_t version = 0;  // snapshots only
    std::string data;          // the event's JSON text; a snapshot's without its listing
    // Snapshots only. The listing travels apart, and only when libraryVersion changes: whole,
    // {"version": v, "library": [...]}, or as the splice from the listing of version spliceFrom,
    // {"version": v, "from": u, "start": i, "deleteCount": n, "insert": [...]}.
    std::int64_t libraryVersion = 0;
    std::shared_ptr<const LazyText> library = nullptr;
    std::shared_ptr<const std::string> librarySplice = nullptr;
    std::int64_t spliceFrom = -1;
    // Snapshots only. The open show travels apart too, and only when showVersion changes: whole,
    // {"version": v, "show": {...} or null} (made when a stream first needs it), or as its changes
    // from the version changesFrom, {"version": v, "from": u, "changes": [...]}.
    std::int64_t showVersion = 0;
    std::shared_ptr<LazyText> show = nullptr;
    std::shared_ptr<const std::string> showChanges = nullptr;
    std::int64_t changesFrom = -1;
};

struct MediaBlob {
    std::string mediaType;
    std::string bytes;
};

struct Download {
    std::string fileName;  // as the studio names it; cleaned again before it reaches a header
    std::string mediaType;
    std::function<void(std::ostream&)> write;  // streams the body
    // A file of known size also streams any part of itself, so that a Range is answered with 206
    // (a video player seeks and asks for "bytes=0-").
    std::optional<std::uint64_t> size = std::nullopt;
    std::function<void(std::uint64_t offset, std::uint64_t length, std::ostream&)> writeRange = nullptr;
};

class Subscription {
public:
    virtual ~Subscription() = default;  // ends the subscription
};

class StudioBackend {
public:
    virtual ~StudioBackend() = default;

    virtual StudioEvent snapshot() = 0;
    // The snapshot's JSON text with the whole listing in "library", for GET /api/snapshot.
    virtual std::string snapshotWithLibrary() { return snapshot().data; }
    // listener gets every later snapshot and alert, in order, on any thread.
    virtual std::unique_ptr<Subscription> subscribe(std::function<void(const StudioEvent&)> listener) = 0;

    // name: the path after "/api/" ("photos", "scenes/add", ...). Returns once the operation is
    // accepted; throws NotFound for an unknown name and BadRequest for a malformed body.
    virtual void operation(const std::string& name, const Json& body) = 0;
    // name: "routes", "runtime/health", ... Returns the answer body.
    virtual Json query(const std::string& name, const Json& body) = 0;

    // An archive file's bytes exactly as the user chose it, of any size: writeBody copies them into
    // the stream given; the import then runs on its own and reports in an alert. Throws when the
    // bytes could not be kept.
    virtual void importArchive(const std::function<void(std::ostream&)>& writeBody) = 0;

    // id: the path segment; a JSON text or number there names that typed id (5 and "5" differ),
    // anything else is taken as text.
    virtual Json show(const std::string& id) = 0;  // throws NotFound
    virtual std::optional<MediaBlob> media(const std::string& hash) = 0;
    // kind: "show", "library", "broadcast" or "episode" (id "<renderId>" or "<renderId>/captions");
    // id empty for the library. Throws NotFound.
    virtual Download download(const std::string& kind, const std::string& id) = 0;
};

}  // namespace reelwright::shell
