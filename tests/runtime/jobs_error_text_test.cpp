// Jobs media plane failures as the user reads them: no job id, make id or plane path.
#include "runtime/jobs_error_text.h"

#include <gtest/gtest.h>

namespace reelwright::runtime {
namespace {

TEST(JobsErrorUserText, LeavesOutJobIdsMakeIdsAndPaths) {
    const std::string job = "job_k3x9_12", make = "make_k3x9_13";
    struct Case {
        std::string message;
        std::optional<std::string> jobId, makeId;
        std::string expected;
    };
    const Case cases[] = {
        {"Source job " + job + " disappeared from Duskmill.", job, std::nullopt, "Source job disappeared from Duskmill."},
        {"The Duskmill source job " + job + " ended (failed) without a usable attempt: engine crashed", job, std::nullopt,
         "The Duskmill source job ended (failed) without a usable attempt: engine crashed"},
        {"Make " + make + " is no longer on job " + job + ".", job, make, "Make is no longer on job."},
        {"The image is still rendering in Duskmill (job " + job + ", make " + make +
             "). Trying again reconnects to it instead of starting another render.",
         job, make,
         "The image is still rendering in Duskmill. Trying again reconnects to it instead of starting another render."},
        {"Duskmill answered 500 on /jobs/" + job + "/makes.", job, std::nullopt, "Duskmill answered 500."},
        {"Duskmill rejected the runtime key (401 on /jobs/" + job + "/attempts/0/artifacts/MAKE.png).", job, make,
         "Duskmill rejected the runtime key (401)."},
        {"Duskmill has no job " + job + ".", job, std::nullopt, "Duskmill has no job."},
        {"Duskmill could not finish the image (attempt.image.still): make_failed", job, make,
         "Duskmill could not finish the image (attempt.image.still): make_failed"},
        {"Duskmill is not reachable at http://127.0.0.1:8088/v1.", std::nullopt, std::nullopt,
         "Duskmill is not reachable at http://127.0.0.1:8088/v1."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(jobsErrorUserText(DuskmillMediaError(c.message, "code", 0, {}, "make", c.jobId, c.makeId)), c.expected);
    }
}

}  // namespace
}  // namespace reelwright::runtime
