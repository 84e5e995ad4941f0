// A saved download is the whole file or nothing, whatever the order in which the transfer and the
// save dialog end, and every failure comes back as a message to show.
#include "shell/download_handoff.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "fakes/temp_dir.h"

namespace reelwright::shell {
namespace {

// Binary mode, so the bytes compare exactly.
std::string readAll(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each case writes half of `whole` into the temporary first; Received appends the rest before
// telling the handoff, so saving before Received would leave a partial file.
TEST(DownloadHandoff, TheFileAppearsWholeOnlyOnceTheTransferAndTheDialogHaveBothEnded) {
    const std::string whole = "[{\"id\": 1, \"showTitle\": \"Whole\"}]";
    enum class Step { Received, Failed, Chosen, ChosenIntoMissingFolder, Cancelled };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        bool saved;
        std::string error;  // a part of the message
    };
    // A save needs both Received and Chosen, in either order. A failure seen before the dialog
    // ends expects "The download failed", one after the choice expects the given reason, and a
    // cancel expects no message.
    const Case cases[] = {
        {"the dialog waited until the bytes had all come", {Step::Received, Step::Chosen}, true, ""},
        {"saved at once, the bytes came after", {Step::Chosen, Step::Received}, true, ""},
        {"the transfer broke off while the dialog was open", {Step::Failed, Step::Chosen}, false, "The download failed"},
        {"the transfer broke off after saving", {Step::Chosen, Step::Failed}, false, "connection reset"},
        {"cancelled while the bytes came", {Step::Cancelled, Step::Failed}, false, ""},
        {"cancelled after the bytes came", {Step::Received, Step::Cancelled}, false, ""},
        {"a folder that is gone", {Step::Received, Step::ChosenIntoMissingFolder}, false, "could not be saved as"},
    };
    for (const auto& c : cases) {
        testing::TempDir dir;
        const auto destination = dir.path() / "Pilot_data.json";
        const auto missing = dir.path() / "gone" / "Pilot_data.json";
        // The test expects this file's parent folder to be gone at the end, so each temporary sits
        // in a folder of its own.
        const auto temporary = makeDownloadTemporary(dir.path() / "cache", "Pilot_data.json");
        std::optional<DownloadHandoff::Outcome> outcome;
        int outcomes = 0;
        {
            DownloadHandoff handoff(temporary);
            std::ofstream(temporary, std::ios::binary) << whole.substr(0, whole.size() / 2);
            for (Step step : c.steps) {
                std::optional<DownloadHandoff::Outcome> now;
                switch (step) {
                case Step::Received:
                    std::ofstream(temporary, std::ios::binary | std::ios::app) << whole.substr(whole.size() / 2);
                    now = handoff.received();
                    break;
                case Step::Failed:
                    now = handoff.failed("connection reset");
                    break;
                case Step::Chosen:
                    // Each time the dialog ends, the destination must not exist yet.
                    EXPECT_FALSE(std::filesystem::exists(destination)) << c.name << ": nothing before both ended";
                    now = handoff.chosen(destination);
                    break;
                case Step::ChosenIntoMissingFolder:
                    now = handoff.chosen(missing);
                    break;
                case Step::Cancelled:
                    now = handoff.cancelled();
                    // abandoned() is checked only when the cancel came before any news of the
                    // transfer.
                    if (c.steps.front() == Step::Cancelled) {
                        EXPECT_TRUE(handoff.abandoned()) << c.name;
                    }
                    break;
                }
                // Exactly one step may return an outcome, counted here.
                if (now) {
                    outcome = now;
                    ++outcomes;
                }
            }
            // Further news changes nothing once told.
            EXPECT_FALSE(handoff.received());
            EXPECT_FALSE(handoff.cancelled());
        }
        ASSERT_TRUE(outcome) << c.name;
        EXPECT_EQ(outcomes, 1) << c.name;
        // saved holds a value only when the file was placed.
        EXPECT_EQ(outcome->saved.has_value(), c.saved) << c.name;
        if (c.saved) {
            EXPECT_EQ(readAll(destination), whole) << c.name;
            EXPECT_TRUE(outcome->error.empty()) << c.name;
        } else {
            EXPECT_FALSE(std::filesystem::exists(destination)) << c.name;
            // Saving into a missing folder must not create it.
            EXPECT_FALSE(std::filesystem::exists(missing)) << c.name;
            if (c.error.empty()) {
                EXPECT_TRUE(outcome->error.empty()) << c.name << ": " << outcome->error;
            } else {
                EXPECT_NE(outcome->error.find(c.error), std::string::npos) << c.name << ": " << outcome->error;
            }
        }
        // The temporary file and its private folder are gone either way.
        EXPECT_FALSE(std::filesystem::exists(temporary.parent_path())) << c.name;
    }
}

// placeFileWhole onto an existing file, with the source on another filesystem when /dev/shm is
// one.
TEST(DownloadHandoff, AFileReplacedAcrossDisksIsWholeOrUntouched) {
    testing::TempDir dir;
    // /dev/shm is a disk of its own on most systems: the copy-then-rename path.
    std::error_code error;
    const auto shm = std::filesystem::path("/dev/shm") / dir.path().filename();
    if (!std::filesystem::create_directory(shm, error)) GTEST_SKIP() << "no /dev/shm here";
    // Comparing st_dev shows whether the two folders share a device; a rename cannot cross
    // devices, so there the source is copied.
    struct stat a {}, b {};
    ::stat(dir.path().c_str(), &a);
    ::stat(shm.c_str(), &b);
    const auto from = shm / "export.json";
    std::ofstream(from, std::ios::binary) << "new and whole";
    const auto to = dir.path() / "export.json";
    std::ofstream(to, std::ios::binary) << "older";
    placeFileWhole(from, to);
    EXPECT_EQ(readAll(to), "new and whole");
    // On one device the rename removes the source; across devices the copy leaves it in place.
    EXPECT_EQ(a.st_dev != b.st_dev, std::filesystem::exists(from)) << "a rename moves, a copy leaves the source";
    // Only export.json remains, so no temporary copy was left beside it.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        EXPECT_EQ(entry.path().filename(), "export.json") << "a temporary copy was left: " << entry.path();
    }
    // A missing source throws and creates nothing at the target.
    EXPECT_THROW(placeFileWhole(shm / "missing.json", dir.path() / "other.json"), std::runtime_error);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "other.json"));
    // The /dev/shm folder sits outside TempDir, so it is removed here.
    std::filesystem::remove_all(shm, error);
}

}  // namespace
}  // namespace reelwright::shell
