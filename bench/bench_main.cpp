// reelwright_bench: timings and memory of the library, the exports and reply parsing, reported
// as ratios so that results compare across machines. Run through bench/run.
#include <sodium.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <optional>
#include <string>

#include <benchmark/benchmark.h>

#include "bench_data.h"
#include "export_memory.h"
#include "import_memory.h"
#include "library_scale.h"
#include "generation/model_json.h"
#include "ratios.h"
#include "runtime/fingerprint.h"
#include "studio/library_store.h"

using namespace reelwright;
using namespace reelwright::bench;

namespace {

// Printed for --help and after any unknown argument.
constexpr const char* USAGE =
    "usage: reelwright_bench [--quick] [--no-export] [--benchmark_* flags]\n"
    "  --quick      a small library and reply, to check the program runs\n"
    "  --real-archive FILE N   write a library archive of N shows of real stills and stop\n"
    "  --no-export  skip the export and import memory measurements (they run child processes)\n";

template <typename Body>
void registerTimed(const std::string& name, Body body) {
    // Every benchmark reports milliseconds of wall-clock time, so time spent waiting on disk or in
    // other threads is counted.
    benchmark::RegisterBenchmark(name.c_str(), body)->Unit(benchmark::kMillisecond)->UseRealTime();
}

// Edits of one show, as the controller stores them: the show record with media by reference.
void registerEdits(const std::string& suffix, const studio::LibraryStore& store, int shows, const BenchSizes& sizes) {
    // The middle show is edited, so the small and large suites each touch a show halfway through
    // their library.
    const std::string key = showKey(shows / 2);
    // The store is captured by reference and must outlive the benchmark run; the key is copied
    // into the lambda.
    registerTimed("edit_text_" + suffix, [&store, key](benchmark::State& state) {
        // Loaded once, outside the timed loop. The key is one that makeShow gave a saved show,
        // since shows / 2 is below shows.
        Json show = *store.loadShow(key);
        long counter = 0;
        for (auto _ : state) {
            // Each pass writes a new description, so every save stores changed text.
            show["scenes"][1]["description"] = "Rewritten by the director, take " + std::to_string(++counter) + ".";
            store.saveShow(show);
        }
    });
    // A re-rendered still arrives inline and the one it replaces leaves the store.
    ByteSource source(99);
    // Two random stills from a fixed seed, held through a shared pointer so that copies of the
    // lambda share one pair instead of copying the media.
    auto stills = std::make_shared<std::pair<std::string, std::string>>(pngDataUrl(source, sizes.mediaBytes),
                                                                        pngDataUrl(source, sizes.mediaBytes));
    registerTimed("edit_reshoot_" + suffix, [&store, key, stills](benchmark::State& state) {
        Json show = *store.loadShow(key);
        bool first = true;
        for (auto _ : state) {
            // Alternating between the two stills means each save replaces scene 2's image with one
            // that differs from the stored one.
            show["scenes"][2]["imageUrl"] = first ? stills->first : stills->second;
            first = !first;
            store.saveShow(show);
        }
    });
    registerTimed("edit_relist_" + suffix, [&store, key](benchmark::State& state) {
        Json show = *store.loadShow(key);
        long counter = 0;
        for (auto _ : state) {
            show["scenes"][1]["description"] = "Rewritten by the director, take " + std::to_string(++counter) + ".";
            store.saveShow(show);
            // The listing result is kept from being optimised away, so its cost counts in every
            // pass.
            benchmark::DoNotOptimize(store.listSummaries());
        }
    });
}

// One body in three shapes a reply can take: bare, wrapped in a json code fence, and followed by
// prose. dataUrl is a separate large medium used by the hashing pair.
struct Replies {
    std::string body;
    std::optional<std::string> fenced;
    std::optional<std::string> trailingProse;
    std::string dataUrl;
};

void registerReplies(const Replies& replies) {
    // The lambdas hold replies by reference, so it must live until RunSpecifiedBenchmarks returns.
    registerTimed("reply_plain_parse", [&replies](benchmark::State& state) {
        for (auto _ : state) benchmark::DoNotOptimize(Json::parse(replies.body));
    });
    registerTimed("reply_fenced", [&replies](benchmark::State& state) {
        for (auto _ : state) benchmark::DoNotOptimize(generation::parseModelJson(replies.fenced));
    });
    // The whole text fails to parse only at its end, so the braced part is read a second time.
    registerTimed("reply_trailing_prose", [&replies](benchmark::State& state) {
        for (auto _ : state) benchmark::DoNotOptimize(generation::parseModelJson(replies.trailingProse));
    });
    registerTimed("fingerprint_data_url", [&replies](benchmark::State& state) {
        for (auto _ : state) benchmark::DoNotOptimize(runtime::fingerprint(replies.dataUrl));
    });
    // A plain SHA-256 over the same bytes is the baseline for the fingerprint ratio.
    registerTimed("sha256_data_url", [&replies](benchmark::State& state) {
        unsigned char digest[crypto_hash_sha256_BYTES];
        for (auto _ : state) {
            crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(replies.dataUrl.data()),
                               replies.dataUrl.size());
            benchmark::DoNotOptimize(digest);
        }
    });
}

