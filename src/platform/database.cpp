#include "platform/database.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

namespace reelwright::platform {

namespace {

constexpr int BUSY_TIMEOUT_MS = 10'000;

}  // namespace

Database::Database(const std::filesystem::path& file, Mode mode) : file_(file) {
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
    if (mode == Mode::ReadWriteCreate) {
        flags |= SQLITE_OPEN_CREATE;
        // SQLite would create the file world-readable; its journal files copy the file's mode.
        int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) ::close(fd);
    }
    int code = sqlite3_open_v2(file.c_str(), &handle_, flags, nullptr);
    if (code != SQLITE_OK) {
        // SQLite may hand back a handle even when opening fails; its message is then more specific
        // than the text for the bare code, and the handle must still be closed.
        std::string message = handle_ != nullptr ? sqlite3_errmsg(handle_) : sqlite3_errstr(code);
        sqlite3_close_v2(handle_);
        handle_ = nullptr;
        throw DatabaseError("Could not open the database file \"" + file.string() + "\": " + message, code);
    }
    sqlite3_extended_result_codes(handle_, 0);
    // A lock held by another connection is waited for up to ten seconds before a statement fails
    // as busy.
    sqlite3_busy_timeout(handle_, BUSY_TIMEOUT_MS);
    try {
        // SQLite reads nothing until the first statement; read the header now.
        userVersion();
        // Freed pages are zeroed, so a replaced plain-text secret leaves no copy behind.
        exec("PRAGMA secure_delete = ON");
        // Sorts and indexes built for a query stay in memory, so a read never needs new disk space.
        exec("PRAGMA temp_store = MEMORY");
    } catch (...) {
        // The destructor does not run for a constructor that throws, so the connection is closed
        // here.
        sqlite3_close_v2(handle_);
        handle_ = nullptr;
        throw;
    }
}

Database::Database(Database&& other) noexcept : file_(std::move(other.file_)), handle_(other.handle_) {
    // Nulling the source's handle keeps its destructor from closing the connection now owned here.
    other.handle_ = nullptr;
}

Database::~Database() {
    if (handle_ != nullptr) sqlite3_close_v2(handle_);
}

void Database::fail(int code, std::string_view what) const {
    std::string detail = handle_ != nullptr ? sqlite3_errmsg(handle_) : sqlite3_errstr(code);
    // Masking keeps the primary code: an extended 522 gives 522 & 0xFF = 10, SQLITE_IOERR.
    int primary = code & 0xFF;
    if (primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT) {
        throw DatabaseError("The database file \"" + file_.string() +
                                "\" is not a SQLite database or is damaged; it was left as it is (" + detail + ").",
                            code);
    }
    throw DatabaseError("Database error in \"" + file_.string() + "\" while " + std::string(what) + ": " + detail,
                        code);
}

void Database::exec(const char* sql) {
    char* error = nullptr;
    int code = sqlite3_exec(handle_, sql, nullptr, nullptr, &error);
    // The text is freed at once because the message comes from sqlite3_errmsg inside fail, which
    // throws.
    sqlite3_free(error);
    if (code != SQLITE_OK) fail(code, "running a statement");
}

Statement Database::prepare(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    int code = sqlite3_prepare_v2(handle_, sql, -1, &statement, nullptr);
    if (code != SQLITE_OK) fail(code, "preparing a statement");
    return Statement(*this, statement);
}

void Database::readBlob(const char* table, const char* column, std::int64_t rowid, std::size_t chunkSize,
                        const std::function<void(std::string_view piece)>& sink) {
    sqlite3_blob* blob = nullptr;
    int code = sqlite3_blob_open(handle_, "main", table, column, rowid, 0, &blob);
    if (code != SQLITE_OK) {
        sqlite3_blob_close(blob);
        fail(code, "opening a stored blob");
    }
    // From here the blob is closed on every way out, including a sink that throws.
    std::unique_ptr<sqlite3_blob, int (*)(sqlite3_blob*)> open(blob, sqlite3_blob_close);
    const int size = sqlite3_blob_bytes(blob);
    // The buffer is reused for each piece, so a piece's view is valid only inside the sink call. A
    // 10,000-byte blob with chunkSize 4096 reaches the sink as 4096, 4096 and 1808 bytes; an empty
    // blob never reaches it.
    std::string piece(std::min<std::size_t>(chunkSize, static_cast<std::size_t>(size)), '\0');
    for (int offset = 0; offset < size;) {
        int length = std::min<int>(static_cast<int>(piece.size()), size - offset);
        code = sqlite3_blob_read(blob, piece.data(), length, offset);
        if (code != SQLITE_OK) fail(code, "reading a stored blob");
        sink(std::string_view(piece.data(), static_cast<std::size_t>(length)));
        offset += length;
    }
}

