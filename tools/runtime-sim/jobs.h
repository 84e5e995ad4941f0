#pragma once
// The Duskmill jobs media plane: source jobs with text attempts, makes materialised on them, and the
// artifacts those makes leave on their attempt. Progress is counted in reads, not time, so a client on
// a virtual clock sees the same story every run.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "faults.h"
#include "protocol.h"

namespace reelwright::sim {

Json defaultTransforms();

class JobsPlane {
public:
    // idPrefix keeps ids of one run apart from those of another, so a client's saved record of an
    // old job never matches a new one.
    explicit JobsPlane(std::string idPrefix) : prefix_(std::move(idPrefix)) {}

    Answer transforms(const Faults& faults) const;
    Answer createJob(const Json& body, const Faults& faults);
    Answer job(const std::string& jobId, const Faults& faults);
    Answer attempts(const std::string& jobId);
    Answer attempt(const std::string& jobId, const std::string& seq);
    Answer materialize(const std::string& jobId, const Json& body, const Faults& faults);
    Answer makes(const std::string& jobId, const Faults& faults);
    Answer artifacts(const std::string& jobId, const std::string& seq);
    FileAnswer artifactFile(const std::string& jobId, const std::string& seq, const std::string& name,
                            const Faults& faults);

private:
    struct Artifact {
        std::string name, mime, kind, makeId, role = "primary", failureReason;
        bool eligible = true;
        std::string bytes;
    };
    struct Attempt {
        int seq = 0;
        std::string text;
        std::vector<Artifact> artifacts;
    };
    struct Make {
        std::string id, transform, want, status = "queued", text, failureReason, failureDetail;
        int sourceSeq = 0;
        std::string sourceName;  // the still an animate make starts from
        int width = 1024, height = 768;
        int reads = 0;
        bool rendering = false;
        std::vector<std::string> outputs;
        std::int64_t createdAt = 0;
    };
    struct Job {
        std::string id, kind, app, mode, privacy, brief, status = "queued";
        int reads = 0;
        std::int64_t createdAt = 0;
        std::vector<Attempt> attempts;  // filled when the job completes
        std::vector<Make> makes;
        bool failed = false;
    };

    Json jobJson(const Job& job) const;
    Json makeJson(const Make& make) const;
    Attempt* findAttempt(Job& job, const std::string& seq);
    Job* findJob(const std::string& id);

    std::string prefix_;
    mutable std::mutex mutex_;
    std::map<std::string, Job> jobs_;
    std::uint64_t counter_ = 0;
};

}  // namespace reelwright::sim
