#pragma once
// The open show's texts for the event stream, made once per version and shared by every page: the
// changes from the version before, and the whole show, made only when a page needs it whole.
#include <cstdint>
#include <memory>

#include "platform/json.h"
#include "shell/studio_backend.h"
#include "studio/studio_controller.h"

namespace reelwright::shell {

class OpenShowTexts {
public:
    // For each snapshot, in any order; only a newer show version is taken. Not thread-safe.
    void note(const studio::Snapshot& snapshot);
    // Gives the event the texts of its show version when they are the newest noted.
    void attach(StudioEvent& event) const;

private:
    std::int64_t version_ = -1;
    std::shared_ptr<const Json> show_;
    std::shared_ptr<LazyText> whole_;
    std::shared_ptr<const std::string> changes_;
    std::int64_t changesFrom_ = -1;
};

}  // namespace reelwright::shell
