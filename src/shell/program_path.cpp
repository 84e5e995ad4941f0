/*
 * Finds a helper program, preferring its installed location over the build tree's.
 */
#include "shell/program_path.h"

namespace reelwright::shell {

std::filesystem::path programPath(const std::filesystem::path& self, const std::string& program) {
    const auto bin = self.parent_path();
    const auto installed = (bin / REELWRIGHT_PROGRAMS_FROM_BIN / program).lexically_normal();
    std::error_code error;
    // A failed check counts as no file, so the fallback beside self is used.
    if (std::filesystem::is_regular_file(installed, error)) return installed;
    return bin / program;
}

}  // namespace reelwright::shell