void printTimeRatio(const CollectingReporter& results, const std::string& label, const std::string& a,
                    const std::string& b) {
    auto ta = results.seconds(a), tb = results.seconds(b);
    // Prints nothing when either benchmark has no result, for example when a --benchmark_filter
    // left it out.
    if (!ta || !tb) return;
    std::cout << "  " << label << ": " << ratioText(*ta, *tb) << "   (" << secondsText(*ta) << " vs "
              << secondsText(*tb) << ")\n";
}

std::optional<ExportMeasure> printMemoryRatio(const std::string& label, ExportForm form,
                                              const std::filesystem::path& dataDir) {
    std::string error;
    auto measure = measureExport(form, dataDir, error);
    // A failed child measurement prints its reason and yields nullopt instead of stopping the run.
    if (!measure) {
        std::cout << "  " << label << ": not measured (" << error << ")\n";
        return std::nullopt;
    }
    // growthKb is in kilobytes, so it is scaled by 1024 to compare with the archive's byte count.
    // The measure is returned so the caller can compare the digests of the two export forms.
    double peak = static_cast<double>(measure->growthKb()) * 1024;
    double archive = static_cast<double>(measure->archiveBytes);
    std::cout << "  " << label << ": " << ratioText(peak, archive) << "   (" << bytesText(peak) << " vs "
              << bytesText(archive) << ")\n";
    return measure;
}

// Imports of a library archive of `largeShows` and of one ten times smaller, each into an empty
// library in a fresh child; both or none.
struct ImportPair {
    ExportMeasure large, small;
    int largeShows = 0, smallShows = 0;
};
std::optional<ImportPair> measureImports(const std::filesystem::path& folder, int largeShows, const BenchSizes& sizes,
                                         std::string& error) {
    ImportPair pair;
    pair.largeShows = largeShows;
    // The small archive is a tenth of the large one, with at least one show: 200 gives 20, and 5
    // gives 1.
    pair.smallShows = std::max(1, largeShows / 10);
    // Keeping the targets and counts in arrays lets one loop fill both measures in turn.
    ExportMeasure* measures[2] = {&pair.large, &pair.small};
    const int counts[2] = {pair.largeShows, pair.smallShows};
    for (int i = 0; i < 2; ++i) {
        const std::string name = std::to_string(counts[i]);
        auto archive = folder / ("import-" + name + ".json");
        // Seeds 30 and 31 give the two archives different media that are the same on every run.
        writeArchiveFile(archive, counts[i], sizes, 30 + static_cast<std::uint64_t>(i));
        auto measure = measureImport(archive, folder / ("imported-" + name), error);
        // The imported library is deleted right after measuring, whether or not the import
        // succeeded, so the next import starts empty. The archive file stays until the temporary
        // folder goes.
        std::filesystem::remove_all(folder / ("imported-" + name));
        // The first failure returns at once with error set, so the pair is complete or absent.
        if (!measure) return std::nullopt;
        *measures[i] = *measure;
    }
    return pair;
}

double growthBytes(const ExportMeasure& measure) { return static_cast<double>(measure.growthKb()) * 1024; }

