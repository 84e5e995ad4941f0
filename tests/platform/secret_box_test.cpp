#include "platform/secret_box.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "fakes/temp_dir.h"

namespace reelwright::platform {
namespace {

using testing::EnvGuard;
using testing::TempDir;

const std::string KEY_A(32, 'a');
const std::string KEY_B(32, 'b');

TEST(SecretBox, ProtectsAndRevealsWithAVersionedPrefix) {
    SecretBox box(KEY_A);
    const std::string secrets[] = {"sk-live-1234567890abcdef", "x", "ключ with ünïcode", std::string("\0zero", 5)};
    for (const auto& plain : secrets) {
        std::string stored = box.protect(plain);
        EXPECT_TRUE(SecretBox::isProtected(stored));
        EXPECT_EQ(stored.rfind("rwsecret:v1:", 0), 0u);
        if (plain.size() > 4) EXPECT_EQ(stored.find(plain), std::string::npos);
        EXPECT_EQ(box.reveal(stored), plain);
    }
    // A fresh nonce every time: equal secrets do not look equal at rest.
    EXPECT_NE(box.protect("same"), box.protect("same"));
    EXPECT_EQ(box.protect(""), "");
}

TEST(SecretBox, PlainTextIsReadAsItIs) {
    SecretBox box(KEY_A);
    for (const std::string plain : {"", "AIzaSyPlainOldKey123", "rwsecret", "dv-basic"}) {
        EXPECT_FALSE(SecretBox::isProtected(plain));
        EXPECT_EQ(box.reveal(plain), plain);
    }
}

TEST(SecretBox, AValueThatCannotBeOpenedIsAnErrorNotAGuess) {
    SecretBox box(KEY_A);
    std::string stored = box.protect("sk-secret-value");
    std::string tampered = stored;
    tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == 'A' ? 'B' : 'A';
    const std::string unreadable[] = {
        tampered,
        "rwsecret:v1:not base64!",
        "rwsecret:v1:AAAA",
        "rwsecret:v9:AAAA",  // a later format
    };
    for (const auto& value : unreadable) {
        EXPECT_THROW(box.reveal(value), SecretError) << value;
    }
    EXPECT_THROW(SecretBox(KEY_B).reveal(stored), SecretError);
    EXPECT_THROW(SecretBox("short"), SecretError);
}

TEST(SecretBox, KeyFileIsPrivateAndReusedAcrossRuns) {
    TempDir dir;
    auto config = dir / "config/reelwright";
    std::string stored = SecretBox::fromKeyFile(config)->protect("sk-remember-me");
    struct stat info {};
    ASSERT_EQ(stat((config / "master.key").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600);
    // A later run reads the same key.
    EXPECT_EQ(SecretBox::fromKeyFile(config)->reveal(stored), "sk-remember-me");
}

TEST(SecretBox, ADamagedKeyFileIsNeverReplaced) {
    TempDir dir;
    std::ofstream(dir / "master.key") << "not a key\n";
    EXPECT_THROW(SecretBox::fromKeyFile(dir.path()), SecretError);
    std::ifstream in(dir / "master.key");
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "not a key\n");
}

TEST(SecretBox, WithoutASessionBusTheUserBoxFallsBackToTheKeyFile) {
    TempDir dir;
    EnvGuard bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    EnvGuard runtime("XDG_RUNTIME_DIR", dir.path().string());
    auto box = SecretBox::forUser(dir / "config");
    EXPECT_TRUE(std::filesystem::exists(dir / "config/master.key"));
    EXPECT_EQ(SecretBox::fromKeyFile(dir / "config")->reveal(box->protect("abc")), "abc");
}

TEST(SecretBox, ABusThatDoesNotAnswerAlsoFallsBackToTheKeyFile) {
    TempDir dir;
    EnvGuard bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus-here").string());
    auto box = SecretBox::forUser(dir / "config");
    EXPECT_EQ(SecretBox::fromKeyFile(dir / "config")->reveal(box->protect("abc")), "abc");
}

}  // namespace
}  // namespace reelwright::platform
