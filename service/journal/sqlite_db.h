// A thin owner of SQLite's connection and statement handles: each released on every path,
// each failure an error text with SQLite's own message.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "service/journal/sqlite_library.h"

namespace vemira::sqlite {

class Database {
public:
    Database() = default;
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Opens (or, with `create`, creates) the file at `path`. False with `error` set.
    bool Open(const std::string& path, bool create, std::string& error);
    void Close();
    bool IsOpen() const { return db_ != nullptr; }

    // Runs one or more statements that return no rows.
    bool Execute(const char* sql, std::string& error);
    // The result code of the last failed call (SQLITE_CORRUPT, SQLITE_NOTADB, ...).
    int LastCode() const { return lastCode_; }
    std::int64_t LastInsertId() const;
    sqlite3* Handle() const { return db_; }
    const sqlite_library::Api* Library() const { return sql_; }
    // `handler` decides whether to wait again while another connection holds the lock.
    void SetBusyHandler(int (*handler)(void*, int));
    // From another thread: the statement running now fails at once (SQLITE_INTERRUPT).
    void Interrupt();
    // Leaves the write-ahead log to the next writer's automatic checkpoint instead of
    // checkpointing at close.
    void KeepWriteAheadLogAtClose();

    // Records the failure of the last call into `error` and LastCode().
    bool Fail(std::string_view what, std::string& error);

private:
    const sqlite_library::Api* sql_ = nullptr;  // set by the first Open
    sqlite3* db_ = nullptr;
    int lastCode_ = SQLITE_OK;
};

// One prepared statement. Bind indexes start at 1, column indexes at 0.
class Statement {
public:
    Statement() = default;
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool Prepare(Database& db, const char* sql, std::string& error);

    void BindText(int index, std::string_view text);
    void BindBlob(int index, std::string_view bytes);
    void BindInt(int index, std::int64_t value);
    void BindNull(int index);

    // Steps once: true with `row` set when a row is ready, true with `row` false when done,
    // false with `error` set on failure.
    bool Step(bool& row, std::string& error);
    // Steps a statement that returns no rows.
    bool Run(std::string& error);
    void Reset();

    std::string_view Text(int column) const;
    std::string_view Blob(int column) const;
    std::int64_t Int(int column) const;
    bool IsNull(int column) const;

private:
    Database* db_ = nullptr;
    const sqlite_library::Api* sql_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
};

// BEGIN IMMEDIATE ... COMMIT, rolled back unless committed.
class Transaction {
public:
    explicit Transaction(Database& db) : db_(db) {}
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    bool Begin(std::string& error);
    bool Commit(std::string& error);

private:
    Database& db_;
    bool open_ = false;
};

}  // namespace vemira::sqlite
