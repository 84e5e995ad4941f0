#pragma once
// A jobs media plane failure as the user reads it: the job id, the make id and the plane paths
// they sit in mean nothing to the user and stay in the log.
#include <string>

#include "runtime/jobs_plane.h"

namespace reelwright::runtime {

std::string jobsErrorUserText(const DuskmillMediaError& error);

}  // namespace reelwright::runtime
