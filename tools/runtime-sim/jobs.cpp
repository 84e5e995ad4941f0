#include "jobs.h"

#include <chrono>
#include <stdexcept>

#include "clip.h"
#include "still.h"
#include "writer.h"

namespace reelwright::sim {

namespace {

std::int64_t nowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The text of a chat-style message list: every text part of every message, in order.
std::string messagesText(const Json& messages) {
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

std::optional<int> seqOf(const Json& j) {
    if (j.is_number_integer() && j.get<long long>() >= 0 && j.get<long long>() < 1000000) return j.get<int>();
    if (j.is_string()) {
        const std::string s = j.get<std::string>();
        if (!s.empty() && s.size() < 7 && s.find_first_not_of("0123456789") == std::string::npos) return std::stoi(s);
    }
    return std::nullopt;
}

const Json* findTransform(const Json& rows, const std::string& id) {
    for (const auto& row : rows)
        if (row.is_object() && row.value("id", "") == id) return &row;
    return nullptr;
}

Answer jobMissing(const std::string& jobId) {
    return errorAnswer(404, "job_not_found", "Duskmill has no job " + jobId + ".");
}

}  // namespace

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

Answer JobsPlane::transforms(const Faults& faults) const {
    return {200, {{"object", "list"}, {"data", faults.transforms ? *faults.transforms : defaultTransforms()}}};
}

JobsPlane::Job* JobsPlane::findJob(const std::string& id) {
    auto it = jobs_.find(id);
    return it == jobs_.end() ? nullptr : &it->second;
}

JobsPlane::Attempt* JobsPlane::findAttempt(Job& job, const std::string& seq) {
    auto n = seqOf(Json(seq));
    if (!n) return nullptr;
    for (auto& a : job.attempts)
        if (a.seq == *n) return &a;
    return nullptr;
}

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
    Json j = {{"make_id", m.id},   {"status", m.rendering ? "running" : m.status}, {"transform", m.transform},
              {"source_seq", m.sourceSeq}, {"outputs", m.outputs}, {"created_at", m.createdAt}};
    if (!m.failureReason.empty()) j["failure_reason"] = m.failureReason;
    if (!m.failureDetail.empty()) j["failure_detail"] = m.failureDetail;
    return j;
}

Answer JobsPlane::createJob(const Json& body, const Faults&) {
    if (!body.is_object()) return errorAnswer(400, "invalid_request", "The job must be a JSON object.");
    std::string brief = messagesText(body.value("messages", Json::array()));
    if (trim(brief).empty()) return errorAnswer(400, "invalid_request", "A job needs messages with some text.");
    std::lock_guard lock(mutex_);
    Job job;
    job.id = "job_" + prefix_ + "_" + std::to_string(++counter_);
    job.kind = body.value("kind", "best_of_n");
    job.app = body.contains("app") && body["app"].is_string() ? body["app"].get<std::string>() : "";
    job.mode = body.contains("mode") && body["mode"].is_string() ? body["mode"].get<std::string>() : "quorvel/text";
    job.privacy = body.contains("privacy") && body["privacy"].is_string() ? body["privacy"].get<std::string>() : "";
    job.brief = brief;
    job.createdAt = nowSeconds();
    auto& stored = jobs_[job.id] = job;
    return {200, jobJson(stored)};
}

Answer JobsPlane::job(const std::string& jobId, const Faults& faults) {
    std::lock_guard lock(mutex_);
    Job* job = findJob(jobId);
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
    }
    return {200, jobJson(*job)};
}

Answer JobsPlane::attempts(const std::string& jobId) {
    std::lock_guard lock(mutex_);
    Job* job = findJob(jobId);
    if (!job) return jobMissing(jobId);
    Json data = Json::array();
    for (const auto& a : job->attempts) data.push_back({{"seq", a.seq}, {"status", "done"}, {"text", a.text}});
    return {200, {{"object", "list"}, {"data", data}}};
}

Answer JobsPlane::attempt(const std::string& jobId, const std::string& seq) {
    std::lock_guard lock(mutex_);
    Job* job = findJob(jobId);
    if (!job) return jobMissing(jobId);
    Attempt* a = findAttempt(*job, seq);
    if (!a) return errorAnswer(404, "attempt_not_found", "Job " + jobId + " has no attempt " + seq + ".");
    return {200, {{"job_id", job->id}, {"seq", a->seq}, {"status", "done"}, {"text", a->text}}};
}

Answer JobsPlane::materialize(const std::string& jobId, const Json& body, const Faults& faults) {
    if (!body.is_object()) return errorAnswer(400, "invalid_request", "The request must be a JSON object.");
    std::lock_guard lock(mutex_);
    Job* job = findJob(jobId);
    if (!job) return jobMissing(jobId);
    std::string transformId = body.contains("transform") && body["transform"].is_string()
                                  ? body["transform"].get<std::string>()
                                  : "";
    Json skipped = Json::array();
    auto skip = [&](const std::string& reason) {
        skipped.push_back({{"transform", transformId}, {"reason", reason}});
        return Answer{200, {{"make_ids", Json::array()}, {"queued", 0}, {"skipped", skipped}}};
    };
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
    Json controls = body.value("media_controls", Json::object());
    make.text = controls.is_object() && controls.contains("text") && controls["text"].is_string()
                    ? controls["text"].get<std::string>()
                    : job->brief;
    if (controls.is_object()) {
        if (controls.contains("width") && controls["width"].is_number_integer()) make.width = controls["width"].get<int>();
        if (controls.contains("height") && controls["height"].is_number_integer())
            make.height = controls["height"].get<int>();
    }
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
    } else {
        auto seq = body.contains("seq") ? seqOf(body["seq"]) : std::nullopt;
        if (!seq || !findAttempt(*job, std::to_string(*seq))) return skip("no_such_attempt");
        make.sourceSeq = *seq;
    }
    make.id = "mk_" + prefix_ + "_" + std::to_string(++counter_);
    make.createdAt = nowSeconds();
    job->makes.push_back(make);
    return {200, {{"make_ids", {make.id}}, {"queued", 1}, {"skipped", skipped}}};
}

