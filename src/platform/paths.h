#pragma once
#include <filesystem>

namespace reelwright::platform {

// $REELWRIGHT_DATA_DIR, else $XDG_DATA_HOME/reelwright, else ~/.local/share/reelwright.
std::filesystem::path defaultDataDir();
// $XDG_CONFIG_HOME/reelwright, else ~/.config/reelwright.
std::filesystem::path defaultConfigDir();
// Creates dir (and any missing parents) when it does not exist; dir itself is made 0700, since
// it holds the user's photos and shows. An existing folder is left as it is.
void createPrivateDirectories(const std::filesystem::path& dir);

}  // namespace reelwright::platform
