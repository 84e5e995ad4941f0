#pragma once
#include <filesystem>
#include <string>

namespace reelwright::shell {

// The server and window programs `reelwright` starts: installed under the libexec folder (given
// relative to the bin folder at build time), or beside reelwright in a build tree.
inline constexpr const char* SERVER_PROGRAM = "reelwright-server";
inline constexpr const char* WINDOW_PROGRAM = "reelwright-window";

// Where `program` is for the reelwright at `self`: the installed place when a file is there,
// else the build tree's.
std::filesystem::path programPath(const std::filesystem::path& self, const std::string& program);

}  // namespace reelwright::shell
