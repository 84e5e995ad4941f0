/*
 * Fills the counts and the reason into the two notices whose wording varies, by plain
 * concatenation with std::to_string; there is no pluralisation, so a count of one still reads "1
 * of 3".
 */
#include "studio/storage_notices.h"

namespace reelwright::studio {

std::string interruptedImportNotice(std::size_t stored, std::size_t total) {
    return "An import was stopped before it finished: " + std::to_string(stored) + " of " + std::to_string(total) +
           " shows were stored. Import the archive again to add the rest; the shows already stored are not added "
           "twice.";
}

std::string failedStillsNotice(std::size_t failed, std::size_t total, const std::string& reason) {
    return std::to_string(failed) + " of " + std::to_string(total) + " stills could not be made and show \"SIGNAL LOST\" (" +
           reason + "). Use \"Reshoot\" on those scenes to try again.";
}

}  // namespace reelwright::studio
