#pragma once
// Scripted answers of a local runtime's jobs media plane on a FakeServer: enough routes for one
// render to run from transform discovery to the file download. Tests replace single routes with
// their own scripts to reach the edge they exercise.
#include <string>
#include <vector>

#include "fakes/cloud_fakes.h"
#include "platform/json.h"

namespace reelwright::fakes::runtime {

// The first bytes of a PNG file, enough for a media type sniffer.
std::string pngBytes();

// A transform row of GET /v1/quorvel/transforms.
Json transform(const std::string& id, const std::string& kind, const std::string& source = "attempt",
               bool available = true, const std::string& reason = "");

struct PlaneScript {
    std::string jobId = "job-src";
    std::string makeId = "make-1";
    std::string transformId = "attempt.image.still";
    std::string fileName = "still.png";
    std::string fileBytes = pngBytes();
    std::string mime = "image/png";
    std::string kind = "image";
    std::vector<std::string> makeStatuses = {"running", "done"};  // one per read of the makes; the last repeats
    Json transforms = Json::array({transform("attempt.image.still", "image"), transform("attempt.video.clip", "video"),
                                   transform("artifact.video.animate", "video", "artifact")});
};

// Scripts every route one render touches, all under "/v1".
void scriptPlane(FakeServer& server, const PlaneScript& plane);

// {"data":[{make_id, status, source_seq 0, outputs [fileName], transform}]}
Json makesReply(const PlaneScript& plane, const std::string& status);

}  // namespace reelwright::fakes::runtime