// The streamed import of a library archive ten times larger should need about the same memory.
void printImportRatio(const std::filesystem::path& folder, int largeShows, const BenchSizes& sizes) {
    std::string error;
    auto pair = measureImports(folder, largeShows, sizes, error);
    const std::string label = "streamed import peak memory, " + std::to_string(largeShows) + "-show vs " +
                              std::to_string(std::max(1, largeShows / 10)) + "-show archive";
    if (!pair) {
        std::cout << "  " << label << ": not measured (" << error << ")\n";
        return;
    }
    std::cout << "  " << label << ": " << ratioText(growthBytes(pair->large), growthBytes(pair->small)) << "   ("
              << bytesText(growthBytes(pair->large)) << " vs " << bytesText(growthBytes(pair->small))
              << "; archives of " << bytesText(static_cast<double>(pair->large.archiveBytes)) << " and "
              << bytesText(static_cast<double>(pair->small.archiveBytes)) << ")\n";
}

void printGoal(const std::string& label, const std::string& measured, const std::string& target) {
    std::cout << "  " << label << ": " << measured << "   [target " << target << "]\n";
}

// Goal 7: a library archive of many shows imports in memory that does not grow with it, in time
// that grows as its bytes do.
void printImportGoal(const std::filesystem::path& folder, const BenchSizes& sizes) {
    // The import uses the scale library count with its smaller media, matching the sizes the other
    // goals use.
    BenchSizes scaled = sizes;
    scaled.mediaBytes = sizes.scaleMediaBytes;
    const std::string target = "memory <= 1.5 : 1; time per MB <= 1.5 : 1";
    std::string error;
    auto pair = measureImports(folder, sizes.scaleLibrary, scaled, error);
    const std::string label = "7. import of a library archive, " + std::to_string(sizes.scaleLibrary) + " shows vs " +
                              std::to_string(std::max(1, sizes.scaleLibrary / 10));
    if (!pair) {
        printGoal(label, "not measured (" + error + ")", target);
        return;
    }
    // Time is compared per megabyte (10^6 bytes) of archive. A large archive ten times bigger that
    // takes ten times longer gives 1 : 1.
    const double largeMb = static_cast<double>(pair->large.archiveBytes) / 1e6;
    const double smallMb = static_cast<double>(pair->small.archiveBytes) / 1e6;
    printGoal(label,
              "peak memory " + ratioText(growthBytes(pair->large), growthBytes(pair->small)) + " (" +
                  bytesText(growthBytes(pair->large)) + " vs " + bytesText(growthBytes(pair->small)) + "), time per MB " +
                  ratioText(pair->large.seconds / largeMb, pair->small.seconds / smallMb) + " (" +
                  secondsText(pair->large.seconds) + " for " + bytesText(static_cast<double>(pair->large.archiveBytes)) +
                  " vs " + secondsText(pair->small.seconds) + " for " +
                  bytesText(static_cast<double>(pair->small.archiveBytes)) + ")",
              target);
}

// Goal 8: a library of real stills comes back from its archive about as fast as it went out.
void printImportExportGoal(const std::filesystem::path& folder, const BenchSizes& sizes) {
    BenchSizes real = sizes;
    // Same sizes, but every still is a real decodable image rather than random bytes.
    real.realStills = true;
    const std::string label = "8. import vs export of the same library, " + std::to_string(sizes.realLibrary) +
                              " shows of 1024 x 768 PNG stills, time";
    const std::string target = "<= 3 : 1";
    auto archive = folder / "import-real.json";
    // Seed 40 is also the seed the archive-writing command line uses.
    writeArchiveFile(archive, sizes.realLibrary, real, 40);
    std::string error;
    auto measure = measureImport(archive, folder / "imported-real", error);
    std::filesystem::remove_all(folder / "imported-real");
    if (!measure) {
        printGoal(label, "not measured (" + error + ")", target);
        return;
    }
    // measureImport also reports the export time for the same archive, so this ratio needs no
    // second measurement.
    printGoal(label,
              ratioText(measure->seconds, measure->exportSeconds) + " (" + secondsText(measure->seconds) + " vs " +
                  secondsText(measure->exportSeconds) + " for " + bytesText(static_cast<double>(measure->archiveBytes)) +
                  "; every rendition made after " + secondsText(measure->settledSeconds) + "; peak memory " +
                  bytesText(growthBytes(*measure)) + ")",
              target);
}

