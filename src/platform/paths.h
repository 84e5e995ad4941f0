#pragma once
#include <filesystem>

namespace reelwright::platform {

// $REELWRIGHT_DATA_DIR, else $XDG_DATA_HOME/reelwright, else ~/.local/share/reelwright.
std::filesystem::path defaultDataDir();
// $XDG_CONFIG_HOME/reelwright, else ~/.config/reelwright.
std::filesystem::path defaultConfigDir();

}  // namespace reelwright::platform
