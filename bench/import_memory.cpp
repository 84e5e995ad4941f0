/*
 * Writes test archive files and measures importing one in a child process, using the same protocol
 * as the export. measureImport spawns this program with IMPORT_CHILD_FLAG through runSelf.
 * runImportChild imports into the given store, waits for the controller's alert and then for
 * background work, and exports the result to a file. It prints one formatMeasure line, which
 * parseMeasure reads back; the import fills the timing fields that the export leaves zero.
 */
#include "import_memory.h"

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iostream>
#include <mutex>

#include "platform/clock.h"
#include "platform/http_client.h"
#include "platform/random.h"
#include "runtime/jobs_plane.h"
#include "studio/archive.h"
#include "studio/studio_controller.h"

namespace reelwright::bench {

void writeArchiveFile(const std::filesystem::path& file, int shows, const BenchSizes& sizes, std::uint64_t seed) {
    ByteSource source(seed);
    std::ofstream out(file, std::ios::binary);
    // The callback receives the archive's sink and makes each show only as it is passed on, so no
    // list of shows is built here.
    studio::writeLibraryArchive(out, [&](const studio::ShowSink& sink) {
        for (int i = 0; i < shows; ++i) sink(makeShow(i, sizes, source));
    });
}

int runImportChild(const std::filesystem::path& archive, const std::filesystem::path& dataDir) {
    try {
        ExportMeasure measure;
        {
            // The archive's size and hash, read before the import removes it.
            CountingBuffer sink;
            // Copying through a CountingBuffer gives the size and hash without holding the file.
            // The inner scope closes the file before the import starts.
            std::ostream copy(&sink);
            std::ifstream in(archive, std::ios::binary);
            copy << in.rdbuf();
            measure.archiveBytes = sink.bytes();
            measure.archiveSha256 = sink.sha256Hex();
        }
        auto store = openLibrary(dataDir);
        store->openDatabase();
        auto http = platform::makeCurlHttpClient();
        platform::VirtualClock clock;
        platform::Random random(7);
        runtime::JobsPlane jobs;
        studio::StudioController controller({*http, clock, random, jobs, *store, "http://127.0.0.1"});
        std::mutex mutex;
        std::condition_variable told;
        std::string alert;
        // Subscribed before the import starts, so an early alert is not missed. The callback may
        // run on a different thread from the wait below, so alert is guarded by mutex.
        auto subscription = controller.subscribe({}, [&](const std::string& message) {
            std::lock_guard lock(mutex);
            alert = message;
            told.notify_all();
        });
        const auto since = [](std::chrono::steady_clock::time_point start) {
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        };
        // The baseline comes after the store, controller and subscription exist, so the growth
        // covers the import, the renditions and the export.
        measure.baselineKb = baselineKb();
        const auto started = std::chrono::steady_clock::now();
        controller.importArchiveFile(archive);
        {
            // What the user waits for: the import's alert; renditions follow in the background.
            std::unique_lock lock(mutex);
            // Waits for the first message of any kind; its text is checked only after the export,
            // so a failed import is still timed and measured.
            told.wait(lock, [&] { return !alert.empty(); });
            measure.seconds = since(started);
        }
        // settledSeconds counts from the same start, so it includes the time to the alert.
        controller.waitIdle();
        measure.settledSeconds = since(started);
        {
            // The export as a download lands: written to a file, nothing else done with the bytes.
            const std::filesystem::path exported = dataDir / "exported-archive.json";
            std::ofstream out(exported, std::ios::binary);
            const auto exportStarted = std::chrono::steady_clock::now();
            // exportSeconds covers only this write and the flush, not the file's close or removal.
            controller.writeLibraryArchive(out);
            out.flush();
            measure.exportSeconds = since(exportStarted);
            out.close();
            std::filesystem::remove(exported);
        }
        // Read after the export, so peakKb is the highest point across the import, the background
        // renditions and the export together.
        measure.peakKb = readMemoryStatus().peakKb;
        std::lock_guard lock(mutex);
        // Only an alert beginning with this text is success; anything else goes to stderr with
        // status 1, which runSelf reports as failure.
        if (alert.rfind("Successfully imported ", 0) != 0) {
            std::cerr << "import failed: " << alert << "\n";
            return 1;
        }
        std::cout << formatMeasure(measure) << std::endl;
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "import failed: " << error.what() << "\n";
        return 1;
    }
}

std::optional<ExportMeasure> measureImport(const std::filesystem::path& archive, const std::filesystem::path& dataDir,
                                           std::string& error) {
    // The argument order, archive then data folder, is the order runImportChild expects.
    auto output = runSelf({IMPORT_CHILD_FLAG, archive.string(), dataDir.string()}, error);
    if (!output) return std::nullopt;
    auto measure = parseMeasure(*output);
    if (!measure) error = "unreadable child output: " + *output;
    return measure;
}

}  // namespace reelwright::bench
