#pragma once
#include <string>
#include <string_view>

namespace reelwright::runtime {

// The media type the bytes announce by their signature; "application/octet-stream" when unknown.
std::string sniffMediaType(std::string_view bytes);

// A Content-Type value without its parameters, trimmed and lower-cased.
std::string essenceOf(std::string_view contentType);

}  // namespace reelwright::runtime
