// One studio per data folder: a second studio on the same folder, reached by any path to it, ends
// with a message naming the folder before it reads or sweeps anything; the lock goes with its holder.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "fakes/temp_dir.h"
#include "platform/folder_lock.h"
#include "shell/studio_app.h"
// Last: Xlib's macros (BadRequest, None) would break the headers above.
#include "shell/desktop_session.h"

namespace reelwright::shell {
namespace {

using namespace std::chrono_literals;
using reelwright::testing::EnvGuard;
using reelwright::testing::TempDir;

class DataFolderLockTest : public ::testing::Test {
protected:
    DataFolderLockTest() : config("XDG_CONFIG_HOME", (dir.path() / "config").string()) {
        std::filesystem::create_directories(data);
        std::filesystem::create_directory_symlink(data, dir.path() / "link");
    }
    // `reelwright --serve` on folder until it ends or prints its address; its exit status (nothing
    // while it serves) and what it printed.
    std::pair<std::optional<int>, std::string> serve(const std::filesystem::path& folder, const std::string& name) {
        const std::string log = (dir.path() / (name + ".log")).string();
        pid_t pid = testing::spawnProcess({testing::installationUnderTest().binary, "--serve", "--port", "0",
                                           "--data-dir", folder.string()},
                                          {"XDG_CONFIG_HOME=" + (dir.path() / "config").string()}, log);
        EXPECT_GT(pid, 0);
        std::optional<int> status;
        for (int i = 0; i < 1200 && !status; ++i) {
            status = testing::waitExit(pid, 50ms);
            if (!status && testing::readText(log).find("?token=") != std::string::npos) break;
        }
        if (!status) testing::killAndReap(pid);
        return {status, testing::readText(log)};
    }

    TempDir dir;
    EnvGuard config;
    std::filesystem::path data = dir.path() / "data";
};

TEST_F(DataFolderLockTest, ASecondStudioOnTheFolderEndsWithAMessageNamingIt) {
    auto first = std::make_unique<StudioApp>(data);
    for (const auto& path : {data, dir.path() / "link", data / "." / ""}) {
        auto [status, output] = serve(path, "second");
        ASSERT_TRUE(status) << path << ": the second studio kept running\n" << output;
        EXPECT_EQ(*status, 1) << output;
        EXPECT_NE(output.find("Another Reelwright is already using the data folder " + path.string() +
                              ". Close it first, or give this one another folder with --data-dir."),
                  std::string::npos)
            << output;
        EXPECT_EQ(output.find("?token="), std::string::npos) << "the second studio served\n" << output;
        // In one process too: each studio opens the lock apart.
        EXPECT_THROW(StudioApp{path}, platform::FolderBusy) << path;
    }

    // The lock goes with its holder: the folder is free again.
    first.reset();
    EXPECT_NO_THROW(StudioApp{dir.path() / "link"});
    auto [status, output] = serve(data, "after");
    EXPECT_FALSE(status) << "a studio on the freed folder did not run\n" << output;
    EXPECT_NE(output.find("?token="), std::string::npos) << output;
}

}  // namespace
}  // namespace reelwright::shell
