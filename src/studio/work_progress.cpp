#include "studio/work_progress.h"

namespace reelwright::studio {

Json workProgressJson(const WorkProgress& work) {
    return Json{{"kind", work.kind},
                {"unit", work.unit},
                {"done", work.done},
                {"total", work.total},
                {"cancellable", work.cancellable}};
}

bool ProgressPacer::due() {
    const auto now = std::chrono::steady_clock::now();
    if (now < next_) return false;
    next_ = now + every_;
    return true;
}

}  // namespace reelwright::studio
