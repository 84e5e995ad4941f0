/*
 * Renders stills and clips through the Duskmill jobs plane. renderMedia hands identical concurrent
 * requests to one renderOnce. renderOnce reuses a saved make record, or starts a make: startMake
 * picks a transform, then either gets a text source attempt from ensureSourceAttempt or uses a
 * still, and posts /materialize. renderOnce then waits for the make, picks its artifact and
 * downloads it. Every JSON call goes through jobsRequest, which turns transport failures and
 * non-2xx answers into DuskmillMediaError. A record stays in the store when a wait runs out of
 * time or a download fails, so a later request reconnects instead of starting another render.
 */
#include "runtime/jobs_plane.h"

#include <algorithm>

#include "platform/clock.h"
#include "platform/http_client.h"
#include "platform/json_limits.h"
#include "platform/text_case.h"
#include "runtime/fingerprint.h"
#include "runtime/json_read.h"
#include "runtime/media_type.h"
#include "runtime/url.h"

namespace reelwright::runtime {
namespace {

// The plane has no request time limits of its own; these only keep a silent runtime from holding
// a worker forever. A cut-off request leaves the make record in place, so a retry reconnects.
constexpr std::int64_t JOBS_REQUEST_LIMIT_MS = 120000;
// 900000 ms is 15 minutes, against 2 minutes for JSON calls, because this limit covers whole media
// bodies.
constexpr std::int64_t DOWNLOAD_LIMIT_MS = 900000;

// Any kind other than "image" or "animate", "video" included, reads as a clip; only the discovery
// messages use it.
std::string label(const std::string& kind) {
    if (kind == "image") return "still image";
    if (kind == "animate") return "animated still";
    return "video clip";
}

// rankTransforms puts the eligible row with this id ahead of every other row of the same kind.
std::string preferredTransform(const std::string& kind) {
    if (kind == "image") return "attempt.image.still";
    if (kind == "animate") return "artifact.video.animate";
    return "attempt.video.clip";
}

// Compared in lower case, with both spellings of cancelled. "completed" also counts as ended, so a
// completed job with no attempt that has text is a failure for waitForSourceAttempt.
bool sourceJobEnded(const std::string& status) {
    std::string s = toLower(status);
    return s == "completed" || s == "failed" || s == "cancelled" || s == "canceled";
}

// The terminal statuses other than "done". An empty or unknown status counts as still running, so
// waitForMake keeps polling.
bool makeEndedWithoutResult(const std::string& status) {
    std::string s = toLower(status);
    return s == "failed" || s == "skipped" || s == "cancelled" || s == "canceled";
}

// The id is encoded, so an id holding '/' or spaces stays a single path segment.
std::string jobPath(const std::string& jobId) { return "/jobs/" + encodeUriComponent(jobId); }

std::string unreachableMessage(const JobsContext& jobs) {
    return "Duskmill is not reachable at " + planeBaseUrl(jobs.baseUrl) + ".";
}

// A soft 400, 404 or 405 means no text. Text made only of whitespace is not usable either.
bool attemptHasText(const RuntimeContext& ctx, const JobsContext& jobs, const std::string& jobId,
                    std::int64_t seq) {
    auto attempt = jobsRequest(ctx, jobs, "GET", jobPath(jobId) + "/attempts/" + std::to_string(seq), std::nullopt,
                               "source", {400, 404, 405});
    if (!attempt) return false;
    auto text = textAt(*attempt, "text");
    return text && !trim(*text).empty();
}

// Candidates in order are winner_seq, runner_up_seq, then the listed or probed numbers. Negatives
// and duplicates are dropped, and the first candidate whose attempt has text wins. The job is only
// asked for more attempts once something was generated or the job has ended.
std::optional<std::int64_t> usableAttempt(const RuntimeContext& ctx, const JobsContext& jobs,
                                          const std::string& jobId, const Json& job) {
    std::vector<std::int64_t> candidates;
    auto add = [&](std::optional<std::int64_t> seq) {
        if (seq && *seq >= 0 && std::find(candidates.begin(), candidates.end(), *seq) == candidates.end())
            candidates.push_back(*seq);
    };
    add(wholeAt(job, "winner_seq"));
    add(wholeAt(job, "runner_up_seq"));

    double generated = numberAt(job, "generated").value_or(0);
    if (generated > 0 || sourceJobEnded(textAt(job, "status").value_or(""))) {
        auto listing = jobsRequest(ctx, jobs, "GET", jobPath(jobId) + "/attempts", std::nullopt, "source",
                                   {400, 404, 405});
        std::optional<Json> entries = listing ? listAt(*listing, "data") : std::nullopt;
        if (entries) {
            for (const auto& entry : *entries) add(wholeAt(entry, "seq"));
        } else {
            // The runtime cannot list attempts: probe every number it may have used.
            double failures = 0;
            if (job.contains("failed") && job["failed"].is_array()) {
                failures = static_cast<double>(job["failed"].size());
            } else if (auto n = numberAt(job, "failed")) {
                failures = *n;
            }
            // "failed" may be an array or a count. For example, generated 3 with a two-entry
            // failed array gives top 6, so seqs 0 to 6 are probed. The cap of 12 limits probing to
            // seqs 0 to 12.
            double top = std::min(generated + failures + 1, static_cast<double>(HIGHEST_PROBED_ATTEMPT));
            for (std::int64_t seq = 0; static_cast<double>(seq) <= top; ++seq) add(seq);
        }
    }
    for (std::int64_t seq : candidates)
        if (attemptHasText(ctx, jobs, jobId, seq)) return seq;
    return std::nullopt;
}

// Precedence: a string error, then error.message when error is an object, then no_winner_reason,
// then error_code, then the bare status.
std::string jobFailureReason(const Json& job, const std::string& status) {
    if (auto error = textAt(job, "error")) return *error;
    if (auto message = textAt(objectAt(job, "error"), "message")) return *message;
    if (auto reason = textAt(job, "no_winner_reason")) return *reason;
    if (auto code = textAt(job, "error_code")) return *code;
    return status;
}

// A 404 on the listing, a body without a data list, and no matching make_id all give nullopt.
// waitForMake counts each of these as a miss.
std::optional<Json> findMake(const RuntimeContext& ctx, const JobsContext& jobs, const MakeRecord& record) {
    auto listing = jobsRequest(ctx, jobs, "GET", jobPath(record.jobId) + "/makes", std::nullopt, "make", {404});
    if (!listing) return std::nullopt;
    auto rows = listAt(*listing, "data");
    if (!rows) return std::nullopt;
    for (const auto& row : *rows)
        if (idAt(row, "make_id") == record.makeId) return row;
    return std::nullopt;
}

// Only a 404 counts as gone. A 2xx answer gives false, and any other failure raises from
// jobsRequest.
bool jobIsGone(const RuntimeContext& ctx, const JobsContext& jobs, const std::string& jobId) {
    return !jobsRequest(ctx, jobs, "GET", jobPath(jobId), std::nullopt, "materialize", {404});
}


// A saved record is dropped when it is unreadable or older than 86400000 ms (one day). It is also
// dropped when the runtime no longer lists its make or the make ended without a result. A new
// record is saved before the wait begins, so a wait that times out leaves it for the next attempt.
MediaResult renderOnce(const RuntimeContext& ctx, const JobsContext& jobs, const MediaRequest& request,
                       const std::string& key) {
    JobsStore store(ctx.store);
    std::optional<MakeRecord> record;
    if (auto saved = store.get(key)) {
        record = makeRecordFromJson(*saved);
        if (!record || ctx.clock.nowMs() - record->at > MAKE_RECORD_MAX_AGE_MS) {
            store.remove(key);
            record.reset();
        }
    }
    if (record) {
        auto make = findMake(ctx, jobs, *record);
        if (!make || makeEndedWithoutResult(textAt(*make, "status").value_or(""))) {
            store.remove(key);
            record.reset();
        }
    }
    if (!record) {
        record = startMake(ctx, jobs, request);
        store.set(key, makeRecordToJson(*record));
    }
    // waitForMake gets this so its own failure paths drop the record as well.
    auto forget = [&] { store.remove(key); };
    Json make = waitForMake(ctx, jobs, *record, request, forget);

    // A source_seq on the make overrides the record's seq. The record's seq is the source attempt,
    // or the still's seq for an animated still.
    std::int64_t seq = wholeAt(make, "source_seq").value_or(record->seq);
    Json listing = jobsRequest(ctx, jobs, "GET",
                               jobPath(record->jobId) + "/attempts/" + std::to_string(seq) + "/artifacts",
                               std::nullopt, "artifact")
                       .value_or(Json::object());
    // The artifact listing may be {"data": [...]} or a bare array. Anything else gives an empty
    // list, and pickArtifact then reports no output.
    Json artifacts = listAt(listing, "data").value_or(listing.is_array() ? listing : Json::array());
    PickedArtifact picked = pickArtifact(artifacts, make, record->makeId, request.want);
    if (!picked.artifact) {
        forget();
        throw DuskmillMediaError("The " + request.want + " make finished but produced no usable " + request.want +
                                     " file: " + picked.reason,
                                 picked.reason, 0, {}, "artifact", record->jobId, record->makeId);
    }
    // forget runs only after the download returns. A failed download raises first and keeps the
    // record, so a retry goes straight back to the finished make.
    DownloadedArtifact file = downloadArtifact(ctx, jobs, record->jobId, seq, *picked.artifact);
    forget();
    return MediaResult{file.bytes,
                       file.mime,
                       textAt(*picked.artifact, "name").value_or(""),
                       record->jobId,
                       seq,
                       record->makeId,
                       textAt(make, "transform").value_or(record->transform)};
}

}  // namespace

// The soft check comes before ok(), so a listed 404 returns nullopt instead of raising. An empty
// or whitespace body returns an empty object, never nullopt, so callers can tell a soft status
// from an empty answer.
std::optional<Json> jobsRequest(const RuntimeContext& ctx, const JobsContext& jobs, const std::string& method,
                                const std::string& path, const std::optional<Json>& body, const std::string& stage,
                                const std::vector<int>& soft) {
    platform::HttpRequest request;
    request.method = method;
    request.url = planeBaseUrl(jobs.baseUrl) + path;
    request.headers.emplace_back("Authorization", "Bearer " + jobs.apiKey);
    if (body) {
        request.headers.emplace_back("Content-Type", "application/json");
        request.body = body->dump();
    }
    request.timeoutMs = JOBS_REQUEST_LIMIT_MS;
    platform::HttpResponse response;
    try {
        response = ctx.http.send(request);
    } catch (const platform::TransportError&) {
        // Status 0 marks a failure with no HTTP answer at all.
        throw DuskmillMediaError(unreachableMessage(jobs), "runtime_unreachable", 0,
                                 {"Start the runtime, then use Auto Detect in Command Center"}, stage);
    }
    if (std::find(soft.begin(), soft.end(), response.status) != soft.end()) return std::nullopt;
    if (!response.ok()) throw shapeJobsError(response, stage, path);
    if (trim(response.body).empty()) return Json::object();
    Json parsed;
    try {
        parsed = platform::parseLimitedJson(response.body, platform::MEDIA_JSON_LIMITS, "Duskmill's answer on " + path);
    } catch (const platform::JsonLimitError& error) {
        throw DuskmillMediaError(error.what(), "bad_reply", response.status, {}, stage);
    }
    // parseLimitedJson signals non-JSON text with a discarded value instead of throwing; size and
    // depth breaches throw JsonLimitError above.
    if (parsed.is_discarded()) {
        // A 2xx that is not JSON is a broken peer; say so rather than crash the render.
        throw DuskmillMediaError("Duskmill sent an unreadable answer on " + path + ".", "bad_reply",
                                 response.status, {}, stage);
    }
    return parsed;
}

// fix comes from quorvel.fix, then error.fix. code comes from error.code, then error.type, then
// the status digits. A 401 or 403 without error.code replaces even a given message. For example, a
// 403 with {"error":{"message":"nope"}} becomes "Duskmill rejected the runtime key (403 on
// /jobs)." with code "403". A body that is not JSON falls back to "Duskmill answered <status> on
// <path>."
DuskmillMediaError shapeJobsError(const platform::HttpResponse& response, const std::string& stage,
                                  const std::string& path) {
    Json body = parseJsonOr(response.body, Json::object());
    Json error = objectAt(body, "error");
    Json quorvel = objectAt(body, "quorvel");
    std::string status = std::to_string(response.status);
    std::vector<std::string> fix;
    if (auto list = textListAt(quorvel, "fix")) {
        fix = *list;
    } else if (auto errorFix = textListAt(error, "fix")) {
        fix = *errorFix;
    }
    std::optional<std::string> errorCode = textAt(error, "code");
    std::string code = errorCode.value_or(textAt(error, "type").value_or(status));
    std::string message = textAt(error, "message").value_or("Duskmill answered " + status + " on " + path + ".");
    if ((response.status == 401 || response.status == 403) && !errorCode) {
        message = "Duskmill rejected the runtime key (" + status + " on " + path + ").";
        if (fix.empty()) fix = {"Paste the runtime key in Command Center › Quorvel › Runtime Key"};
    }
    return DuskmillMediaError(message, code, response.status, fix, stage);
}

// A 404 here means the runtime has no jobs media plane at all. Rows without a text id are dropped,
// so rankTransforms and startMake can rely on the id.
std::vector<Json> listTransforms(const RuntimeContext& ctx, const JobsContext& jobs) {
    auto body = jobsRequest(ctx, jobs, "GET", "/quorvel/transforms", std::nullopt, "discovery", {404});
    if (!body) {
        throw DuskmillMediaError(
            "This runtime does not publish GET /v1/quorvel/transforms, so it has no jobs media plane.",
            "jobs_media_unsupported", 404, {}, "discovery");
    }
    Json rows = body->is_array() ? *body : listAt(*body, "data").value_or(Json::array());
    std::vector<Json> out;
    for (const auto& row : rows)
        if (textAt(row, "id")) out.push_back(row);
    return out;
}

// Eligible rows are media and not internal, and source defaults to "attempt". "image" and "video"
// need a row of that kind built from an attempt. "animate" needs a video row built from an
// artifact whose source_kinds is missing, null, or includes "image". chosen is the first candidate
// whose "available" is not explicitly false, so a row without the field counts as available.
RankedTransforms rankTransforms(const std::vector<Json>& rows, const std::string& kind) {
    auto eligible = [&](const Json& row) {
        if (boolAt(row, "internal").value_or(false) || !boolAt(row, "media").value_or(false)) return false;
        std::string rowKind = textAt(row, "kind").value_or("");
        std::string source = textAt(row, "source").value_or("attempt");
        if (kind == "image") return rowKind == "image" && source == "attempt";
        if (kind == "video") return rowKind == "video" && source == "attempt";
        if (rowKind != "video" || source != "artifact") return false;
        if (!row.contains("source_kinds") || row["source_kinds"].is_null()) return true;
        auto kinds = textListAt(row, "source_kinds");
        return kinds && std::find(kinds->begin(), kinds->end(), "image") != kinds->end();
    };
    RankedTransforms ranked;
    std::string preferred = preferredTransform(kind);
    for (const auto& row : rows)
        if (eligible(row) && textAt(row, "id") == preferred) ranked.candidates.push_back(row);
    for (const auto& row : rows)
        if (eligible(row) && textAt(row, "id") != preferred) ranked.candidates.push_back(row);
    for (const auto& row : ranked.candidates) {
        if (boolAt(row, "available") != false) {
            ranked.chosen = row;
            break;
        }
    }
    return ranked;
}

// No candidates at all reads as "missing". Otherwise every candidate is listed with its reason,
// for example "attempt.video.clip — unavailable" when a row gives no reason.
DuskmillMediaError transformChoiceError(const RankedTransforms& ranked, const std::string& kind) {
    if (ranked.candidates.empty()) {
        return DuskmillMediaError("This Duskmill lists no " + label(kind) + " transform.", "transform_missing", 0,
                                  {}, "discovery");
    }
    std::string list;
    for (const auto& row : ranked.candidates) {
        if (!list.empty()) list += "; ";
        list += textAt(row, "id").value_or("") + " — " + textAt(row, "reason").value_or("unavailable");
    }
    return DuskmillMediaError("Duskmill cannot make a " + label(kind) + " right now: " + list,
                              "transform_unavailable", 0, {}, "discovery");
}

// Each round reads the job, then tries its attempts, then checks for an end, then checks the
// deadline, so at least one check always happens. With the defaults of 180000 ms and 2000 ms polls
// that is about 90 rounds, plus request time. mustExist false turns "gone" and "ended" into
// nullopt instead of an error.
std::optional<std::int64_t> waitForSourceAttempt(const RuntimeContext& ctx, const JobsContext& jobs,
                                                  const std::string& jobId, bool mustExist, std::int64_t limitMs,
                                                  std::int64_t pollMs) {
    std::int64_t deadline = ctx.clock.nowMs() + limitMs;
    for (;;) {
        auto job = jobsRequest(ctx, jobs, "GET", jobPath(jobId), std::nullopt, "source", {404});
        if (!job) {
            if (!mustExist) return std::nullopt;
            throw DuskmillMediaError("Source job " + jobId + " disappeared from Duskmill.", "source_job_gone", 0, {},
                                     "source", jobId);
        }
        if (auto seq = usableAttempt(ctx, jobs, idAt(*job, "id").value_or(jobId), *job)) return seq;
        std::string status = textAt(*job, "status").value_or("");
        if (sourceJobEnded(status)) {
            if (!mustExist) return std::nullopt;
            throw DuskmillMediaError("The Duskmill source job " + jobId + " ended (" + status +
                                         ") without a usable attempt: " + jobFailureReason(*job, status),
                                     "source_failed", 0, {}, "source", jobId);
        }
        if (ctx.clock.nowMs() >= deadline) {
            throw DuskmillMediaError("The Duskmill source job " + jobId + " has not recorded an attempt yet (status " +
                                         (status.empty() ? "queued" : status) +
                                         "). Trying again reconnects to it instead of starting another.",
                                     "source_timeout", 0, {}, "source", jobId);
        }
        ctx.clock.sleep(pollMs);
    }
}

// There is one source record per sourceRecordKey. A saved seq that still has text is reused at
// once. A saved job without one is waited on without must-exist, and if that gives nothing the
// record is removed and a new job is made.
SourceAttempt ensureSourceAttempt(const RuntimeContext& ctx, const JobsContext& jobs, const std::string& brief) {
    JobsStore store(ctx.store);
    std::string key = sourceRecordKey(jobs);
    if (auto saved = store.get(key)) {
        if (auto jobId = idAt(*saved, "jobId")) {
            auto seq = wholeAt(*saved, "seq");
            if (seq && *seq >= 0 && attemptHasText(ctx, jobs, *jobId, *seq)) return {*jobId, *seq};
            auto found = waitForSourceAttempt(ctx, jobs, *jobId, false, SOURCE_TIME_LIMIT_MS, SOURCE_POLL_MS);
            if (found) {
                store.set(key, Json{{"jobId", *jobId}, {"seq", *found}});
                return {*jobId, *found};
            }
            store.remove(key);
        }
    }
    // A single-answer text job. The brief is cut to 600 UTF-16 units without splitting a surrogate
    // pair.
    Json body = {{"kind", "best_of_n"},
                 {"app", jobs.app},
                 {"mode", "quorvel/text"},
                 {"n", 1},
                 {"window", "now"},
                 {"media_autopilot", {{"mode", "off"}}},
                 {"messages",
                  Json::array({{{"role", "user"},
                                {"content", "Prepare a one-line brief for this " + jobs.app +
                                                " item: " + firstCodeUnits(brief, SOURCE_BRIEF_UNITS)}}})}};
    if (jobs.privacy) body["privacy"] = *jobs.privacy;
    Json created = jobsRequest(ctx, jobs, "POST", "/jobs", body, "source").value_or(Json::object());
    auto jobId = idAt(created, "id");
    if (!jobId) throw DuskmillMediaError("Duskmill accepted the source job but returned no id.", "no_job_id", 0, {},
                                         "source");
    // Saved with a null seq before the wait, so a timeout still leaves the job id for the next
    // call to reconnect to.
    store.set(key, Json{{"jobId", *jobId}, {"seq", nullptr}});
    auto found = waitForSourceAttempt(ctx, jobs, *jobId, true, SOURCE_TIME_LIMIT_MS, SOURCE_POLL_MS);
    // With must-exist set the wait gives a number or raises.
    store.set(key, Json{{"jobId", *jobId}, {"seq", *found}});
    return {*jobId, *found};
}

// A clip with a still becomes "animate" only when an animate transform is chosen; otherwise it
// falls back to a plain clip from a source attempt. The retry passes a request without a still, so
// startMake recurses at most once.
MakeRecord startMake(const RuntimeContext& ctx, const JobsContext& jobs, const MediaRequest& request) {
    std::vector<Json> rows = listTransforms(ctx, jobs);
    std::string kind = request.want == "image" ? "image" : "video";
    RankedTransforms ranked = rankTransforms(rows, kind);
    if (request.want == "video" && request.still) {
        RankedTransforms animate = rankTransforms(rows, "animate");
        if (animate.chosen) {
            kind = "animate";
            ranked = animate;
        }
    }
    if (!ranked.chosen) throw transformChoiceError(ranked, kind);
    std::string transform = textAt(*ranked.chosen, "id").value_or("");

    Json body = {{"transform", transform}, {"n", 1}, {"window", "now"}, {"media_controls", {{"text", request.text}}}};
    std::string jobId;
    std::int64_t seq = 0;
    if (kind == "animate") {
        jobId = request.still->jobId;
        seq = request.still->seq;
        body["source"] = {{"seq", request.still->seq}, {"name", request.still->name}};
    } else {
        SourceAttempt source = ensureSourceAttempt(ctx, jobs, request.brief.empty() ? request.text : request.brief);
        jobId = source.jobId;
        seq = source.seq;
        body["seq"] = seq;
    }
    Json answer;
    try {
        answer = jobsRequest(ctx, jobs, "POST", jobPath(jobId) + "/materialize", body, "materialize")
                     .value_or(Json::object());
    } catch (const DuskmillMediaError& e) {
        // A runtime that lost the still's job would refuse this clip on every retry: forget the
        // still and film the clip from a fresh source job instead.
        if (kind != "animate" || e.status() != 404 || !jobIsGone(ctx, jobs, jobId)) throw;
        forgetStill(ctx, jobs, *request.still);
        MediaRequest fresh = request;
        fresh.still.reset();
        return startMake(ctx, jobs, fresh);
    }
    // Ids may be non-empty strings or integers; only the first one is recorded.
    std::vector<std::string> makeIds;
    if (auto ids = listAt(answer, "make_ids")) {
        for (const auto& id : *ids) {
            if (id.is_string() && !id.get<std::string>().empty()) makeIds.push_back(id.get<std::string>());
            if (id.is_number_integer()) makeIds.push_back(std::to_string(id.get<std::int64_t>()));
        }
    }
    Json skipped = listAt(answer, "skipped").value_or(Json::array());
    auto queued = numberAt(answer, "queued");
    // The request fails when no make id came back, or when the runtime says zero were queued and
    // lists skips. The skip reasons are joined with ", ".
    if (makeIds.empty() || (queued && *queued == 0 && !skipped.empty())) {
        std::string reasons;
        for (const auto& entry : skipped) {
            if (auto reason = textAt(entry, "reason")) reasons += (reasons.empty() ? "" : ", ") + *reason;
        }
        if (skipped.empty()) reasons = "no make id returned";
        throw DuskmillMediaError("Duskmill did not queue the " + request.want + " (" + transform + "): " + reasons,
                                 "make_not_queued", 0, {}, "materialize", jobId);
    }
    return MakeRecord{jobId, seq, makeIds.front(), transform, ctx.clock.nowMs()};
}

// Images get 1800000 ms (30 minutes) with 4 s polls; clips get 14400000 ms (4 hours) with 10 s
// polls. misses counts consecutive rounds in which findMake found nothing and resets when the make
// reappears, so three empty rounds in a row raise make_not_found. lastStatus carries over rounds
// where the make has no status. A timeout does not call forget.
Json waitForMake(const RuntimeContext& ctx, const JobsContext& jobs, const MakeRecord& record,
                 const MediaRequest& request, const std::function<void()>& forget) {
    bool image = request.want == "image";
    std::int64_t limit = image ? IMAGE_MAKE_TIME_LIMIT_MS : VIDEO_MAKE_TIME_LIMIT_MS;
    std::int64_t poll = image ? IMAGE_MAKE_POLL_MS : VIDEO_MAKE_POLL_MS;
    std::int64_t deadline = ctx.clock.nowMs() + limit;
    int misses = 0;
    std::string lastStatus;
    auto fail = [&](const std::string& message, const std::string& code) {
        return DuskmillMediaError(message, code, 0, {}, "make", record.jobId, record.makeId);
    };
    for (;;) {
        if (auto make = findMake(ctx, jobs, record)) {
            misses = 0;
            if (auto status = textAt(*make, "status")) lastStatus = *status;
            std::string status = toLower(lastStatus);
            if (status == "done") return *make;
            if (makeEndedWithoutResult(status)) {
                forget();
                std::string reason = textAt(*make, "failure_reason").value_or(lastStatus);
                std::string message =
                    "Duskmill could not finish the " + request.want + " (" + record.transform + "): " + reason;
                if (auto detail = textAt(*make, "failure_detail")) message += " — " + *detail;
                // The failure reason doubles as the error code, or the raw status when the make
                // gives no reason.
                throw fail(message, reason);
            }
        } else if (++misses >= MAKE_MISSES_BEFORE_GIVING_UP) {
            forget();
            throw fail("Make " + record.makeId + " is no longer on job " + record.jobId + ".", "make_not_found");
        }
        if (ctx.clock.nowMs() >= deadline) {
            throw fail("The " + request.want + " is still " + (lastStatus.empty() ? "queued" : lastStatus) +
                           " in Duskmill (job " + record.jobId + ", make " + record.makeId +
                           "). Trying again reconnects to it instead of starting another render.",
                       "make_timeout");
        }
        ctx.clock.sleep(poll);
    }
}

// Names with text-like extensions are rejected regardless of case, and so are mimes holding "json"
// or "text/". After that, either the mime prefix or the kind field must match want. For example,
// "clip.MP4" with mime "video/mp4" is a video, and "a.png" with no mime but kind "image" is an
// image.
bool isMediaOfWant(const Json& artifact, const std::string& want) {
    std::string name = textAt(artifact, "name").value_or("");
    for (const char* ext : {".json", ".txt", ".md", ".srt", ".vtt", ".csv", ".htm", ".html"})
        if (platform::endsWithNoCase(name, ext)) return false;
    std::string mime = toLower(textAt(artifact, "mime").value_or(""));
    if (mime.find("json") != std::string::npos || mime.find("text/") != std::string::npos) return false;
    return mime.rfind(want + "/", 0) == 0 || textAt(artifact, "kind") == want;
}

// Artifacts count as this make's when outputs names them or made.make_id matches. A stable sort
// orders them by position in outputs and puts the rest last in listing order. For example, outputs
// ["b.mp4","a.mp4"] plus an unnamed c.mp4 from this make gives b, a, c. Primary outputs (role
// missing counts as primary) are preferred, and the first that is not explicitly ineligible wins.
PickedArtifact pickArtifact(const Json& artifacts, const Json& make, const std::string& makeId,
                            const std::string& want) {
    std::vector<std::string> outputs = textListAt(make, "outputs").value_or(std::vector<std::string>{});
    auto place = [&](const std::string& name) {
        auto it = std::find(outputs.begin(), outputs.end(), name);
        return it == outputs.end() ? outputs.size() : static_cast<std::size_t>(it - outputs.begin());
    };
    std::vector<Json> ours;
    if (artifacts.is_array()) {
        for (const auto& artifact : artifacts) {
            auto name = textAt(artifact, "name");
            if (!name) continue;
            bool named = place(*name) < outputs.size();
            bool madeHere = idAt(objectAt(artifact, "made"), "make_id") == makeId;
            if (named || madeHere) ours.push_back(artifact);
        }
    }
    std::stable_sort(ours.begin(), ours.end(), [&](const Json& a, const Json& b) {
        // Every entry in ours has a name, since entries without one were skipped above.
        return place(*textAt(a, "name")) < place(*textAt(b, "name"));
    });
    std::vector<Json> media;
    for (const auto& artifact : ours)
        if (isMediaOfWant(artifact, want)) media.push_back(artifact);
    if (media.empty()) return {std::nullopt, "no_" + want + "_output"};

    std::vector<Json> primary;
    for (const auto& artifact : media)
        if (textAt(artifact, "output_role").value_or("primary") == "primary") primary.push_back(artifact);
    const std::vector<Json>& preferred = primary.empty() ? media : primary;
    for (const auto& artifact : preferred)
        if (boolAt(artifact, "eligible") != false) return {artifact, ""};
    return {std::nullopt, textAt(preferred.front(), "failure_reason").value_or("gate_failed")};
}

// The response is rejected when it is served as JSON or text. The mime is the artifact's own when
// it is image, video or audio. Otherwise the served Content-Type is used, or the body is sniffed
// when the server gave none. The body size is capped at MEDIA_MAX_BODY_BYTES.
DownloadedArtifact downloadArtifact(const RuntimeContext& ctx, const JobsContext& jobs, const std::string& jobId,
                                    std::int64_t seq, const Json& artifact) {
    std::string name = textAt(artifact, "name").value_or("");
    std::string path = jobPath(jobId) + "/attempts/" + encodeUriComponent(std::to_string(seq)) + "/artifacts/" +
                       encodeUriComponent(name);
    platform::HttpRequest request;
    request.url = planeBaseUrl(jobs.baseUrl) + path;
    request.headers.emplace_back("Authorization", "Bearer " + jobs.apiKey);
    request.timeoutMs = DOWNLOAD_LIMIT_MS;
    request.maxBodyBytes = platform::MEDIA_MAX_BODY_BYTES;
    platform::HttpResponse response;
    try {
        response = ctx.http.send(request);
    } catch (const platform::TransportError&) {
        throw DuskmillMediaError(unreachableMessage(jobs), "runtime_unreachable", 0, {}, "artifact", jobId);
    }
    if (!response.ok()) throw shapeJobsError(response, "artifact", path);
    std::string served = essenceOf(response.header("Content-Type"));
    if (served.find("json") != std::string::npos || served.rfind("text/", 0) == 0) {
        throw DuskmillMediaError("Duskmill served " + name + " as " + served + ", not media.", "artifact_not_media",
                                 0, {}, "artifact", jobId);
    }
    std::string mime = textAt(artifact, "mime").value_or("");
    std::string lowerMime = toLower(mime);
    if (!(lowerMime.rfind("image/", 0) == 0 || lowerMime.rfind("video/", 0) == 0 ||
          lowerMime.rfind("audio/", 0) == 0)) {
        mime = served.empty() ? sniffMediaType(response.body) : served;
    }
    return {response.body, mime};
}

// The key comes from the plane and the request, so identical requests running together share one
// renderOnce through ctx.jobs.run.
MediaResult renderMedia(const RuntimeContext& ctx, const JobsContext& jobs, const MediaRequest& request) {
    std::string key = makeRecordKey(jobs, request);
    return ctx.jobs.run(key, [&] { return renderOnce(ctx, jobs, request, key); });
}

}  // namespace reelwright::runtime
