#pragma once
// The Duskmill jobs media plane: source jobs with text attempts, makes materialised on them, and the
// artifacts those makes leave on their attempt. Progress is counted in reads, not time, so a client on
// a virtual clock sees the same story every run. Everything is kept in a state folder, so a restart
// loses no job, make or file.
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "faults.h"
#include "protocol.h"
#include "state_files.h"

namespace reelwright::sim {

Json defaultTransforms();

class JobsPlane {
public:
    // Loads what an earlier run left in stateDir (made when missing). Throws std::runtime_error when
    // the folder cannot be made or written.
    explicit JobsPlane(std::filesystem::path stateDir);

    Answer transforms(const Faults& faults) const;
    Answer createJob(const Json& body, const Faults& faults);
    Answer job(const std::string& jobId, const Faults& faults);
    Answer attempts(const std::string& jobId, const Faults& faults);
    Answer attempt(const std::string& jobId, const std::string& seq, const Faults& faults);
    Answer materialize(const std::string& jobId, const Json& body, const Faults& faults);
    Answer makes(const std::string& jobId, const Faults& faults);
    Answer artifacts(const std::string& jobId, const std::string& seq, const Faults& faults);
    FileAnswer artifactFile(const std::string& jobId, const std::string& seq, const std::string& name,
                            const Faults& faults);

private:
    struct Artifact {
        std::string name, mime, kind, makeId, role = "primary", failureReason;
        bool eligible = true;
        std::size_t size = 0;
        std::string prompt;  // what a still was drawn from, so a clip of it films the same set
        int take = 1;
        std::uint64_t number = 0;  // the make's order of creation, oldest pruned first
        bool expired = false;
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
        int take = 1;  // how many makes of the same text came before it, plus one
        int reads = 0;
        bool rendering = false;
        std::vector<std::string> outputs;
        std::int64_t createdAt = 0;
    };
    struct Job {
        std::string id, kind, app, mode, privacy, brief, status = "queued";
        std::uint64_t number = 0;  // order of creation, for the vanish fault
        int reads = 0;
        std::int64_t createdAt = 0;
        std::vector<Attempt> attempts;  // filled when the job completes
        std::vector<Make> makes;
    };

    Json jobJson(const Job& job) const;
    Json makeJson(const Make& make) const;
    Attempt* findAttempt(Job& job, const std::string& seq);
    // The job as the faults let it be seen: under "vanish", jobs made before the fault are gone.
    Job* findJob(const std::string& id, const Faults& faults);
    void noteVanish(const Faults& faults);
    std::string nextId(const std::string& kind);

    // Past kKeptFiles media files the oldest are deleted; their artifacts then answer as expired.
    void pruneFiles();
    void retireEndedMakes(Job& job);
    void load();
    void savePlane();
    void saveJob(const Job& job);
    std::filesystem::path filePath(const std::string& jobId, const std::string& name) const;

    std::filesystem::path dir_;
    std::unique_ptr<FolderLock> lock_;
    std::string prefix_;  // made once per state folder, so ids of another folder never match
    mutable std::mutex mutex_;
    std::condition_variable rendered_;
    std::map<std::string, Job> jobs_;
    std::map<std::string, int> takes_;  // makes so far per want, size and text
    std::uint64_t counter_ = 0;
    std::optional<std::uint64_t> vanishedUpTo_;
};

}  // namespace reelwright::sim
