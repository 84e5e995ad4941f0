/*
 * Table-driven checks of parseCommandLine: one table maps argument lists to the mode, port and
 * data folder read from them, the other maps bad argument lists to the exact UsageError message
 * thrown. Both loop with EXPECT, so each row is checked even after an earlier row fails.
 */
#include "shell/command_line.h"

#include <gtest/gtest.h>

namespace reelwright::shell {
namespace {

using Mode = CommandLine::Mode;

TEST(CommandLine, ReadsTheStudiosOptions) {
    struct Case {
        std::vector<std::string> args;
        Mode mode;
        int port;
        std::optional<std::string> dataDir;
    };
    // The rows show that Help and Version win over --serve in either order, that "--opt value" and
    // "--opt=value" read alike, and that no arguments give Window mode, port 0 and no folder.
    for (const auto& c : std::vector<Case>{
             {{}, Mode::Window, 0, std::nullopt},
             {{"--serve"}, Mode::Serve, 0, std::nullopt},
             {{"--serve", "--port", "8123", "--data-dir", "/tmp/rw"}, Mode::Serve, 8123, "/tmp/rw"},
             {{"--port=0", "--serve", "--data-dir=/d"}, Mode::Serve, 0, "/d"},
             {{"--serve", "--help"}, Mode::Help, 0, std::nullopt},
             {{"-h"}, Mode::Help, 0, std::nullopt},
             {{"--version", "--serve"}, Mode::Version, 0, std::nullopt},
             {{"--port", "65535"}, Mode::Window, 65535, std::nullopt},
         }) {
        auto line = parseCommandLine(c.args);
        EXPECT_EQ(line.mode, c.mode);
        EXPECT_EQ(line.port, c.port);
        // dataDir is a path, so it is turned into text before comparing; an absent folder compares
        // as nullopt.
        EXPECT_EQ(line.dataDir ? std::optional<std::string>(line.dataDir->string()) : std::nullopt, c.dataDir);
    }
}

TEST(CommandLine, RefusesWhatItDoesNotKnowWithAReason) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // The port's edges: 65535 is accepted in the table above, while 65536 and -1 are refused here,
    // and "80x" is refused whole rather than read as 80. An empty "--data-dir=" gets a message of
    // its own.
    for (const auto& c : std::vector<Case>{
             {{"--port"}, "--port needs a value"},
             {{"--port", "65536"}, "--port needs a number from 0 to 65535, not \"65536\""},
             {{"--port", "80x"}, "--port needs a number from 0 to 65535, not \"80x\""},
             {{"--port", "-1"}, "--port needs a number from 0 to 65535, not \"-1\""},
             {{"--data-dir"}, "--data-dir needs a value"},
             {{"--data-dir="}, "--data-dir needs a folder"},
             {{"--serve=yes"}, "unknown option \"--serve=yes\""},
             {{"serve"}, "unknown option \"serve\""},
         }) {
        try {
            parseCommandLine(c.args);
            // Reached only when parsing accepted the row; an exception of another type would end
            // the test instead.
            ADD_FAILURE() << "accepted " << c.message;
        } catch (const UsageError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

}  // namespace
}  // namespace reelwright::shell
