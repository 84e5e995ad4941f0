// Server-sent events: the listing, the open show and the snapshot at connect, then every newer
// snapshot (after the listing and open-show changes it carries, if any) and every alert.
#include <chrono>
#include <deque>

#include "shell/api_internal.h"

namespace reelwright::shell::detail {

struct EventStream {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<StudioEvent> queue;
    std::int64_t sentVersion = -1;
    std::int64_t sentLibraryVersion = -1;
    std::int64_t sentShowVersion = -1;
    bool closed = false;
    std::unique_ptr<Subscription> subscription;

    void push(const StudioEvent& event) {
        {
            std::lock_guard lock(mutex);
            if (event.kind == StudioEvent::Kind::Snapshot) {
                // A slow reader needs only the newest state, not every step on the way.
                std::erase_if(queue, [](const StudioEvent& e) { return e.kind == StudioEvent::Kind::Snapshot; });
            }
            queue.push_back(event);
        }
        wake.notify_all();
    }
    void close() {
        {
            std::lock_guard lock(mutex);
            closed = true;
        }
        wake.notify_all();
    }
};

namespace {

const char* eventName(StudioEvent::Kind kind) {
    switch (kind) {
        case StudioEvent::Kind::Snapshot: return "snapshot";
        case StudioEvent::Kind::Alert: return "alert";
        case StudioEvent::Kind::Episode: return "episode";
    }
    return "alert";
}

std::string frame(const char* name, const std::string& data) {
    return std::string("event: ") + name + "\ndata: " + data + "\n\n";
}

// The listing goes before the snapshot that names its version, and only when this stream has
// not sent that version yet: as a splice when the stream holds the listing it starts from.
void appendLibrary(std::string& text, const StudioEvent& event, std::int64_t& sentVersion) {
    if (!event.library || event.libraryVersion <= sentVersion) return;
    bool splice = event.librarySplice && event.spliceFrom == sentVersion;
    text += frame("library", splice ? *event.librarySplice : event.library->get());
    sentVersion = event.libraryVersion;
}

// The open show the same way: its changes when the stream holds the version they start from,
// else whole.
void appendShow(std::string& text, const StudioEvent& event, std::int64_t& sentVersion) {
    if (!event.show || event.showVersion <= sentVersion) return;
    bool changes = event.showChanges && event.changesFrom == sentVersion;
    text += frame("show", changes ? *event.showChanges : event.show->get());
    sentVersion = event.showVersion;
}

}  // namespace

void installEvents(httplib::Server& server, ServerContext& ctx) {
    server.Get("/api/events", [&ctx](const httplib::Request&, httplib::Response& res) {
        auto stream = std::make_shared<EventStream>();
        {
            std::lock_guard lock(ctx.streamsMutex);
            std::erase_if(ctx.streams, [](const auto& w) { return w.expired(); });
            if (ctx.streams.size() >= MAX_EVENT_STREAMS) {
                sendError(res, 503, "Too many studio pages are open; close some and reload this one.");
                return;
            }
            ctx.streams.push_back(stream);
        }
        std::weak_ptr<EventStream> weak = stream;
        // Subscribe before reading the snapshot so that no change falls between the two.
        stream->subscription = ctx.backend.subscribe([weak](const StudioEvent& event) {
            if (auto s = weak.lock()) s->push(event);
        });
        auto first = ctx.backend.snapshot();
        {
            std::lock_guard lock(stream->mutex);
            stream->queue.push_front(first);
        }
        if (ctx.stopping) stream->close();
        res.set_header("Cache-Control", "no-store");
        res.set_header("X-Accel-Buffering", "no");
        const auto keepAlive = std::chrono::milliseconds(ctx.options.eventKeepAliveMs);
        res.set_chunked_content_provider(
            "text/event-stream",
            [stream, keepAlive](std::size_t, httplib::DataSink& sink) {
                std::deque<StudioEvent> batch;
                {
                    std::unique_lock lock(stream->mutex);
                    stream->wake.wait_for(lock, keepAlive, [&] { return stream->closed || !stream->queue.empty(); });
                    if (stream->closed) return false;
                    batch.swap(stream->queue);
                }
                if (!sink.is_writable()) return false;
                if (batch.empty()) return sink.write(": keep-alive\n\n", 14);
                std::string text;
                for (const auto& event : batch) {
                    if (event.kind == StudioEvent::Kind::Snapshot) {
                        if (event.version <= stream->sentVersion) continue;
                        stream->sentVersion = event.version;
                        appendLibrary(text, event, stream->sentLibraryVersion);
                        appendShow(text, event, stream->sentShowVersion);
                    }
                    text += frame(eventName(event.kind), event.data);
                }
                return text.empty() || sink.write(text.data(), text.size());
            },
            [stream](bool) {
                stream->close();
                stream->subscription.reset();
            });
    });
}

void closeEventStreams(ServerContext& ctx) {
    std::lock_guard lock(ctx.streamsMutex);
    for (auto& weak : ctx.streams) {
        if (auto stream = weak.lock()) stream->close();
    }
}

}  // namespace reelwright::shell::detail
