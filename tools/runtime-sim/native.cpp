/*
 * Two media services are held in memory and guarded by their own mutexes. MediaStore keeps files
 * in one folder, each named by a hash of its bytes plus an extension, and deletes the oldest once
 * the count passes capacity. It still remembers every name it ever issued. NativeVideos holds clip
 * requests and moves each one forward on create and on each status read. The fault settings decide
 * whether a clip waits, fails or is rendered. A rendered clip is put into MediaStore and reported
 * by URL or inline base64.
 */
#include "native.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "clip.h"
#include "state_files.h"

namespace reelwright::sim {

namespace {

// Only the two extensions that put writes are recognised; anything else is served as octet-stream.
std::string mimeOfName(const std::string& name) {
    if (name.ends_with(".png")) return "image/png";
    if (name.ends_with(".webm")) return "video/webm";
    return "application/octet-stream";
}

}  // namespace

// On start the folder is scanned and sorted oldest first, by write time and then by name, to
// rebuild the eviction order. Names with no dot, or with ".tmp" anywhere, are skipped. The scan
// does not trim to capacity; the next new put evicts down to it.
MediaStore::MediaStore(std::filesystem::path folder, std::size_t capacity)
    : folder_(std::move(folder)), capacity_(capacity) {
    std::filesystem::create_directories(folder_);
    std::vector<std::pair<std::filesystem::file_time_type, std::string>> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
        std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && isSafeFileName(name) && name.find('.') != std::string::npos &&
            name.rfind(".tmp") == std::string::npos) {
            found.emplace_back(entry.last_write_time(), name);
        }
    }
    std::sort(found.begin(), found.end());
    for (auto& [time, name] : found) {
        order_.push_back(name);
        kept_.insert(name);
        everIssued_.insert(name);
    }
}

// Equal bytes give the same id, so they are written only once, and a repeated put does not move
// the file in the eviction order. With capacity 2, putting A, B and then C deletes A.
std::string MediaStore::put(std::string bytes, const std::string& mime) {
    std::string ext = mime == "image/png" ? ".png" : mime == "video/webm" ? ".webm" : ".bin";
    std::string id = hexOf(hashBytes(bytes)) + ext;
    std::lock_guard lock(mutex_);
    // everIssued_ keeps ids even after eviction, so known() can tell an expired file from one that
    // never existed.
    everIssued_.insert(id);
    if (!kept_.count(id)) {
        writeFileAtomically(folder_ / id, bytes);
        kept_.insert(id);
        order_.push_back(id);
        while (order_.size() > capacity_) {
            std::error_code ignored;
            // A failed delete is ignored, and the name still leaves the bookkeeping.
            std::filesystem::remove(folder_ / order_.front(), ignored);
            kept_.erase(order_.front());
            order_.pop_front();
        }
    }
    return id;
}

std::optional<MediaStore::Item> MediaStore::get(const std::string& id) const {
    std::lock_guard lock(mutex_);
    // Only names this store made ever become a path.
    if (!kept_.count(id)) return std::nullopt;
    auto bytes = readWholeFile(folder_ / id);
    if (!bytes) return std::nullopt;
    return Item{std::move(*bytes), mimeOfName(id)};
}

bool MediaStore::known(const std::string& id) const {
    std::lock_guard lock(mutex_);
    return everIssued_.count(id) > 0;
}

Answer NativeVideos::create(const Json& body, const Faults& faults, MediaStore& media, const std::string& origin) {
    if (!body.is_object() || !body.contains("prompt") || !body["prompt"].is_string() ||
        trim(body["prompt"].get<std::string>()).empty())
        return errorAnswer(400, "invalid_request", "A clip needs a prompt.");
    Video v;
    v.prompt = body["prompt"].get<std::string>();
    v.model = body.contains("model") && body["model"].is_string() ? body["model"].get<std::string>() : "quorvel/video";
    const Json controls = body.value("quorvel_controls", Json::object());
    if (controls.is_object() && controls.contains("init_image") && controls["init_image"].is_string())
        if (auto still = parseDataUrl(controls["init_image"].get<std::string>())) v.stillBytes = std::move(still->bytes);
    v.createdAt =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    std::string id;
    {
        std::lock_guard lock(mutex_);
        id = v.id = "vid_" + prefix_ + "_" + std::to_string(++counter_);
        videos_[id] = v;
    }
    // Create advances the clip with isRead false. With polls at 0 and no video fault, the clip
    // renders before create answers.
    return advance(id, false, faults, media, origin);
}

Answer NativeVideos::status(const std::string& id, const Faults& faults, MediaStore& media, const std::string& origin) {
    return advance(id, true, faults, media, origin);
}

// With videoPolls 2: create leaves reads at 0, so the clip is queued. The first read makes reads 1
// and the clip in_progress; the second makes reads 2 and renders it. The rendering flag makes
// concurrent callers see in_progress without rendering twice, and encoding runs outside the lock.
Answer NativeVideos::advance(const std::string& id, bool isRead, const Faults& faults, MediaStore& media,
                             const std::string& origin) {
    std::string prompt, still;
    {
        std::lock_guard lock(mutex_);
        auto it = videos_.find(id);
        if (it == videos_.end()) return errorAnswer(404, "video_not_found", "There is no clip " + id + ".");
        Video& v = it->second;
        bool ended = v.status == "completed" || v.status == "failed";
        if (ended || v.rendering) return {200, videoJson(v, faults, origin)};
        if (isRead) ++v.reads;
        if (faults.videos == "hang" || v.reads < faults.videoPolls) {
            v.status = isRead ? "in_progress" : "queued";
            return {200, videoJson(v, faults, origin)};
        }
        if (faults.videos == "fail") {
            v.status = "failed";
            return {200, videoJson(v, faults, origin)};
        }
        v.rendering = true;
        prompt = v.prompt;
        still = v.stillBytes;
    }
    std::string bytes, error;
    try {
        bytes = encodeClip(ClipShot{prompt, 1, still}).bytes;
    } catch (const std::exception& e) {
        error = e.what();
    }
    std::lock_guard lock(mutex_);
    Video& v = videos_[id];
    v.rendering = false;
    if (!error.empty()) {
        v.status = "failed";
    } else {
        v.status = "completed";
        // The bytes are kept on the clip for b64 answers, and the media id for URL answers.
        v.webm = bytes;
        v.mediaId = media.put(std::move(bytes), "video/webm");
    }
    return {200, videoJson(v, faults, origin)};
}

// The error is always engine_timeout, whether the clip failed from the fault or from encoding.
Json NativeVideos::videoJson(const Video& v, const Faults& faults, const std::string& origin) const {
    Json j = {{"id", v.id},
              {"object", "video"},
              {"model", v.model},
              {"status", v.rendering ? "in_progress" : v.status},
              {"created_at", v.createdAt}};
    if (v.status == "completed" && !v.rendering) {
        Json artifact = {{"kind", "video"}, {"mime", "video/webm"}, {"seconds", 2.5}};
        if (faults.videoArtifact == "b64") artifact["b64_json"] = base64Encode(v.webm);
        else artifact["url"] = origin + "/v1/media/" + v.mediaId;
        j["artifacts"] = Json::array({artifact});
    } else if (v.status == "failed") {
        j["error"] = {{"code", "engine_timeout"}, {"message", "The simulated engine gave up on this clip."}};
    }
    return j;
}

}  // namespace reelwright::sim
