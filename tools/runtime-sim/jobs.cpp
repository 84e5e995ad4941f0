/*
 * Keeps the simulated job runtime: jobs, their attempts, the makes queued from an attempt, and the
 * artifact files those makes write. All of it lives under one state directory, as a plane file for
 * the id prefix, counter and take counts plus one JSON file per job. Each handler takes mutex_ and
 * looks the job up through findJob, so the vanish fault applies. State only moves on reads: a job
 * completes and a make renders only when polled, and what changed is saved before the JSON answer.
 * makes is the only handler that drops the lock mid-call, rendering unlocked and waking other
 * readers through rendered_.
 */
#include "jobs.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <random>
#include <set>
#include <stdexcept>

#include "clip.h"
#include "state_files.h"
#include "still.h"
#include "writer.h"

namespace reelwright::sim {

namespace {

// Wall-clock seconds since the epoch, used for every created_at.
std::int64_t nowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The text of a chat-style message list: every text part of every message, in order.
std::string messagesText(const Json& messages) {
    // A value that is not an array gives empty text, which createJob rejects. Messages without
    // content, and parts that are not text, add nothing; for example [{content:"a"},
    // {content:[{type:"text", text:"b"}]}] gives "a\nb".
    std::string out;
    if (!messages.is_array()) return out;
    for (const auto& m : messages) {
        if (!m.is_object() || !m.contains("content")) continue;
        const Json& c = m["content"];
        if (c.is_string()) {
            out += (out.empty() ? "" : "\n") + c.get<std::string>();
        } else if (c.is_array()) {
            for (const auto& part : c)
                if (part.is_object() && part.value("type", "") == "text" && part.contains("text") &&
                    part["text"].is_string())
                    out += (out.empty() ? "" : "\n") + part["text"].get<std::string>();
        }
    }
    return out;
}

// Accepts a whole number from 0 to 999999 or a string of one to six digits, so "017" is 17. Signs,
// spaces and longer strings give nullopt, which also keeps std::stoi from overflowing.
std::optional<int> seqOf(const Json& j) {
    if (j.is_number_integer() && j.get<long long>() >= 0 && j.get<long long>() < 1000000) return j.get<int>();
    if (j.is_string()) {
        const std::string s = j.get<std::string>();
        if (!s.empty() && s.size() < 7 && s.find_first_not_of("0123456789") == std::string::npos) return std::stoi(s);
    }
    return std::nullopt;
}

// Returns the first object row whose id matches; the pointer points into rows, so rows must
// outlive it.
const Json* findTransform(const Json& rows, const std::string& id) {
    for (const auto& row : rows)
        if (row.is_object() && row.value("id", "") == id) return &row;
    return nullptr;
}

// Every handler answers an unknown or vanished job with this same 404.
Answer jobMissing(const std::string& jobId) {
    return errorAnswer(404, "job_not_found", "Duskmill has no job " + jobId + ".");
}

// Mixes two random_device draws and the steady clock into 64 bits and formats them through hexOf;
// the constructor calls this only when no prefix was loaded.
std::string freshPrefix() {
    std::random_device rd;
    std::uint64_t v = (static_cast<std::uint64_t>(rd()) << 32) ^ rd() ^
                      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return hexOf(v, 8);
}

// A missing key or a value that is not a string reads as empty, and whole does the same with its
// fallback, so a wrongly typed field loads as a default instead of throwing.
std::string text(const Json& j, const char* key) {
    return j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : std::string();
}

int whole(const Json& j, const char* key, int fallback) {
    return j.contains(key) && j[key].is_number_integer() ? j[key].get<int>() : fallback;
}

// A render's take key: the same want, size and text count as one scene shot again.
std::string takeKey(const std::string& want, int width, int height, const std::string& prompt) {
    // For example, an image at 1024x768 with the prompt "a barn" hashes "image|1024x768|a barn";
    // materialize bumps takes_ under that key, so the first such render is take 1 and the next is
    // take 2.
    return hexOf(hashBytes(want + "|" + std::to_string(width) + "x" + std::to_string(height) + "|" + prompt));
}

// "mk_PREFIX_17" is make 17.
std::uint64_t makeNumber(const std::string& makeId) {
    // For example, "mk_ab_17" gives 17; an id with no underscore, or with nothing numeric after
    // the last one (as in "mk_ab_"), gives 0.
    auto cut = makeId.rfind('_');
    if (cut == std::string::npos) return 0;
    try {
        return std::stoull(makeId.substr(cut + 1));
    } catch (const std::exception&) {
        return 0;
    }
}

// Holds the prefix, the shared counter and the take counts.
constexpr const char* kPlaneFile = "plane.json";
// Enough for every still a client may still animate (it remembers its last 60) many times over.
constexpr std::size_t kKeptFiles = 500;
// Ended makes kept per job, newest first; an older one is retired from the list, as a runtime
// that renders all night must, or every poll of the job would read its whole history.
constexpr std::size_t kKeptEndedMakes = 100;

}  // namespace

// Served when no transforms fault replaces the list. materialize reads the same rows, so their
// kind, source and available fields decide what a make request may do. Of these rows, only
// artifact.video.animate takes an artifact as its source.
Json defaultTransforms() {
    return Json::array({
        {{"id", "attempt.image.still"}, {"label", "Still image"}, {"kind", "image"}, {"media", true},
         {"internal", false}, {"source", "attempt"}, {"available", true}, {"reason", nullptr}},
        {{"id", "attempt.video.clip"}, {"label", "Video clip"}, {"kind", "video"}, {"media", true},
         {"internal", false}, {"source", "attempt"}, {"available", true}, {"reason", nullptr}},
        {{"id", "artifact.video.animate"}, {"label", "Animated still"}, {"kind", "video"}, {"media", true},
         {"internal", false}, {"source", "artifact"}, {"source_kinds", {"image"}}, {"available", true},
         {"reason", nullptr}},
        {{"id", "attempt.text.tidy"}, {"label", "Tidy text"}, {"kind", "text"}, {"media", false},
         {"internal", true}, {"source", "attempt"}, {"available", true}, {"reason", nullptr}},
    });
}

// Creates the folders, then the FolderLock, then loads, so load runs only after the lock object
// exists. The closing savePlane writes the prefix even on a first start.
JobsPlane::JobsPlane(std::filesystem::path stateDir) : dir_(std::move(stateDir)) {
    makePrivateFolders(dir_ / "jobs");
    makePrivateFolders(dir_ / "files");
    lock_ = std::make_unique<FolderLock>(dir_);
    load();
    if (prefix_.empty()) prefix_ = freshPrefix();
    savePlane();
}

// Every artifact file lives at files/<jobId>/<name>; names come from make ids, or from loaded
// artifacts whose names passed isSafeFileName.
std::filesystem::path JobsPlane::filePath(const std::string& jobId, const std::string& name) const {
    return dir_ / "files" / jobId / name;
}

// Rewrites the whole plane file through writeFileAtomically; it is called after counter_ or takes_
// change, so a restart goes on from the saved counter and take counts.
void JobsPlane::savePlane() {
    Json takes = Json::object();
    for (const auto& [key, n] : takes_) takes[key] = n;
    writeFileAtomically(dir_ / kPlaneFile,
                        Json{{"version", 1}, {"prefix", prefix_}, {"counter", counter_}, {"takes", takes}}.dump());
}

// Writes the full job, with its attempts, artifacts and makes, to jobs/<id>.json. The rendering
// flag is not written, so a make caught mid-render comes back with its default flag on restart.
void JobsPlane::saveJob(const Job& job) {
    Json attempts = Json::array();
    for (const auto& a : job.attempts) {
        Json arts = Json::array();
        for (const auto& art : a.artifacts)
            arts.push_back({{"name", art.name}, {"mime", art.mime}, {"kind", art.kind}, {"makeId", art.makeId},
                            {"role", art.role}, {"failureReason", art.failureReason}, {"eligible", art.eligible},
                            {"size", art.size}, {"prompt", art.prompt}, {"take", art.take},
                            {"number", art.number}, {"expired", art.expired}});
        attempts.push_back({{"seq", a.seq}, {"text", a.text}, {"artifacts", arts}});
    }
    Json makes = Json::array();
    for (const auto& m : job.makes)
        makes.push_back({{"id", m.id}, {"transform", m.transform}, {"want", m.want}, {"status", m.status},
                         {"text", m.text}, {"failureReason", m.failureReason}, {"failureDetail", m.failureDetail},
                         {"sourceSeq", m.sourceSeq}, {"sourceName", m.sourceName}, {"width", m.width},
                         {"height", m.height}, {"take", m.take}, {"reads", m.reads}, {"outputs", m.outputs},
                         {"createdAt", m.createdAt}});
    Json j = {{"id", job.id},         {"kind", job.kind},   {"app", job.app},       {"mode", job.mode},
              {"privacy", job.privacy}, {"brief", job.brief}, {"status", job.status}, {"number", job.number},
              {"reads", job.reads},   {"createdAt", job.createdAt}, {"attempts", attempts}, {"makes", makes}};
    writeFileAtomically(dir_ / "jobs" / (job.id + ".json"), j.dump());
}

// A state file that does not read is left alone and named on stderr: the rest of the state still loads.
void JobsPlane::load() {
    // A plane file that fails to parse, or has no safe prefix, is reported and dropped, and the
    // constructor then draws a fresh prefix; counter and takes are read only alongside a good
    // prefix.
    if (auto plane = readWholeFile(dir_ / kPlaneFile)) {
        Json j = Json::parse(*plane, nullptr, false);
        if (j.is_object() && isSafeFileName(text(j, "prefix"))) {
            prefix_ = text(j, "prefix");
            if (j.contains("counter") && j["counter"].is_number_unsigned()) counter_ = j["counter"].get<std::uint64_t>();
            if (j.contains("takes") && j["takes"].is_object())
                for (const auto& [key, n] : j["takes"].items())
                    if (n.is_number_integer() && n.get<long long>() > 0 && n.get<long long>() < 1000000000)
                        takes_[key] = n.get<int>();
        } else {
            std::cerr << "reelwright-runtime-sim: ignoring unreadable " << (dir_ / kPlaneFile).string() << std::endl;
        }
    }
    std::error_code ec;
    // With the error_code overload, a missing or unreadable jobs folder simply yields no entries.
    for (const auto& entry : std::filesystem::directory_iterator(dir_ / "jobs", ec)) {
        if (entry.path().extension() != ".json") continue;
        auto raw = readWholeFile(entry.path());
        Json j = raw ? Json::parse(*raw, nullptr, false) : Json();
        try {
            // The id must be safe and equal the file's stem, so a renamed or copied file is
            // skipped instead of loading under the wrong id. A wrong type seen by json value()
            // throws, and the catch below turns that into a skipped file as well.
            if (!j.is_object() || !isSafeFileName(text(j, "id")) || j["id"] != entry.path().stem().string())
                throw std::invalid_argument("no id");
            Job job;
            job.id = text(j, "id");
            job.kind = text(j, "kind");
            job.app = text(j, "app");
            job.mode = text(j, "mode");
            job.privacy = text(j, "privacy");
            job.brief = text(j, "brief");
            job.status = text(j, "status");
            job.number = j.value("number", std::uint64_t{0});
            job.reads = whole(j, "reads", 0);
            job.createdAt = j.value("createdAt", std::int64_t{0});
            for (const auto& a : j.value("attempts", Json::array())) {
                Attempt at{whole(a, "seq", 0), text(a, "text"), {}};
                for (const auto& art : a.value("artifacts", Json::array())) {
                    // An artifact whose name is not a safe file name is dropped, since its name
                    // becomes a path under files/.
                    if (!isSafeFileName(text(art, "name"))) continue;
                    Artifact x;
                    x.name = text(art, "name");
                    x.mime = text(art, "mime");
                    x.kind = text(art, "kind");
                    x.makeId = text(art, "makeId");
                    x.role = text(art, "role");
                    x.failureReason = text(art, "failureReason");
                    x.eligible = art.value("eligible", true);
                    x.size = art.value("size", std::size_t{0});
                    x.prompt = text(art, "prompt");
                    x.take = whole(art, "take", 1);
                    x.number = art.value("number", std::uint64_t{0});
                    x.expired = art.value("expired", false);
                    at.artifacts.push_back(x);
                }
                job.attempts.push_back(at);
            }
            for (const auto& m : j.value("makes", Json::array())) {
                Make x;
                x.id = text(m, "id");
                x.transform = text(m, "transform");
                x.want = text(m, "want");
                x.status = text(m, "status");
                x.text = text(m, "text");
                x.failureReason = text(m, "failureReason");
                x.failureDetail = text(m, "failureDetail");
                x.sourceSeq = whole(m, "sourceSeq", 0);
                x.sourceName = text(m, "sourceName");
                // Missing sizes read as 1024x768.
                x.width = whole(m, "width", 1024);
                x.height = whole(m, "height", 768);
                x.take = whole(m, "take", 1);
                x.reads = whole(m, "reads", 0);
                for (const auto& o : m.value("outputs", Json::array()))
                    if (o.is_string()) x.outputs.push_back(o.get<std::string>());
                x.createdAt = m.value("createdAt", std::int64_t{0});
                job.makes.push_back(x);
            }
            // Raising the counter to the highest job number seen keeps a plane file that lags the
            // job files from reissuing a job id.
            counter_ = std::max(counter_, job.number);
            jobs_[job.id] = std::move(job);
        } catch (const std::exception&) {
            std::cerr << "reelwright-runtime-sim: ignoring unreadable " << entry.path().string() << std::endl;
        }
    }
}

// Only unexpired primary artifacts count towards kKeptFiles; sidecars are neither counted nor
// removed. Once over the limit, the lowest numbers go first: with 503 kept, the three lowest have
// their files deleted, are marked expired, and their jobs are saved.
void JobsPlane::pruneFiles() {
    std::vector<std::pair<std::uint64_t, std::pair<Job*, Artifact*>>> kept;
    for (auto& [id, job] : jobs_)
        for (auto& a : job.attempts)
            for (auto& art : a.artifacts)
                if (!art.expired && art.role == "primary") kept.push_back({art.number, {&job, &art}});
    if (kept.size() <= kKeptFiles) return;
    std::sort(kept.begin(), kept.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    std::set<Job*> touched;
    for (std::size_t i = 0; i + kKeptFiles < kept.size(); ++i) {
        auto [job, art] = kept[i].second;
        std::error_code ignored;
        // Errors are ignored, so a file that is already gone still gets its artifact marked
        // expired.
        std::filesystem::remove(filePath(job->id, art->name), ignored);
        art->expired = true;
        art->prompt.clear();  // nothing is drawn from a file that is gone
        touched.insert(job);
    }
    for (Job* job : touched) saveJob(*job);
}

// Counts ended makes that are not rendering. Past kKeptEndedMakes, the excess is erased from the
// front of the list, which holds makes in the order they were queued; with 103 ended, the first
// three ended ones go. A running or rendering make is never erased.
void JobsPlane::retireEndedMakes(Job& job) {
    std::size_t ended = 0;
    for (const auto& m : job.makes)
        if (!m.rendering && (m.status == "done" || m.status == "failed")) ++ended;
    if (ended <= kKeptEndedMakes) return;
    std::size_t retire = ended - kKeptEndedMakes;
    std::erase_if(job.makes, [&](const Make& m) {
        if (retire == 0 || m.rendering || !(m.status == "done" || m.status == "failed")) return false;
        --retire;
        return true;
    });
}

// Jobs and makes draw from the one counter, so numbers never repeat across the two: job_P_1 may be
// followed by mk_P_2.
std::string JobsPlane::nextId(const std::string& kind) { return kind + "_" + prefix_ + "_" + std::to_string(++counter_); }

// The first time the vanish fault is seen, this snapshots counter_, and it clears the snapshot
// when the fault is off. Every job numbered up to the snapshot then reads as missing, while jobs
// made afterwards stay visible.
void JobsPlane::noteVanish(const Faults& faults) {
    if (faults.jobs != "vanish") vanishedUpTo_.reset();
    else if (!vanishedUpTo_) vanishedUpTo_ = counter_;
}

Answer JobsPlane::transforms(const Faults& faults) const {
    return {200, {{"object", "list"}, {"data", faults.transforms ? *faults.transforms : defaultTransforms()}}};
}

// Every job lookup goes through here, so the vanish fault applies to every job route alike.
JobsPlane::Job* JobsPlane::findJob(const std::string& id, const Faults& faults) {
    noteVanish(faults);
    auto it = jobs_.find(id);
    if (it == jobs_.end()) return nullptr;
    if (vanishedUpTo_ && it->second.number <= *vanishedUpTo_) return nullptr;
    return &it->second;
}

// The seq text goes through seqOf, so "0" and "00" both find attempt 0, while "x" finds nothing.
JobsPlane::Attempt* JobsPlane::findAttempt(Job& job, const std::string& seq) {
    auto n = seqOf(Json(seq));
    if (!n) return nullptr;
    for (auto& a : job.attempts)
        if (a.seq == *n) return &a;
    return nullptr;
}

// n is always 1 and generated counts the attempts. A completed job names attempt 0 the winner, a
// failed one carries a fixed engine_timeout failure, and any other status reads with no winner.
Json JobsPlane::jobJson(const Job& job) const {
    Json j = {{"id", job.id},           {"object", "job"},     {"kind", job.kind},
              {"app", job.app},         {"mode", job.mode},    {"status", job.status},
              {"created_at", job.createdAt}, {"n", 1},
              {"generated", static_cast<int>(job.attempts.size())}};
    if (!job.privacy.empty()) j["privacy"] = job.privacy;
    if (job.status == "completed") {
        j["failed"] = Json::array();
        j["winner_seq"] = 0;
        j["runner_up_seq"] = nullptr;
    } else if (job.status == "failed") {
        j["failed"] = Json::array({{{"seq", 0}, {"reason", "engine_timeout"}}});
        j["winner_seq"] = nullptr;
        j["runner_up_seq"] = nullptr;
        j["error"] = "The simulated engine gave up before writing an attempt.";
        j["error_code"] = "engine_timeout";
        j["no_winner_reason"] = "no_attempt";
    } else {
        j["failed"] = Json::array();
        j["winner_seq"] = nullptr;
        j["runner_up_seq"] = nullptr;
    }
    return j;
}

Json JobsPlane::makeJson(const Make& m) const {
    // A make that is being rendered reads as running, whatever its stored status.
    Json j = {{"make_id", m.id},   {"status", m.rendering ? "running" : m.status}, {"transform", m.transform},
              {"source_seq", m.sourceSeq}, {"outputs", m.outputs}, {"created_at", m.createdAt}, {"take", m.take}};
    if (!m.failureReason.empty()) j["failure_reason"] = m.failureReason;
    if (!m.failureDetail.empty()) j["failure_detail"] = m.failureDetail;
    return j;
}

// The body is checked before the lock is taken. noteVanish runs before nextId, so a vanish
// switched on just now snapshots the counter below this job's number and the new job stays
// visible.
Answer JobsPlane::createJob(const Json& body, const Faults& faults) {
    if (!body.is_object()) return errorAnswer(400, "invalid_request", "The job must be a JSON object.");
    std::string brief = messagesText(body.value("messages", Json::array()));
    if (trim(brief).empty()) return errorAnswer(400, "invalid_request", "A job needs messages with some text.");
    std::lock_guard lock(mutex_);
    noteVanish(faults);
    Job job;
    job.id = nextId("job");
    job.number = counter_;
    job.kind = body.value("kind", "best_of_n");
    job.app = body.contains("app") && body["app"].is_string() ? body["app"].get<std::string>() : "";
    job.mode = body.contains("mode") && body["mode"].is_string() ? body["mode"].get<std::string>() : "quorvel/text";
    job.privacy = body.contains("privacy") && body["privacy"].is_string() ? body["privacy"].get<std::string>() : "";
    job.brief = brief;
    job.createdAt = nowSeconds();
    // Saves and answers the copy stored in jobs_.
    auto& stored = jobs_[job.id] = job;
    saveJob(stored);
    savePlane();
    return {200, jobJson(stored)};
}

// Only a job that has not ended changes, and every read of it counts. With jobPolls 2, reads one
// and two show running and read three completes it with attempt 0 holding writeBrief of the brief.
// The hang fault keeps it running and the fail fault ends it with no attempt; once ended, the
// status stays as it is whatever the faults say later.
Answer JobsPlane::job(const std::string& jobId, const Faults& faults) {
    std::lock_guard lock(mutex_);
    Job* job = findJob(jobId, faults);
    if (!job) return jobMissing(jobId);
    bool ended = job->status == "completed" || job->status == "failed";
    if (!ended) {
        ++job->reads;
        if (faults.jobs == "hang") {
            job->status = "running";
        } else if (job->reads <= faults.jobPolls) {
            job->status = "running";
        } else if (faults.jobs == "fail") {
            job->status = "failed";
        } else {
            job->status = "completed";
            job->attempts.push_back({0, writeBrief(job->brief), {}});
        }
        saveJob(*job);
    }
    return {200, jobJson(*job)};
}

Answer JobsPlane::attempts(const std::string& jobId, const Faults& faults) {
    std::lock_guard lock(mutex_);
    Job* job = findJob(jobId, faults);
    if (!job) return jobMissing(jobId);
    Json data = Json::array();
    // Every stored attempt reports done.
    for (const auto& a : job->attempts) data.push_back({{"seq", a.seq}, {"status", "done"}, {"text", a.text}});
    return {200, {{"object", "list"}, {"data", data}}};
}

Answer JobsPlane::attempt(const std::string& jobId, const std::string& seq, const Faults& faults) {
    std::lock_guard lock(mutex_);
    Job* job = findJob(jobId, faults);
    if (!job) return jobMissing(jobId);
    Attempt* a = findAttempt(*job, seq);
    if (!a) return errorAnswer(404, "attempt_not_found", "Job " + jobId + " has no attempt " + seq + ".");
    return {200, {{"job_id", job->id}, {"seq", a->seq}, {"status", "done"}, {"text", a->text}}};
}

// Every refusal is a 200 with empty make_ids and one skipped entry naming the reason. The checks
// run in this order: unknown transform, unavailable, not image or video, job not completed, then
// the source.
Answer JobsPlane::materialize(const std::string& jobId, const Json& body, const Faults& faults) {
    if (!body.is_object()) return errorAnswer(400, "invalid_request", "The request must be a JSON object.");
    std::lock_guard lock(mutex_);
    Job* job = findJob(jobId, faults);
    if (!job) return jobMissing(jobId);
    std::string transformId = body.contains("transform") && body["transform"].is_string()
                                  ? body["transform"].get<std::string>()
                                  : "";
    Json skipped = Json::array();
    auto skip = [&](const std::string& reason) {
        skipped.push_back({{"transform", transformId}, {"reason", reason}});
        return Answer{200, {{"make_ids", Json::array()}, {"queued", 0}, {"skipped", skipped}}};
    };
    // These are the same rows transforms serves, so a transforms fault can add, hide or disable
    // what may be made.
    Json rows = faults.transforms ? *faults.transforms : defaultTransforms();
    const Json* row = findTransform(rows, transformId);
    if (!row) return skip("unknown_transform");
    if (row->contains("available") && (*row)["available"] == false)
        return skip(row->contains("reason") && (*row)["reason"].is_string() ? (*row)["reason"].get<std::string>()
                                                                           : "transform_unavailable");
    std::string kind = row->value("kind", "");
    if (kind != "image" && kind != "video") return skip("not_a_media_transform");
    if (job->status != "completed") return skip("source_not_ready");

    Make make;
    make.transform = transformId;
    make.want = kind;
    // The text defaults to the job's brief; width and height replace the Make defaults only when
    // they are whole numbers.
    Json controls = body.value("media_controls", Json::object());
    make.text = controls.is_object() && controls.contains("text") && controls["text"].is_string()
                    ? controls["text"].get<std::string>()
                    : job->brief;
    if (controls.is_object()) {
        if (controls.contains("width") && controls["width"].is_number_integer()) make.width = controls["width"].get<int>();
        if (controls.contains("height") && controls["height"].is_number_integer())
            make.height = controls["height"].get<int>();
    }
    std::string takeOf = make.text;
    // An artifact-sourced make needs the seq and name of an image artifact in that attempt, and
    // the last artifact of that name wins. The name joins the take key, so animating two stills
    // made from the same text keeps separate take counts.
    if (row->value("source", "attempt") == "artifact") {
        const Json source = body.value("source", Json::object());
        auto seq = source.is_object() && source.contains("seq") ? seqOf(source["seq"]) : std::nullopt;
        std::string name = source.is_object() && source.contains("name") && source["name"].is_string()
                               ? source["name"].get<std::string>()
                               : "";
        Attempt* a = seq ? findAttempt(*job, std::to_string(*seq)) : nullptr;
        const Artifact* still = nullptr;
        if (a)
            for (const auto& art : a->artifacts)
                if (art.name == name && art.kind == "image") still = &art;
        if (!still) return skip("source_artifact_missing");
        make.sourceSeq = *seq;
        make.sourceName = name;
        takeOf += "|" + name;
    } else {
        // An attempt-sourced make needs a top-level seq that names an existing attempt.
        auto seq = body.contains("seq") ? seqOf(body["seq"]) : std::nullopt;
        if (!seq || !findAttempt(*job, std::to_string(*seq))) return skip("no_such_attempt");
        make.sourceSeq = *seq;
    }
    // The first render of a given want, size and text is take 1 and the next is take 2; the count
    // is saved with the plane, so takes keep rising across restarts.
    make.take = ++takes_[takeKey(kind, make.width, make.height, takeOf)];
    make.id = nextId("mk");
    make.createdAt = nowSeconds();
    // Queued with its default status; nothing renders until the make list is read.
    job->makes.push_back(make);
    saveJob(*job);
    savePlane();
    return {200, {{"make_ids", {make.id}}, {"queued", 1}, {"skipped", skipped}}};
}

// Works in three passes so the slow render runs without mutex_ held. Under the lock, it advances
// each pending make and copies what rendering needs; unlocked, it draws or encodes; relocked, it
// writes the files and attaches the artifacts. With makePolls 1, the first read shows running and
// the second renders.
Answer JobsPlane::makes(const std::string& jobId, const Faults& faults) {
    struct Render {
        std::string makeId, want, text, stillPrompt, stillBytes;
        int width, height, take, stillTake;
    };
    std::vector<Render> renders;
    {
        std::lock_guard lock(mutex_);
        Job* job = findJob(jobId, faults);
        if (!job) return jobMissing(jobId);
        bool changed = false;
        for (auto& m : job->makes) {
            bool ended = m.status == "done" || m.status == "failed";
            // Ended makes, makes another read is rendering, and every make under the vanish fault
            // are left untouched.
            if (ended || m.rendering || faults.makes == "vanish") continue;
            changed = true;
            ++m.reads;
            if (faults.makes == "hang" || m.reads <= faults.makePolls) {
                m.status = "running";
            } else if (faults.makes == "fail") {
                m.status = "failed";
                m.failureReason = "engine_timeout";
                m.failureDetail = "The simulated engine gave up on this make.";
            } else {
                // Setting rendering claims the make, so a concurrent read neither renders it again
                // nor lists it as ended.
                m.rendering = true;
                Render r{m.id, m.want, m.text, {}, {}, m.width, m.height, m.take, 1};
                // A source still drawn here carries its prompt and take, so its clip films that
                // set live. A still with no prompt has its bytes read from disk to be panned over,
                // and a file that is gone gives empty bytes.
                if (!m.sourceName.empty())
                    if (Attempt* a = findAttempt(*job, std::to_string(m.sourceSeq)))
                        for (const auto& art : a->artifacts)
                            if (art.name == m.sourceName) {
                                r.stillPrompt = art.prompt;
                                r.stillTake = art.take;
                                if (art.prompt.empty())
                                    r.stillBytes = readWholeFile(filePath(job->id, art.name)).value_or("");
                            }
                renders.push_back(std::move(r));
            }
        }
        if (changed) saveJob(*job);
    }
    // Rendering takes a while; other requests go on meanwhile and see the make as running.
    struct Rendered {
        std::string makeId, bytes, mime, error;
        std::string drawnFrom;  // the prompt of the set drawn
        int drawnTake = 1;
    };
    std::vector<Rendered> results;
    for (const auto& r : renders) {
        // drawnFrom and drawnTake feed the sidecar: they are the make's own text and take, except
        // for a clip of one of this runtime's stills, which reports the still's prompt and take.
        bool live = r.want == "image" || r.stillPrompt.empty();
        Rendered out{r.makeId, {}, {}, {}, live ? r.text : r.stillPrompt, live ? r.take : r.stillTake};
        try {
            if (r.want == "image") {
                out.bytes = drawStill(r.text, r.width, r.height, r.take);
                out.mime = "image/png";
            } else {
                // A clip of one of our own stills films the same set live; any other still is panned over.
                ClipShot shot = r.stillPrompt.empty() ? ClipShot{r.text, r.take, r.stillBytes}
                                                      : ClipShot{r.stillPrompt, r.stillTake, {}};
                Clip clip = encodeClip(shot);
                out.bytes = std::move(clip.bytes);
                out.mime = clip.mime;
            }
        } catch (const std::exception& e) {
            // A drawing or encoding failure is kept as text and becomes a failed make below, not
            // an error answer.
            out.error = e.what();
        }
        results.push_back(std::move(out));
    }
    std::unique_lock lock(mutex_);
    // Jobs are never erased, so the one read above is still there, whatever the faults now say.
    Job* job = &jobs_.at(jobId);
    for (auto& result : results) {
        for (auto& m : job->makes) {
            if (m.id != result.makeId) continue;
            m.rendering = false;
            // The file is written only when the render worked and its source attempt still exists;
            // a failed write becomes the make's error.
            Attempt* a = findAttempt(*job, std::to_string(m.sourceSeq));
            if (result.error.empty() && a) {
                try {
                    makePrivateFolders(dir_ / "files" / job->id);
                    writeFileAtomically(filePath(job->id, m.id + (m.want == "image" ? ".png" : ".webm")), result.bytes);
                } catch (const std::exception& e) {
                    result.error = e.what();
                }
            }
            // Any error ends the make as failed, with engine_error and the message as detail.
            if (!result.error.empty()) {
                m.status = "failed";
                m.failureReason = "engine_error";
                m.failureDetail = result.error;
                continue;
            }
            // Without its attempt there is nowhere to attach the output, so the make keeps its
            // status with rendering cleared.
            if (!a) continue;
            std::string ext = m.want == "image" ? ".png" : ".webm";
            // The media artifact keeps the prompt only for an image, which is what lets a later
            // animate make film its set live. Its number is the make's counter value, which
            // pruneFiles orders by.
            Artifact media{m.id + ext, result.mime, m.want, m.id, "primary", "", true, result.bytes.size(),
                           m.want == "image" ? m.text : "", m.take, makeNumber(m.id), false};
            // Under the gated fault, the file is kept but marked ineligible with safety_gate.
            if (faults.makes == "gated") {
                media.eligible = false;
                media.failureReason = "safety_gate";
            }
            // What the runtime drew, for a reader of the sidecar: the set, the cast and the take.
            SetLook look = lookForPrompt(result.drawnFrom, result.drawnTake);
            Json cast = Json::array();
            for (const auto& c : look.cast)
                if (!c.name.empty()) cast.push_back(c.name);
            std::string meta = Json{{"make_id", m.id}, {"transform", m.transform}, {"prompt", m.text}, {"take", m.take},
                                    {"set", setKindName(look.set)}, {"cast", cast}}
                                   .dump(2);
            // The sidecar's size is set to 0 if its write fails, which leaves it out of the
            // attempt and out of the make's outputs.
            Artifact sidecar{m.id + ".json", "application/json", "meta", m.id, "sidecar", "", true, meta.size(), "", 1,
                             makeNumber(m.id), false};
            try {
                writeFileAtomically(filePath(job->id, sidecar.name), meta);
            } catch (const std::exception&) {
                sidecar.size = 0;
            }
            a->artifacts.push_back(media);
            if (sidecar.size > 0) a->artifacts.push_back(sidecar);
            m.outputs = {media.name};
            if (sidecar.size > 0) m.outputs.push_back(sidecar.name);
            m.status = "done";
        }
    }
    // Retiring, saving and pruning happen only when this read rendered something; notify_all then
    // wakes the reads waiting below.
    if (!results.empty()) {
        retireEndedMakes(*job);
        saveJob(*job);
        pruneFiles();
        rendered_.notify_all();
    }
    // A make another read is rendering is reported done once it is, so work that is done reads done.
    auto othersRendering = [&] {
        for (const auto& m : job->makes)
            if (m.rendering) return true;
        return false;
    };
    // Waits, up to 60 seconds, until no make of this job is rendering, so a read that found other
    // renders in flight lists them as finished. The wait releases mutex_, and another read's
    // notify_all ends it.
    rendered_.wait_for(lock, std::chrono::seconds(60), [&] { return !othersRendering(); });
    // The job is looked up again after the wait, since vanishedUpTo_ may have been set meanwhile.
    if (!findJob(jobId, faults)) return jobMissing(jobId);
    Json data = Json::array();
    for (const auto& m : job->makes)
        if (faults.makes != "vanish" || m.status == "done" || m.status == "failed") data.push_back(makeJson(m));
    return {200, {{"object", "list"}, {"data", data}}};
}

Answer JobsPlane::artifacts(const std::string& jobId, const std::string& seq, const Faults& faults) {
    std::lock_guard lock(mutex_);
    Job* job = findJob(jobId, faults);
    if (!job) return jobMissing(jobId);
    Attempt* a = findAttempt(*job, seq);
    if (!a) return errorAnswer(404, "attempt_not_found", "Job " + jobId + " has no attempt " + seq + ".");
    Json data = Json::array();
    // Each row names the make that wrote the artifact and its output role; failure_reason appears
    // only when one is set.
    for (const auto& art : a->artifacts) {
        Json row = {{"name", art.name},          {"mime", art.mime},
                    {"kind", art.kind},          {"size", art.size},
                    {"made", {{"make_id", art.makeId}}}, {"output_role", art.role},
                    {"eligible", art.eligible}};
        if (!art.failureReason.empty()) row["failure_reason"] = art.failureReason;
        data.push_back(row);
    }
    return {200, {{"object", "list"}, {"data", data}}};
}

// Answers 404 for an unknown job, attempt or name, where the last artifact of that name wins. It
// answers 410 when the expiredMedia fault is on, the artifact was pruned, or its file no longer
// reads; otherwise it sends the bytes with the stored mime.
FileAnswer JobsPlane::artifactFile(const std::string& jobId, const std::string& seq, const std::string& name,
                                   const Faults& faults) {
    std::lock_guard lock(mutex_);
    Job* job = findJob(jobId, faults);
    if (!job) return {404, {}, {}, jobMissing(jobId).body};
    Attempt* a = findAttempt(*job, seq);
    const Artifact* found = nullptr;
    if (a)
        for (const auto& art : a->artifacts)
            if (art.name == name) found = &art;
    if (!found)
        return {404, {}, {}, errorBody("artifact_not_found", "Attempt " + seq + " of job " + jobId + " has no " + name + ".")};
    auto bytes = faults.expiredMedia || found->expired ? std::nullopt : readWholeFile(filePath(job->id, found->name));
    if (!bytes)
        return {410, {}, {}, errorBody("artifact_expired", "That file has expired; re-run the render.")};
    return {200, std::move(*bytes), found->mime, {}};
}

}  // namespace reelwright::sim