// One row per goal of a library that costs what one show costs, each with its target.
void printGoals(const CollectingReporter& results, const BenchSizes& sizes, const studio::LibraryStore& many,
                const std::filesystem::path& folder) {
    const std::string count = std::to_string(sizes.scaleLibrary);
    // REELWRIGHT_BIN is a macro naming the studio binary that the edit and start measurements run.
    const std::filesystem::path binary = REELWRIGHT_BIN;
    std::cout << "\nGoals (" << count << " shows beside 1; media " << bytesText(static_cast<double>(sizes.scaleMediaBytes))
              << " each)\n";
    std::string error;
    // Through the studio's API, its controller and the event stream, as the page edits.
    auto editMany = measureHttpEdits(binary, folder / "many", showKey(sizes.scaleLibrary / 2), 21, error);
    auto editOne = editMany ? measureHttpEdits(binary, folder / "one", showKey(0), 21, error) : std::nullopt;
    if (editMany && editOne) {
        printGoal("1. edit through the studio API until its event reaches the page, " + count + " shows vs 1",
                  ratioText(editMany->medianSeconds, editOne->medianSeconds) + " (" + secondsText(editMany->medianSeconds) +
                      " vs " + secondsText(editOne->medianSeconds) + ", median of 21)",
                  "<= 1.5 : 1");
        printGoal("2. event stream bytes for one edit at " + count + " shows", bytesText(static_cast<double>(editMany->bytes)),
                  "<= 32 KB");
    } else {
        printGoal("1. edit through the studio API", "not measured (" + error + ")", "<= 1.5 : 1");
    }
    // These in-process timings come from the registerEditPublish benchmarks and are printed only
    // when both of them ran.
    if (auto a = results.seconds("edit_publish_many"), b = results.seconds("edit_publish_one"); a && b) {
        std::cout << "     (the store and listing alone: " << ratioText(*a, *b) << ", " << secondsText(*a) << " vs "
                  << secondsText(*b) << ")\n";
    }
    // Start time over the many-show library is compared with an empty folder, 5 runs each, using
    // the same first-failure rule for error.
    auto full = measureStart(binary, folder / "many", static_cast<std::size_t>(sizes.scaleLibrary), 5, error);
    auto empty = full ? measureStart(binary, folder / "empty", 0, 5, error) : std::nullopt;
    if (full && empty) {
        printGoal("3. start to the first snapshot holding the library, " + count + " shows vs empty",
                  ratioText(full->medianSeconds, empty->medianSeconds) + " (" + secondsText(full->medianSeconds) + " vs " +
                      secondsText(empty->medianSeconds) + ")",
                  "<= 1.5 : 1");
        std::uintmax_t disk = 0;
        // Counts only regular files directly in the folder, not those in subfolders.
        for (const auto& entry : std::filesystem::directory_iterator(folder / "many")) {
            if (entry.is_regular_file()) disk += entry.file_size();
        }
        // peakKb is in kilobytes and is scaled by 1024 before formatting as bytes.
        std::cout << "     (a library of " << count << " shows: " << bytesText(static_cast<double>(disk))
                  << " on disk; the studio's peak memory " << bytesText(static_cast<double>(full->peakKb) * 1024) << " vs "
                  << bytesText(static_cast<double>(empty->peakKb) * 1024) << " empty)\n";
    } else {
        printGoal("3. start to the first snapshot", "not measured (" + error + ")", "<= 1.5 : 1");
    }
    if (auto rendition = measureRendition()) {
        printGoal("4. rendition of a 1024 x 768 PNG still vs the still",
                  ratioText(static_cast<double>(rendition->renditionBytes), static_cast<double>(rendition->stillBytes)) + " (" +
                      bytesText(static_cast<double>(rendition->renditionBytes)) + ", " + std::to_string(rendition->width) +
                      " px wide, vs " + bytesText(static_cast<double>(rendition->stillBytes)) + ")",
                  "about 320 px wide, tens of KB");
    } else {
        printGoal("4. rendition of a still", "not measured (the image library failed)", "about 320 px wide, tens of KB");
    }
    std::cout << "  5. Archives grid in Chromium: bench/archives_scroll.mjs (run by bench/run)\n";
    // Export speed is measured in process on the many-show store and has no failure branch here.
    ExportSpeed speed = measureExportSpeed(many);
    printGoal("6. whole-library export vs a raw read of its media, time",
              ratioText(speed.exportSeconds, speed.rawSeconds) + " (" + secondsText(speed.exportSeconds) + " vs " +
                  secondsText(speed.rawSeconds) + " for " + bytesText(speed.mediaBytes) + ")",
              "<= 3 : 1 (speed >= 1/3 of the raw read)");
    printImportGoal(folder, sizes);
    printImportExportGoal(folder, sizes);
}