int Database::userVersion() {
    Statement statement = prepare("PRAGMA user_version");
    statement.step();
    return static_cast<int>(statement.integer(0));
}

void Database::setUserVersion(int version) {
    // PRAGMA takes no parameters; the text is made from an integer, never from input.
    std::string sql = "PRAGMA user_version = " + std::to_string(version);
    exec(sql.c_str());
}

void Database::enableWal() {
    Statement statement = prepare("PRAGMA journal_mode = WAL");
    statement.step();
    // The -wal and -shm files outlive the last connection: made again at every start, they would
    // need new space, and a full disk would then keep the user from reading their own library.
    int persist = 1;
    sqlite3_file_control(handle_, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
}

Database::Transaction::Transaction(Database& database, bool write) : database_(database) {
    // BEGIN IMMEDIATE takes the write lock at once, so any busy wait happens here rather than when
    // a read transaction later tries to write.
    database_.exec(write ? "BEGIN IMMEDIATE" : "BEGIN");
}

Database::Transaction::~Transaction() {
    // Errors are ignored because a destructor must not throw.
    if (open_) sqlite3_exec(database_.handle_, "ROLLBACK", nullptr, nullptr, nullptr);
}

void Database::Transaction::commit() {
    database_.exec("COMMIT");
    // Cleared only after COMMIT succeeds; when it throws, the destructor still rolls back.
    open_ = false;
}

Statement::Statement(Database& database, sqlite3_stmt* statement) : database_(&database), statement_(statement) {}

Statement::Statement(Statement&& other) noexcept : database_(other.database_), statement_(other.statement_) {
    other.statement_ = nullptr;
}

Statement::~Statement() {
    if (statement_ != nullptr) sqlite3_finalize(statement_);
}

Statement& Statement::bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view may end as soon as bind returns;
    // returning the statement lets binds chain.
    int code = sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    if (code != SQLITE_OK) database_->fail(code, "binding a value");
    return *this;
}

Statement& Statement::bindBlob(int index, std::string_view bytes) {
    int code = sqlite3_bind_blob64(statement_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
    if (code != SQLITE_OK) database_->fail(code, "binding a value");
    return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
    int code = sqlite3_bind_int64(statement_, index, value);
    if (code != SQLITE_OK) database_->fail(code, "binding a value");
    return *this;
}

Statement& Statement::bindNull(int index) {
    int code = sqlite3_bind_null(statement_, index);
    if (code != SQLITE_OK) database_->fail(code, "binding a value");
    return *this;
}

bool Statement::step() {
    int code = sqlite3_step(statement_);
    if (code == SQLITE_ROW) return true;
    if (code == SQLITE_DONE) return false;
    // fail never returns, so no value is needed after it.
    database_->fail(code, "reading or writing");
}

void Statement::run() {
    while (step()) {
    }
}

void Statement::reset() {
    sqlite3_reset(statement_);
    // With bindings cleared, every parameter not bound again reads as NULL.
    sqlite3_clear_bindings(statement_);
}

bool Statement::isNull(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }

std::string Statement::text(int column) const {
    const unsigned char* data = sqlite3_column_text(statement_, column);
    // The size is read after the text pointer, so it fits the converted text; a NULL column reads
    // as an empty string, which isNull tells apart.
    int size = sqlite3_column_bytes(statement_, column);
    return data == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(data), size);
}

std::string Statement::blob(int column) const {
    const void* data = sqlite3_column_blob(statement_, column);
    int size = sqlite3_column_bytes(statement_, column);
    // A zero-length blob also comes back as a null pointer, hence the empty string.
    return data == nullptr ? std::string() : std::string(static_cast<const char*>(data), size);
}

std::int64_t Statement::integer(int column) const { return sqlite3_column_int64(statement_, column); }

}  // namespace reelwright::platform
