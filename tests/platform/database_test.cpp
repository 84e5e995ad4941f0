#include "platform/database.h"

#include <gtest/gtest.h>

#include <fstream>

#include "fakes/temp_dir.h"

namespace reelwright::platform {
namespace {

using testing::TempDir;

std::string readAll(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(Database, AFileThatIsNotADatabaseIsNamedAndLeftAlone) {
    TempDir dir;
    auto file = dir / "Reelwright_DB";
    std::string junk = "This is a text file, not a database. " + std::string(2000, '#');
    std::ofstream(file, std::ios::binary) << junk;
    try {
        Database db(file);
        db.enableWal();
        db.exec("CREATE TABLE t (x)");
        FAIL() << "opened a file that is not a database";
    } catch (const DatabaseError& error) {
        std::string message = error.what();
        EXPECT_NE(message.find(file.string()), std::string::npos) << message;
        EXPECT_NE(message.find("not a SQLite database"), std::string::npos) << message;
    }
    EXPECT_EQ(readAll(file), junk);
}

TEST(Database, BoundValuesRoundTripExactly) {
    TempDir dir;
    Database db(dir / "db");
    db.exec("CREATE TABLE t (k TEXT PRIMARY KEY, b BLOB, n INTEGER)");
    std::string key = "'); DROP TABLE t; --";
    std::string bytes("\0\x01\xff binary", 10);
    db.prepare("INSERT INTO t VALUES (?1, ?2, ?3)").bind(1, key).bindBlob(2, bytes).bind(3, std::int64_t{1} << 40).run();
    Statement read = db.prepare("SELECT k, b, n FROM t");
    ASSERT_TRUE(read.step());
    EXPECT_EQ(read.text(0), key);
    EXPECT_EQ(read.blob(1), bytes);
    EXPECT_EQ(read.integer(2), std::int64_t{1} << 40);
    EXPECT_FALSE(read.step());
}

TEST(Database, ATransactionLeftWithoutCommitRollsBack) {
    TempDir dir;
    Database db(dir / "db");
    db.exec("CREATE TABLE t (x INTEGER)");
    try {
        Database::Transaction tx(db, true);
        db.prepare("INSERT INTO t VALUES (1)").run();
        throw std::runtime_error("interrupted");
    } catch (const std::runtime_error&) {
    }
    {
        Database::Transaction tx(db, true);
        db.prepare("INSERT INTO t VALUES (2)").run();
        tx.commit();
    }
    Statement read = db.prepare("SELECT group_concat(x) FROM t");
    ASSERT_TRUE(read.step());
    EXPECT_EQ(read.text(0), "2");
}

TEST(Database, KeepsTheUserVersion) {
    TempDir dir;
    {
        Database db(dir / "db");
        EXPECT_EQ(db.userVersion(), 0);
        db.setUserVersion(2);
    }
    Database again(dir / "db", Database::Mode::ReadWrite);
    EXPECT_EQ(again.userVersion(), 2);
    EXPECT_THROW(Database(dir / "absent", Database::Mode::ReadWrite), DatabaseError);
}

}  // namespace
}  // namespace reelwright::platform
