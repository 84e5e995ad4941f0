// Runtime mode ids from settings, connect links and the runtime's own listings.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "runtime/modes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace reelwright::runtime;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const ModeParse parsed = parseModeId(text);
    // The normal form parses to itself.
    const ModeParse again = parseModeId(parsed.id);
    if (again.id != parsed.id) std::abort();
    for (StoryOperation task : STORY_OPERATIONS) {
        (void)pinClassFromTask(text, task, true);
        (void)pinClassFromTask(text, task, false);
    }
    (void)isDisposition(text);
    return 0;
}
