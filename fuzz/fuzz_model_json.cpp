// The text a model answers with, read as JSON (fences, prose around the braces, any nesting).
#include <cstddef>
#include <cstdint>
#include <string>

#include "generation/model_json.h"
#include "generation/user_error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace reelwright;
    try {
        Json value = generation::parseModelJson(std::string(reinterpret_cast<const char*>(data), size));
        // What comes back is copied and written later; both must be safe.
        Json copy = value;
        (void)copy.dump(-1, ' ', false, Json::error_handler_t::replace);
    } catch (const generation::UserError&) {
    }
    return 0;
}