int runBenchmarks(int argc, char** argv) {
    // Child roles are chosen by the first argument, with exactly two more, before --help or any
    // benchmark flag is read. A child run therefore never builds libraries.
    if (argc == 4 && std::strcmp(argv[1], EXPORT_CHILD_FLAG) == 0) return runExportChild(argv[2], argv[3]);
    if (argc == 4 && std::strcmp(argv[1], IMPORT_CHILD_FLAG) == 0) return runImportChild(argv[2], argv[3]);
    if (argc == 4 && std::strcmp(argv[1], REAL_ARCHIVE_FLAG) == 0) {
        // For a profiler: the goal-8 archive alone, to import with --import-child.
        BenchSizes real;
        real.realStills = true;
        // atoi gives 0 for a count that is not a number.
        writeArchiveFile(argv[2], std::atoi(argv[3]), real, 40);
        return 0;
    }
    // --help is checked before benchmark::Initialize, so it prints this program's usage and stops.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::cout << USAGE;
            return 0;
        }
    }

    // Initialize removes the --benchmark_ flags it recognises from argv and lowers argc, so the
    // loop below sees only this program's own flags.
    benchmark::Initialize(&argc, argv);
    BenchSizes sizes;
    bool exportMemory = true;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // --quick shrinks every size except smallLibrary and stillsPerShow.
        if (arg == "--quick") {
            sizes.largeLibrary = 40;
            sizes.mediaBytes = 20 * 1024;
            sizes.replyBytes = 128 * 1024;
            sizes.scaleLibrary = 100;
            sizes.scaleMediaBytes = 16 * 1024;
            sizes.realLibrary = 20;
        } else if (arg == "--no-export") {
            exportMemory = false;
        } else {
            std::cerr << "unknown argument: " << arg << "\n" << USAGE;
            return 2;
        }
    }
    // libsodium must be initialised before the SHA-256 benchmark uses it; a negative result means
    // failure.
    if (sodium_init() < 0) {
        std::cerr << "libsodium did not start\n";
        return 1;
    }

    // Every library lives under this folder, which is removed when runBenchmarks returns or an
    // exception leaves it.
    TempFolder folder("reelwright-bench-");
    const std::string large = std::to_string(sizes.largeLibrary), small = std::to_string(sizes.smallLibrary);
    const std::string media = bytesText(static_cast<double>(sizes.mediaBytes));
    std::cout << "Making libraries of " << large << " and " << small << " shows (a photo and " << sizes.stillsPerShow
              << " stills of " << media << " each) in " << folder.path().string() << std::endl;
    // Each library gets its own seed, 1 to 4, so their random media differ.
    auto largeStore = openLibrary(folder.path() / "large");
    fillLibrary(*largeStore, sizes.largeLibrary, sizes, 1);
    auto smallStore = openLibrary(folder.path() / "small");
    fillLibrary(*smallStore, sizes.smallLibrary, sizes, 2);

    BenchSizes scaleSizes = sizes;
    scaleSizes.mediaBytes = sizes.scaleMediaBytes;
    const std::string many = std::to_string(sizes.scaleLibrary);
    std::cout << "Making libraries of " << many << " shows and 1 show (" << bytesText(static_cast<double>(scaleSizes.mediaBytes))
              << " per medium) for the goals" << std::endl;
    auto manyStore = openLibrary(folder.path() / "many");
    fillLibrary(*manyStore, sizes.scaleLibrary, scaleSizes, 3);
    auto oneStore = openLibrary(folder.path() / "one");
    fillLibrary(*oneStore, 1, scaleSizes, 4);
    // An empty library folder is the baseline for the start goal.
    std::filesystem::create_directories(folder.path() / "empty");

    Replies replies;
    replies.body = replyBody(sizes.replyBytes);
    replies.fenced = "```json\n" + replies.body + "\n```";
    replies.trailingProse = replies.body + "\n\nHope this bible works for your pilot!";
    ByteSource source(5);
    // Three quarters of replyBytes in raw bytes becomes about replyBytes after base64's 4/3
    // growth: 1 MiB gives 786432 bytes and a 1048576-character payload, plus the prefix.
    replies.dataUrl = pngDataUrl(source, sizes.replyBytes * 3 / 4);

    // The lambdas capture a reference to the store, which largeStore keeps owning for the rest of
    // the run.
    const studio::LibraryStore& largeRef = *largeStore;
    registerTimed("library_summaries", [&largeRef](benchmark::State& state) {
        for (auto _ : state) benchmark::DoNotOptimize(largeRef.listSummaries());
    });
    registerTimed("library_full_load", [&largeRef](benchmark::State& state) {
        for (auto _ : state) benchmark::DoNotOptimize(largeRef.loadLibrary(studio::MediaForm::Expanded));
    });
    registerEdits("small", *smallStore, sizes.smallLibrary, sizes);
    registerEdits("large", *largeStore, sizes.largeLibrary, sizes);
    registerReplies(replies);
    registerEditPublish("many", *manyStore, sizes.scaleLibrary);
    registerEditPublish("one", *oneStore, 1);

    CollectingReporter results;
    // All registered benchmarks run here, and each result is collected by name for the ratios
    // printed below.
    benchmark::RunSpecifiedBenchmarks(&results);

    const std::string reply = bytesText(static_cast<double>(replies.body.size()));
    std::cout << "\nRatios\n";
    printTimeRatio(results, "library listing, summaries vs full load (" + large + " shows)", "library_summaries",
                   "library_full_load");
    printTimeRatio(results, "edit of one show, library of " + large + " vs " + small + " shows", "edit_text_large",
                   "edit_text_small");
    printTimeRatio(results, "reshoot of one still, library of " + large + " vs " + small + " shows",
                   "edit_reshoot_large", "edit_reshoot_small");
    printTimeRatio(results, "edit then summary relist, library of " + large + " vs " + small + " shows",
                   "edit_relist_large", "edit_relist_small");
    if (exportMemory) {
        // These run child processes and are skipped with --no-export. Both export forms read the
        // same large library, so their archives are expected to match.
        auto streamed = printMemoryRatio("streamed library export (" + large + " shows), peak memory vs archive size",
                                         ExportForm::Streamed, folder.path() / "large");
        auto whole = printMemoryRatio("library archive built whole in memory, peak memory vs archive size",
                                      ExportForm::Whole, folder.path() / "large");
        if (streamed && whole && streamed->archiveSha256 != whole->archiveSha256) {
            std::cout << "  (the two export forms wrote different archives; the memory comparison is not like for like)\n";
        }
        printImportRatio(folder.path(), sizes.largeLibrary, sizes);
    }
    printTimeRatio(results, "parseModelJson on a " + reply + " fenced reply vs plain parse of its body",
                   "reply_fenced", "reply_plain_parse");
    printTimeRatio(results, "parseModelJson on a " + reply + " reply with prose after it vs plain parse",
                   "reply_trailing_prose", "reply_plain_parse");
    printTimeRatio(results, "fingerprint vs SHA-256 of a " + bytesText(static_cast<double>(replies.dataUrl.size())) +
                                " data URL",
                   "fingerprint_data_url", "sha256_data_url");
    // The goals start further child runs over the many, one and empty folders once the in-process
    // timings are in.
    printGoals(results, sizes, *manyStore, folder.path());
    benchmark::Shutdown();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Caught here so the temporary libraries are removed on the way out.
    try {
        return runBenchmarks(argc, argv);
    } catch (const std::exception& error) {
        // Any exception that escapes is reported and turned into exit status 1, the same status
        // used when libsodium fails to start.
        std::cerr << "reelwright_bench: " << error.what() << "\n";
        return 1;
    }
}