Answer JobsPlane::makes(const std::string& jobId, const Faults& faults) {
    struct Render {
        std::string makeId, want, text, stillBytes;
        int width, height;
    };
    std::vector<Render> renders;
    {
        std::lock_guard lock(mutex_);
        Job* job = findJob(jobId);
        if (!job) return jobMissing(jobId);
        for (auto& m : job->makes) {
            bool ended = m.status == "done" || m.status == "failed";
            if (ended || m.rendering || faults.makes == "vanish") continue;
            ++m.reads;
            if (faults.makes == "hang" || m.reads <= faults.makePolls) {
                m.status = "running";
            } else if (faults.makes == "fail") {
                m.status = "failed";
                m.failureReason = "engine_timeout";
                m.failureDetail = "The simulated engine gave up on this make.";
            } else {
                m.rendering = true;
                Render r{m.id, m.want, m.text, {}, m.width, m.height};
                if (!m.sourceName.empty())
                    if (Attempt* a = findAttempt(*job, std::to_string(m.sourceSeq)))
                        for (const auto& art : a->artifacts)
                            if (art.name == m.sourceName) r.stillBytes = art.bytes;
                renders.push_back(std::move(r));
            }
        }
    }
    // Rendering takes a while; other requests go on meanwhile and see the make as running.
    struct Rendered {
        std::string makeId, bytes, mime, error;
    };
    std::vector<Rendered> results;
    for (const auto& r : renders) {
        Rendered out{r.makeId, {}, {}, {}};
        try {
            if (r.want == "image") {
                out.bytes = drawStill(r.text, r.width, r.height);
                out.mime = "image/png";
            } else {
                Clip clip = encodeClip(r.text, r.stillBytes);
                out.bytes = std::move(clip.bytes);
                out.mime = clip.mime;
            }
        } catch (const std::exception& e) {
            out.error = e.what();
        }
        results.push_back(std::move(out));
    }
    std::lock_guard lock(mutex_);
    Job* job = findJob(jobId);
    if (!job) return jobMissing(jobId);
    for (auto& result : results) {
        for (auto& m : job->makes) {
            if (m.id != result.makeId) continue;
            m.rendering = false;
            if (!result.error.empty()) {
                m.status = "failed";
                m.failureReason = "engine_error";
                m.failureDetail = result.error;
                continue;
            }
            Attempt* a = findAttempt(*job, std::to_string(m.sourceSeq));
            if (!a) continue;
            std::string ext = result.mime == "image/png" ? ".png" : ".webm";
            Artifact media{m.id + ext, result.mime, m.want, m.id, "primary", "", true, result.bytes};
            if (faults.makes == "gated") {
                media.eligible = false;
                media.failureReason = "safety_gate";
            }
            Json meta = {{"make_id", m.id}, {"transform", m.transform}, {"prompt", m.text}};
            Artifact sidecar{m.id + ".json", "application/json", "meta", m.id, "sidecar", "", true, meta.dump(2)};
            a->artifacts.push_back(media);
            a->artifacts.push_back(sidecar);
            m.outputs = {media.name, sidecar.name};
            m.status = "done";
        }
    }
    Json data = Json::array();
    for (const auto& m : job->makes)
        if (faults.makes != "vanish" || m.status == "done" || m.status == "failed") data.push_back(makeJson(m));
    return {200, {{"object", "list"}, {"data", data}}};
}

Answer JobsPlane::artifacts(const std::string& jobId, const std::string& seq) {
    std::lock_guard lock(mutex_);
    Job* job = findJob(jobId);
    if (!job) return jobMissing(jobId);
    Attempt* a = findAttempt(*job, seq);
    if (!a) return errorAnswer(404, "attempt_not_found", "Job " + jobId + " has no attempt " + seq + ".");
    Json data = Json::array();
    for (const auto& art : a->artifacts) {
        Json row = {{"name", art.name},          {"mime", art.mime},
                    {"kind", art.kind},          {"size", art.bytes.size()},
                    {"made", {{"make_id", art.makeId}}}, {"output_role", art.role},
                    {"eligible", art.eligible}};
        if (!art.failureReason.empty()) row["failure_reason"] = art.failureReason;
        data.push_back(row);
    }
    return {200, {{"object", "list"}, {"data", data}}};
}

FileAnswer JobsPlane::artifactFile(const std::string& jobId, const std::string& seq, const std::string& name,
                                   const Faults& faults) {
    std::lock_guard lock(mutex_);
    Job* job = findJob(jobId);
    if (!job) return {404, {}, {}, jobMissing(jobId).body};
    Attempt* a = findAttempt(*job, seq);
    const Artifact* found = nullptr;
    if (a)
        for (const auto& art : a->artifacts)
            if (art.name == name) found = &art;
    if (!found)
        return {404, {}, {}, errorBody("artifact_not_found", "Attempt " + seq + " of job " + jobId + " has no " + name + ".")};
    if (faults.expiredMedia)
        return {410, {}, {}, errorBody("artifact_expired", "That file has expired; re-run the render.")};
    return {200, found->bytes, found->mime, {}};
}

}  // namespace reelwright::sim
