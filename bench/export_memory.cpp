/*
 * Measures the memory and output of a library export by re-running this program as a child
 * process. The parent spawns itself with EXPORT_CHILD_FLAG. The child opens the library, resets
 * the kernel's peak-resident mark, writes the archive into a CountingBuffer and prints one
 * formatMeasure line on stdout. The parent reads that line back through a pipe and reads it with
 * parseMeasure, so that line is the only contract between the two sides. readMemoryStatus and
 * resetPeak work on /proc/self, so their figures always describe the calling process.
 */
#include "export_memory.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <vector>

#include "bench_data.h"
#include "platform/clock.h"
#include "platform/http_client.h"
#include "platform/random.h"
#include "runtime/jobs_plane.h"
#include "studio/archive.h"
#include "studio/library_store.h"
#include "studio/studio_controller.h"

extern char** environ;

namespace reelwright::bench {

// The hash state must be initialised before the first byte arrives, because every write path ends
// in xsputn.
CountingBuffer::CountingBuffer() { crypto_hash_sha256_init(&hash_); }

// With no put area set, every insertion reaches this method or overflow. The bytes are hashed,
// counted and dropped, and reporting all of count as taken means the stream never fails.
std::streamsize CountingBuffer::xsputn(const char* data, std::streamsize count) {
    crypto_hash_sha256_update(&hash_, reinterpret_cast<const unsigned char*>(data), static_cast<unsigned long long>(count));
    bytes_ += static_cast<std::uintmax_t>(count);
    return count;
}

CountingBuffer::int_type CountingBuffer::overflow(int_type c) {
    // An eof argument is a flush request, not a byte; not_eof reports success without counting
    // anything.
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    char byte = traits_type::to_char_type(c);
    xsputn(&byte, 1);
    return c;
}

// Writes the 32-byte digest as 64 lowercase hex digits plus a terminator, which is exactly the
// form parseMeasure accepts.
std::string CountingBuffer::sha256Hex() {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&hash_, digest);
    char hex[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

MemoryStatus readMemoryStatus() {
    MemoryStatus status;
    std::ifstream file("/proc/self/status");
    std::string line;
    // Reads every line; a field that never matches keeps its -1 default, for example where /proc
    // cannot be opened.
    while (std::getline(file, line)) {
        long value = 0;
        // Each pattern only matches its own field's line; on any other line sscanf returns 0 and
        // the value is ignored.
        if (std::sscanf(line.c_str(), "VmRSS: %ld kB", &value) == 1) status.rssKb = value;
        if (std::sscanf(line.c_str(), "VmHWM: %ld kB", &value) == 1) status.peakKb = value;
    }
    return status;
}

bool resetPeak() {
    // Writing 5 to clear_refs is the Linux request to reset VmHWM to the current resident size.
    // The stream's state after the flush tells whether the kernel took it.
    std::ofstream file("/proc/self/clear_refs");
    file << "5";
    file.flush();
    return static_cast<bool>(file);
}

std::string formatMeasure(const ExportMeasure& measure) {
    // The key order and spacing must match parseMeasure's format string. The export child leaves
    // the three timing fields at zero.
    return "baseline_kb=" + std::to_string(measure.baselineKb) + " peak_kb=" + std::to_string(measure.peakKb) +
           " archive_bytes=" + std::to_string(measure.archiveBytes) + " sha256=" + measure.archiveSha256 +
           " seconds=" + std::to_string(measure.seconds) + " settled_seconds=" + std::to_string(measure.settledSeconds) +
           " export_seconds=" + std::to_string(measure.exportSeconds);
}

std::optional<ExportMeasure> parseMeasure(const std::string& line) {
    ExportMeasure measure;
    // Room for the 64 hex digits that the %64 width allows, plus the terminator.
    char hash[65] = {0};
    // All seven fields must match in order. A hash with uppercase or non-hex characters stops the
    // match early, so the line yields nothing.
    if (std::sscanf(line.c_str(),
                    "baseline_kb=%ld peak_kb=%ld archive_bytes=%" SCNuMAX
                    " sha256=%64[0-9a-f] seconds=%lf settled_seconds=%lf export_seconds=%lf",
                    &measure.baselineKb, &measure.peakKb, &measure.archiveBytes, hash, &measure.seconds,
                    &measure.settledSeconds, &measure.exportSeconds) != 7) {
        return std::nullopt;
    }
    measure.archiveSha256 = hash;
    return measure;
}

// Where the kernel refuses the reset the peak stays the start-up peak, which can only understate
// the growth.
long baselineKb() {
    resetPeak();
    MemoryStatus now = readMemoryStatus();
    // The max covers both a refused reset and a field missing as -1, so the baseline is never
    // below the reading that did arrive.
    return std::max(now.rssKb, now.peakKb);
}

int runExportChild(const std::string& form, const std::filesystem::path& dataDir) {
    try {
        // The store and its database are opened before any baseline, so their memory is not
        // counted as export growth.
        auto store = openLibrary(dataDir);
        store->openDatabase();
        CountingBuffer sink;
        std::ostream out(&sink);
        ExportMeasure measure;
        if (form == "streamed") {
            auto http = platform::makeCurlHttpClient();
            platform::VirtualClock clock;
            platform::Random random(7);
            runtime::JobsPlane jobs;
            studio::StudioController controller({*http, clock, random, jobs, *store, "http://127.0.0.1"});
            // Taken after the controller and its dependencies exist, so the growth is the streamed
            // export alone.
            measure.baselineKb = baselineKb();
            controller.writeLibraryArchive(out);
        } else if (form == "whole") {
            // Here the baseline comes before loading, because holding every show with its media is
            // part of what this form costs.
            measure.baselineKb = baselineKb();
            auto shows = store->loadLibrary(studio::MediaForm::Expanded);
            std::ostringstream text;
            // The whole archive is built in memory and copied to the sink in one write, so the
            // peak includes the full text.
            studio::writeLibraryArchive(text, [&](const studio::ShowSink& sink) {
                for (const auto& show : shows) sink(show);
            });
            out << text.view();
        } else {
            std::cerr << "unknown export form: " << form << "\n";
            // Status 2 is a bad form and 1 a thrown error; runSelf treats any non-zero status as
            // failure.
            return 2;
        }
        // The flush makes sure every byte reached the sink before counting; sha256Hex ends the
        // hash, so it is read last.
        out.flush();
        measure.peakKb = readMemoryStatus().peakKb;
        measure.archiveBytes = sink.bytes();
        measure.archiveSha256 = sink.sha256Hex();
        // Anything printed to stdout before this line would make parseMeasure fail; std::endl
        // flushes it before the child returns.
        std::cout << formatMeasure(measure) << std::endl;
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "export failed: " << error.what() << "\n";
        return 1;
    }
}

std::optional<ExportMeasure> measureExport(ExportForm form, const std::filesystem::path& dataDir, std::string& error) {
    // The form is passed as the word that runExportChild compares against.
    auto output = runSelf({EXPORT_CHILD_FLAG, form == ExportForm::Streamed ? "streamed" : "whole", dataDir.string()}, error);
    if (!output) return std::nullopt;
    auto measure = parseMeasure(*output);
    // The raw output is kept in the error so a malformed line can be seen.
    if (!measure) error = "unreadable child output: " + *output;
    return measure;
}

std::optional<std::string> runSelf(const std::vector<std::string>& arguments, std::string& error) {
    std::error_code ignored;
    // The child is the very binary now running, found through /proc; a failed lookup leaves the
    // path empty.
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ignored);
    if (self.empty()) {
        error = "cannot find this program's path";
        return std::nullopt;
    }
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, stdout becomes the pipe's write end and both original ends are closed, so the
    // parent's read end sees end-of-file once the child exits.
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[1]);
    std::vector<std::string> args = {self.string()};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // posix_spawn wants non-const pointers; they point into args, which lives until the function
    // returns.
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    // The child inherits this environment and this stderr, so its error messages appear directly.
    int spawned = posix_spawn(&child, self.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write end at once; otherwise read would never see end-of-file.
    close(pipeEnds[1]);
    if (spawned != 0) {
        close(pipeEnds[0]);
        error = std::string("posix_spawn: ") + std::strerror(spawned);
        return std::nullopt;
    }
    std::string output;
    char buffer[4096];
    for (;;) {
        // Reads until end-of-file, retrying only reads interrupted by a signal; any other error
        // ends the loop with what was gathered.
        ssize_t n = read(pipeEnds[0], buffer, sizeof buffer);
        if (n > 0) {
            output.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    close(pipeEnds[0]);
    int status = 0;
    // Retries a wait interrupted by a signal, so the child is reaped before its status is checked.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal or exiting non-zero counts as failure; the reported number is the
    // raw wait status, not the exit code.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        error = "the child failed (status " + std::to_string(status) + ")";
        return std::nullopt;
    }
    return output;
}

}  // namespace reelwright::bench
