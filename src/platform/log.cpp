/*
 * Writes prefixed, levelled diagnostic lines to standard error, with one locked write and one
 * flush per line.
 */
#include "platform/log.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace reelwright::platform {

namespace {

std::mutex& logMutex() {
    // A function-local static is built on first use, so it exists even when logging runs during
    // other static initialisation.
    static std::mutex mutex;
    return mutex;
}

void writeLine(std::string_view level, std::string_view message) {
    // One write per line so lines from worker threads never interleave.
    std::string line = "reelwright: ";
    line.append(level).append(": ").append(message);
    // A message that already ends in a newline gets no second one.
    if (line.empty() || line.back() != '\n') line.push_back('\n');
    std::lock_guard<std::mutex> lock(logMutex());
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

void logError(std::string_view message) { writeLine("error", message); }
void logWarn(std::string_view message) { writeLine("warning", message); }

}  // namespace reelwright::platform
