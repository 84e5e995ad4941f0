#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace reelwright::platform {

// A failed database step; the message names the file.
class DatabaseError : public std::runtime_error {
public:
    DatabaseError(const std::string& message, int code) : std::runtime_error(message), code_(code) {}
    int code() const { return code_; }  // the SQLite result code

private:
    int code_;
};

class Database;

// A prepared statement. Values reach SQL only through bound parameters (numbered from 1).
class Statement {
public:
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&&) = delete;
    Statement(const Statement&) = delete;
    ~Statement();

    Statement& bind(int index, std::string_view text);
    Statement& bindBlob(int index, std::string_view bytes);
    Statement& bind(int index, std::int64_t value);
    Statement& bindNull(int index);

    bool step();  // true while a row is ready
    void run();   // steps to the end
    void reset();

    bool isNull(int column) const;
    std::string text(int column) const;
    std::string blob(int column) const;
    std::int64_t integer(int column) const;

private:
    friend class Database;
    Statement(Database& database, sqlite3_stmt* statement);
    Database* database_;
    sqlite3_stmt* statement_;
};

// One connection to one SQLite file, for one thread at a time.
class Database {
public:
    enum class Mode { ReadWriteCreate, ReadWrite };
    // Opens the file and reads its header, so a file that is not a database fails here.
    Database(const std::filesystem::path& file, Mode mode = Mode::ReadWriteCreate);
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    // Only while no statement or transaction of it is alive.
    Database(Database&& other) noexcept;
    ~Database();

    // For constant SQL only.
    void exec(const char* sql);
    Statement prepare(const char* sql);
    int userVersion();
    void setUserVersion(int version);
    // WAL journal whose files stay when the connection closes.
    void enableWal();
    // Hands the blob at (table, column, rowid) to sink in pieces of at most chunkSize bytes, read
    // incrementally so a large medium is never held whole. table and column are constant SQL.
    void readBlob(const char* table, const char* column, std::int64_t rowid, std::size_t chunkSize,
                  const std::function<void(std::string_view piece)>& sink);

    const std::filesystem::path& file() const { return file_; }
    [[noreturn]] void fail(int code, std::string_view what) const;

    // Commits on commit(), rolls back when left any other way.
    class Transaction {
    public:
        Transaction(Database& database, bool write);
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;
        ~Transaction();
        void commit();

    private:
        Database& database_;
        bool open_ = true;
    };

private:
    std::filesystem::path file_;
    sqlite3* handle_ = nullptr;
};

}  // namespace reelwright::platform
