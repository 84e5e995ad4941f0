// reelwright: reads the command line and hands over to the window program, or with --serve to the
// server program, in the same process. It links neither the studio nor the toolkit, so --help and
// --version answer at once and --serve never loads a desktop library.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "shell/command_line.h"
#include "shell/program_path.h"

using namespace reelwright;

int main(int argc, char** argv) {
    const auto read = shell::readCommandLine(argc, argv);
    if (!read) return shell::USAGE_EXIT_STATUS;
    const shell::CommandLine& line = *read;
    if (line.mode == shell::CommandLine::Mode::Help) {
        std::cout << shell::usageText();
        return 0;
    }
    if (line.mode == shell::CommandLine::Mode::Version) {
        std::cout << "reelwright " << shell::VERSION << "\n";
        return 0;
    }
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        std::cerr << "error while running Reelwright: cannot find the program's own file: " << error.message()
                  << std::endl;
        return 1;
    }
    const auto program = shell::programPath(
        self, line.mode == shell::CommandLine::Mode::Serve ? shell::SERVER_PROGRAM : shell::WINDOW_PROGRAM);
    // The program reads the same command line; exec keeps the process id the desktop and the
    // caller know.
    argv[0] = const_cast<char*>(program.c_str());
    execv(program.c_str(), argv);
    std::cerr << "error while running Reelwright: cannot start " << program.string() << ": " << std::strerror(errno)
              << std::endl;
    return 1;
}
