// The plane's memory: the in-flight table, the records in the key-value store and the stills index.
#include "platform/key_value_store.h"
#include "runtime/fingerprint.h"
#include "runtime/jobs_plane.h"
#include "runtime/json_read.h"

namespace reelwright::runtime {

// Coalesces concurrent renders by key. The first caller for a key registers a shared future and
// runs `render`. Any caller arriving while that render is in flight waits on the same future and
// gets the same result, or the same exception. Example: if two threads call run("k") together, the
// second raises joined_ to 1 and blocks in get() until the first finishes.
MediaResult JobsPlane::run(const std::string& key, const std::function<MediaResult()>& render) {
    std::promise<MediaResult> promise;
    std::unique_lock lock(mutex_);
    if (auto it = inFlight_.find(key); it != inFlight_.end()) {
        // The future is copied before unlocking because `finish` may erase the map entry as soon
        // as the render ends; the copy keeps the shared state alive for this waiter.
        std::shared_future<MediaResult> pending = it->second.result;
        ++joined_;
        lock.unlock();
        // If the leading render threw, get() rethrows that same exception here.
        return pending.get();
    }
    // The id tells this registration apart from a later one under the same key, so `finish` never
    // erases an entry it does not own.
    std::uint64_t id = ++nextId_;
    inFlight_.emplace(key, Entry{id, promise.get_future().share()});
    // The lock is released before rendering, so other keys and joiners are not held up for the
    // length of a render.
    lock.unlock();

    // The entry is erased before the promise is fulfilled. A caller arriving after that point
    // starts its own render; callers that already joined hold their own future copies.
    auto finish = [&] {
        std::lock_guard guard(mutex_);
        // Remove only our own render: a later one may have taken the key since.
        if (auto it = inFlight_.find(key); it != inFlight_.end() && it->second.id == id) inFlight_.erase(it);
    };
    try {
        MediaResult result = render();
        finish();
        promise.set_value(result);
        return result;
    } catch (...) {
        finish();
        promise.set_exception(std::current_exception());
        // The leader sees the exception too, after the joiners have been handed it through the
        // promise.
        throw;
    }
}

// Counts the distinct keys rendering right now, not the callers waiting on them.
std::size_t JobsPlane::inFlight() const {
    std::lock_guard lock(mutex_);
    return inFlight_.size();
}

// A running total of calls that waited on another caller's render; nothing shown here resets it.
std::size_t JobsPlane::joined() const {
    std::lock_guard lock(mutex_);
    return joined_;
}

// A missing key, any exception from the store, or unparsable text all read as nullopt. Parsing
// with exceptions off marks bad text as discarded instead of throwing.
std::optional<Json> JobsStore::get(const std::string& key) const {
    try {
        auto text = store_.get(key);
        if (!text) return std::nullopt;
        Json value = Json::parse(*text, nullptr, false);
        if (value.is_discarded()) return std::nullopt;
        return value;
    } catch (...) {
        return std::nullopt;
    }
}

// Any exception from the store is discarded, so `set` never throws.
void JobsStore::set(const std::string& key, const Json& value) const {
    try {
        store_.set(key, value.dump());
    } catch (...) {
    }
}

void JobsStore::remove(const std::string& key) const {
    try {
        store_.remove(key);
    } catch (...) {
    }
}

std::string planeBaseUrl(const std::string& baseUrl) {
    std::string base = trim(baseUrl);
    while (!base.empty() && base.back() == '/') base.pop_back();
    if (base.size() < 3 || toLower(base.substr(base.size() - 3)) != "/v1") base += "/v1";
    return base;
}

std::string sourceRecordKey(const JobsContext& jobs) {
    // When no privacy value is set, the key uses "runtime" in that slot.
    return "duskmill.media.source|" + planeBaseUrl(jobs.baseUrl) + "|" + jobs.privacy.value_or("runtime");
}

// The key is built from the normalised base, `want`, and a fingerprint of the text plus the still
// reference. The NUL separator keeps the text from running into the still part. Without a still,
// the still part is empty, so the key depends on the text alone.
std::string makeRecordKey(const JobsContext& jobs, const MediaRequest& request) {
    std::string still;
    if (request.still)
        still = request.still->jobId + "/" + std::to_string(request.still->seq) + "/" + request.still->name;
    return "duskmill.media.make|" + planeBaseUrl(jobs.baseUrl) + "|" + request.want + "|" +
           fingerprint(request.text + std::string(1, '\0') + still);
}

Json makeRecordToJson(const MakeRecord& record) {
    // These field names must match the ones `makeRecordFromJson` reads back.
    return Json{{"jobId", record.jobId},
                {"seq", record.seq},
                {"makeId", record.makeId},
                {"transform", record.transform},
                {"at", record.at}};
}

// jobId, seq, makeId and at are required; if any is missing, there is no record. An id may arrive
// as a string or a whole number, while a seq such as 2.5 is rejected. A missing transform becomes
// the empty string.
std::optional<MakeRecord> makeRecordFromJson(const Json& json) {
    auto jobId = idAt(json, "jobId");
    auto seq = wholeAt(json, "seq");
    auto makeId = idAt(json, "makeId");
    auto at = wholeAt(json, "at");
    if (!jobId || !seq || !makeId || !at) return std::nullopt;
    return MakeRecord{*jobId, *seq, *makeId, textAt(json, "transform").value_or(""), *at};
}

// Records which still a data URL became, keyed by the URL's fingerprint. The stills lock keeps
// this read-modify-write of the index from interleaving with another `rememberStill` or
// `forgetStill`.
void rememberStill(const RuntimeContext& ctx, const JobsContext& jobs, const std::string& dataUrl,
                   const StillRef& still) {
    JobsStore store(ctx.store);
    std::lock_guard lock(ctx.jobs.stillsLock());
    std::string fp = fingerprint(dataUrl);
    Json index = store.get(STILLS_INDEX_KEY).value_or(Json::array());
    Json kept = Json::array();
    // An index that is not an array is dropped and rebuilt holding only the new entry.
    if (index.is_array()) {
        for (const auto& entry : index)
            if (!(entry.is_object() && textAt(entry, "fp") == fp)) kept.push_back(entry);
    }
    // The new entry goes at the end. The loop after it drops entries from the front until at most
    // STILLS_INDEX_SIZE remain, so the oldest go first.
    kept.push_back(Json{{"fp", fp},
                        {"base", planeBaseUrl(jobs.baseUrl)},
                        {"jobId", still.jobId},
                        {"seq", still.seq},
                        {"name", still.name}});
    while (kept.size() > STILLS_INDEX_SIZE) kept.erase(kept.begin());
    store.set(STILLS_INDEX_KEY, kept);
}

// Looks up the still for an image URL by fingerprint and normalised base, without taking the
// stills lock. The first entry matching both that has a jobId, seq and name wins; entries missing
// any of those are skipped.
std::optional<StillRef> findStill(const RuntimeContext& ctx, const JobsContext& jobs,
                                  const std::optional<std::string>& imageUrl) {
    if (!imageUrl || imageUrl->empty()) return std::nullopt;
    JobsStore store(ctx.store);
    auto index = store.get(STILLS_INDEX_KEY);
    if (!index || !index->is_array()) return std::nullopt;
    std::string fp = fingerprint(*imageUrl);
    std::string base = planeBaseUrl(jobs.baseUrl);
    for (const auto& entry : *index) {
        if (textAt(entry, "fp") != fp || textAt(entry, "base") != base) continue;
        auto jobId = idAt(entry, "jobId");
        auto seq = wholeAt(entry, "seq");
        auto name = textAt(entry, "name");
        if (jobId && seq && name) return StillRef{*jobId, *seq, *name};
    }
    return std::nullopt;
}

// Drops every index entry for this job under this base, whatever its seq or name. A missing index
// is written back as an empty array; a non-array index is left untouched.
void forgetStill(const RuntimeContext& ctx, const JobsContext& jobs, const StillRef& still) {
    JobsStore store(ctx.store);
    std::lock_guard lock(ctx.jobs.stillsLock());
    Json index = store.get(STILLS_INDEX_KEY).value_or(Json::array());
    if (!index.is_array()) return;
    std::string base = planeBaseUrl(jobs.baseUrl);
    Json kept = Json::array();
    for (const auto& entry : index)
        if (!(textAt(entry, "base") == base && idAt(entry, "jobId") == still.jobId)) kept.push_back(entry);
    store.set(STILLS_INDEX_KEY, kept);
}

}  // namespace reelwright::runtime
