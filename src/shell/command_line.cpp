/*
 * Turns the program's arguments into a CommandLine and renders the user-facing texts around it.
 * parseCommandLine walks the arguments once, reporting any problem as a UsageError;
 * readCommandLine wraps it to print that error with the usage text. droppedOptions and
 * secondLaunchNotice phrase the options a second launch cannot apply.
 */
#include "shell/command_line.h"

#include <charconv>
#include <iostream>

namespace reelwright::shell {

namespace {

// from_chars takes no leading '+' and must consume the whole text, so "80x", "" and "+80" fail;
// "-1" parses but fails the range check.
int parsePort(const std::string& text) {
    int port = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (error != std::errc() || end != text.data() + text.size() || port < 0 || port > 65535) {
        throw UsageError("--port needs a number from 0 to 65535, not \"" + text + "\"");
    }
    return port;
}

}  // namespace

CommandLine parseCommandLine(const std::vector<std::string>& args) {
    CommandLine line;
    bool help = false, version = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        std::optional<std::string> inlineValue;
        // Only long options split at '=', so "--port=8080" becomes "--port" with "8080", while
        // "-h=x" stays whole and is rejected below.
        if (arg.rfind("--", 0) == 0) {
            if (auto eq = arg.find('='); eq != std::string::npos) {
                inlineValue = arg.substr(eq + 1);
                arg.resize(eq);
            }
        }
        // An inline value wins; otherwise the next argument is consumed even if it looks like an
        // option, so "--port --serve" fails as a bad port.
        auto value = [&]() -> std::string {
            if (inlineValue) return *inlineValue;
            if (i + 1 >= args.size()) throw UsageError(arg + " needs a value");
            return args[++i];
        };
        // Flags reject an inline value: "--serve=1" falls through to the unknown-option error,
        // which quotes the argument as written.
        if (arg == "--serve" && !inlineValue) {
            line.mode = CommandLine::Mode::Serve;
        } else if (arg == "--port") {
            line.port = parsePort(value());
        } else if (arg == "--data-dir") {
            auto dir = value();
            if (dir.empty()) throw UsageError("--data-dir needs a folder");
            // A repeated --data-dir or --port keeps the last value.
            line.dataDir = dir;
        } else if ((arg == "--help" && !inlineValue) || arg == "-h") {
            help = true;
        } else if ((arg == "--version" && !inlineValue) || arg == "-V") {
            version = true;
        } else {
            throw UsageError("unknown option \"" + args[i] + "\"");
        }
    }
    // Help outranks version, and both outrank --serve whatever their order: "--serve --version -h"
    // gives Help.
    if (help) line.mode = CommandLine::Mode::Help;
    else if (version) line.mode = CommandLine::Mode::Version;
    return line;
}

std::string droppedOptions(const CommandLine& line) {
    std::string out;
    if (line.dataDir) out += "--data-dir " + line.dataDir->string();
    // Port 0 is the default and is not reported; dataDir "/tmp/x" with port 8080 gives "--data-dir
    // /tmp/x --port 8080".
    if (line.port != 0) out += (out.empty() ? "" : " ") + std::string("--port ") + std::to_string(line.port);
    return out;
}

std::string secondLaunchNotice(const std::string& dropped) {
    return "Reelwright is already open; its window was brought forward. This launch's options (" + dropped +
           ") were not used: the open studio keeps its own.";
}

std::optional<CommandLine> readCommandLine(int argc, char** argv) {
    try {
        // argv + 1 skips the program name.
        return parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const UsageError& e) {
        std::cerr << "reelwright: " << e.what() << "\n\n" << usageText();
        return std::nullopt;
    }
}

std::string usageText() {
    return "Usage: reelwright [--serve] [--port N] [--data-dir DIR]\n"
           "\n"
           "Turns a photo into the pilot of a 1990s sitcom.\n"
           "\n"
           "  (no option)     open the studio window\n"
           "  --serve         run the studio without a window; the first line printed is the\n"
           "                  address to open in a browser, access token included\n"
           "  --port N        serve on 127.0.0.1:N (default: a free port)\n"
           "  --data-dir DIR  keep shows, settings and runtime records in DIR\n"
           "                  (default: $REELWRIGHT_DATA_DIR, else $XDG_DATA_HOME/reelwright,\n"
           "                  by default ~/.local/share/reelwright)\n"
           "  -h, --help      show this text\n"
           "  -V, --version   show the version\n";
}

}  // namespace reelwright::shell
