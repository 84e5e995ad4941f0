// An uploaded archive is kept whole in the data folder, or not at all: a disk that would fill up
// stops it, and a failed upload leaves no file behind.
#include "shell/import_upload.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "fakes/temp_dir.h"

namespace reelwright::shell {
namespace {

std::size_t filesIn(const std::filesystem::path& dir) {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
}

TEST(ImportUpload, KeepsTheWholeArchiveInAPrivateFile) {
    testing::TempDir dir;
    platform::Random random(7);
    const std::string bytes = "[{\"id\": 1, \"showTitle\": \"Kept\"}]";
    const auto file = receiveArchive(dir.path(), random, [&](std::ostream& out) {
        for (char c : bytes) out.put(c);
    });
    std::ifstream in(file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes);
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(ImportUpload, StopsBeforeTheDiskFillsAndLeavesNothing) {
    testing::TempDir dir;
    platform::Random random(7);
    const auto available = std::filesystem::space(dir.path()).available;
    ASSERT_GT(available, 8u * 1024 * 1024);
    // Leave free all but 1 MB of what the disk has; the sender offers 4 MB.
    const std::uintmax_t keepFree = available - 1024 * 1024;
    const std::string block(64 * 1024, 'x');
    std::size_t sent = 0;
    try {
        receiveArchive(
            dir.path(), random,
            [&](std::ostream& out) {
                for (int i = 0; i < 64 && out; ++i) {
                    out.write(block.data(), static_cast<std::streamsize>(block.size()));
                    if (out) sent += block.size();
                }
            },
            keepFree);
        FAIL() << "an upload larger than the room was kept";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), IMPORT_NO_ROOM_MESSAGE);
    }
    EXPECT_LE(sent, 1024u * 1024 + block.size());
    EXPECT_EQ(filesIn(dir.path()), 0u);

    // No room at all: refused before a file is made.
    EXPECT_THROW(receiveArchive(dir.path(), random, [](std::ostream&) {}, available * 2), std::runtime_error);
    EXPECT_EQ(filesIn(dir.path()), 0u);
}

TEST(ImportUpload, ASenderThatFailsLeavesNoFile) {
    testing::TempDir dir;
    platform::Random random(7);
    EXPECT_THROW(receiveArchive(dir.path(), random,
                                [](std::ostream& out) {
                                    out << "[{\"id\": 1";
                                    throw std::invalid_argument("cut short");
                                }),
                 std::invalid_argument);
    EXPECT_EQ(filesIn(dir.path()), 0u);
}

}  // namespace
}  // namespace reelwright::shell
