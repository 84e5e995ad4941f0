// Connect links as pasted or read from a QR code.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "runtime/connect_link.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace reelwright::runtime;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto link = parseConnectLink(text)) {
        // A link that parses must give a patch that can be written and applied.
        auto patch = connectLinkPatch(*link);
        auto applied = applyRuntimePatch(reelwright::Json::object(), patch);
        (void)applied.dump(-1, ' ', false, reelwright::Json::error_handler_t::replace);
        (void)isLoopbackUrl(link->origin);
    }
    return 0;
}
