/*
 * Builds the JSON rows and route scripts that a fake local runtime's jobs media plane answers
 * with. scriptPlane registers one script per route a render touches: transform discovery, job
 * creation, the job and attempt reads, materialize, the make polls, and the artifact listing and
 * download. All of them are keyed to the PlaneScript's job, make and file names, so each reply
 * points at what the next request asks for.
 */
#include "fakes/runtime_fake.h"

namespace reelwright::fakes::runtime {

std::string pngBytes() {
    // The literal holds embedded zero bytes, so the string is built from an explicit length; the
    // minus one drops the terminator the literal adds.
    static const char bytes[] = "\x89PNG\r\n\x1a\n\0\0\0\rIHDRfake-pixels";
    return std::string(bytes, sizeof bytes - 1);
}

Json transform(const std::string& id, const std::string& kind, const std::string& source, bool available,
               const std::string& reason) {
    Json row = {{"id", id}, {"internal", false}, {"media", true}, {"kind", kind}, {"source", source},
                {"available", available}};
    // Rows built with the default empty reason carry no "reason" key at all.
    if (!reason.empty()) row["reason"] = reason;
    return row;
}

// A single make row whose source_seq 0 matches the one attempt, 0, that scriptPlane serves.
Json makesReply(const PlaneScript& plane, const std::string& status) {
    return {{"data", Json::array({{{"make_id", plane.makeId},
                                   {"status", status},
                                   {"source_seq", 0},
                                   {"outputs", Json::array({plane.fileName})},
                                   {"transform", plane.transformId}}})}};
}

void scriptPlane(FakeServer& server, const PlaneScript& plane) {
    const std::string job = "/v1/jobs/" + plane.jobId;
    server.script("GET", "/v1/quorvel/transforms", {FakeReply::json({{"data", plane.transforms}})});
    server.script("POST", "/v1/jobs", {FakeReply::json({{"id", plane.jobId}, {"status", "queued"}})});
    // A completed job with winner_seq 0 sends the client to attempt 0, which the attempts and
    // artifacts routes below describe.
    server.script("GET", job,
                  {FakeReply::json({{"id", plane.jobId}, {"status", "completed"}, {"winner_seq", 0}, {"generated", 1}})});
    server.script("GET", job + "/attempts", {FakeReply::json({{"data", Json::array({{{"seq", 0}}})}})});
    server.script("GET", job + "/attempts/0", {FakeReply::json({{"seq", 0}, {"text", "A one-line brief."}})});
    server.script("POST", job + "/materialize",
                  {FakeReply::json({{"make_ids", Json::array({plane.makeId})}, {"queued", 1}, {"skipped", Json::array()}})});
    std::vector<FakeReply> makes;
    // One make reply per status, in order; the server repeats the last. With the default
    // {"running","done"}, the first poll sees running and every later poll sees done.
    for (const auto& status : plane.makeStatuses) makes.push_back(FakeReply::json(makesReply(plane, status)));
    server.script("GET", job + "/makes", makes);
    server.script("GET", job + "/attempts/0/artifacts",
                  {FakeReply::json({{"data", Json::array({{{"name", plane.fileName},
                                                           {"mime", plane.mime},
                                                           {"kind", plane.kind},
                                                           {"made", {{"make_id", plane.makeId}}}}})}})});
    server.script("GET", job + "/attempts/0/artifacts/" + plane.fileName,
                  {FakeReply::raw(200, plane.fileBytes, plane.mime)});
}

}  // namespace reelwright::fakes::runtime
