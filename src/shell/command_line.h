#pragma once
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace reelwright::shell {

inline constexpr const char* VERSION = REELWRIGHT_VERSION;  // the project version, from CMake

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct CommandLine {
    enum class Mode { Window, Serve, Help, Version };
    Mode mode = Mode::Window;
    int port = 0;  // 0: a free port
    std::optional<std::filesystem::path> dataDir;
};

// args without the program name. Throws UsageError with a message for the user.
CommandLine parseCommandLine(const std::vector<std::string>& args);
// The options a second window launch cannot apply (the open studio keeps its own), as the user
// wrote them, e.g. "--data-dir /tmp/x"; "" when there are none.
std::string droppedOptions(const CommandLine& line);
std::string secondLaunchNotice(const std::string& dropped);
std::string usageText();

// For a main: its arguments parsed, or nothing after the usage error and the usage text went to
// the standard error (the program then ends with USAGE_EXIT_STATUS).
inline constexpr int USAGE_EXIT_STATUS = 2;
std::optional<CommandLine> readCommandLine(int argc, char** argv);

}  // namespace reelwright::shell
