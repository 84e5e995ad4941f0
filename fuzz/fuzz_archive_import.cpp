// An archive file as the import reads it: the JSON within limits, its entries checked and made
// fit to store, stills and clips checked, and the result written back out as an archive.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string_view>

#include "generation/user_error.h"
#include "platform/clock.h"
#include "platform/json_limits.h"
#include "platform/random.h"
#include "studio/archive.h"
#include "studio/media_check.h"
#include "studio/records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace reelwright;
    static platform::VirtualClock clock;
    static platform::Random random(7);
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        Json value = platform::parseLimitedJson(text, platform::PLAIN_JSON_LIMITS, "The archive");
        if (value.is_discarded()) return 0;
        for (const auto& entry : studio::archiveEntries(std::move(value))) {
            Json prepared = studio::prepareArchiveEntry(entry);
            if (prepared.is_null()) continue;
            Json show = studio::normaliseSceneIds(prepared, clock, random);
            studio::makeMediaInert(show);
            std::ostringstream out;
            studio::writeShowArchive(out, show);
        }
    } catch (const platform::JsonLimitError&) {
    } catch (const generation::UserError&) {
    }
    return 0;
}
