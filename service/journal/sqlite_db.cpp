/*
 * Wraps a SQLite connection, its prepared statements and a write transaction, calling SQLite
 * through a table of function pointers. Database::Open has to come first, because it fetches that
 * table, and Statement::Prepare then takes the table and the connection from the Database. A
 * statement goes round bind, step, read columns and reset. Its failures pass through
 * Database::Fail, so the text and LastCode come from the connection, which must outlive the
 * statements and transactions using it.
 */
#include "service/journal/sqlite_db.h"

namespace vemira::sqlite {

Database::~Database() { Close(); }

bool Database::Open(const std::string& path, bool create, std::string& error) {
    // Opening again would overwrite db_ and lose the earlier handle, so that one is closed first.
    Close();
    sql_ = sqlite_library::Load(error);
    if (!sql_) {
        lastCode_ = SQLITE_ERROR;
        return false;
    }
    const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX;
    lastCode_ = sql_->open_v2(path.c_str(), &db_, flags, nullptr);
    if (lastCode_ == SQLITE_OK) {
        // Keeps LastCode to primary codes: SQLITE_BUSY, for example, rather than
        // SQLITE_BUSY_SNAPSHOT.
        sql_->extended_result_codes(db_, 0);
        return true;
    }
    // A failed open usually still yields a handle, which holds the message, so it is read before
    // Close; without a handle only the code's general text is left.
    error = "cannot open " + path + ": " + (db_ ? sql_->errmsg(db_) : sql_->errstr(lastCode_));
    Close();
    return false;
}

void Database::Close() {
    // close_v2 accepts a connection with statements still prepared and frees it once the last is
    // finalized.
    if (db_) sql_->close_v2(db_);
    db_ = nullptr;
}

bool Database::Execute(const char* sql, std::string& error) {
    char* message = nullptr;
    lastCode_ = sql_->exec(db_, sql, nullptr, nullptr, &message);
    if (lastCode_ == SQLITE_OK) return true;
    error = message ? message : sql_->errstr(lastCode_);
    sql_->free(message);
    return false;
}

std::int64_t Database::LastInsertId() const { return sql_->last_insert_rowid(db_); }

void Database::SetBusyHandler(int (*handler)(void*, int)) { sql_->busy_handler(db_, handler, nullptr); }

void Database::Interrupt() {
    if (db_) sql_->interrupt(db_);
}

void Database::KeepWriteAheadLogAtClose() { sql_->db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr); }

bool Database::Fail(std::string_view what, std::string& error) {
    lastCode_ = sql_->errcode(db_);
    error = std::string(what) + ": " + sql_->errmsg(db_);
    return false;
}

Statement::~Statement() {
    if (stmt_) sql_->finalize(stmt_);
}

bool Statement::Prepare(Database& db, const char* sql, std::string& error) {
    if (stmt_) sql_->finalize(stmt_);
    stmt_ = nullptr;
    db_ = &db;
    sql_ = db.Library();
    if (sql_->prepare_v3(db.Handle(), sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr) == SQLITE_OK)
        return true;
    return db.Fail("cannot prepare a statement", error);
}

void Statement::BindText(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's buffer may go after this call.
    sql_->bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}
void Statement::BindBlob(int index, std::string_view bytes) {
    // A zero-length blob is still a blob, not NULL.
    if (bytes.empty()) sql_->bind_zeroblob(stmt_, index, 0);
    else sql_->bind_blob64(stmt_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
}
void Statement::BindInt(int index, std::int64_t value) { sql_->bind_int64(stmt_, index, value); }
void Statement::BindNull(int index) { sql_->bind_null(stmt_, index); }

bool Statement::Step(bool& row, std::string& error) {
    const int code = sql_->step(stmt_);
    row = code == SQLITE_ROW;
    if (code == SQLITE_ROW || code == SQLITE_DONE) return true;
    // The reset ends the failed run and leaves its error on the connection, where Fail reads it.
    sql_->reset(stmt_);
    return db_->Fail("the journal", error);
}

bool Statement::Run(std::string& error) {
    bool row = false;
    const bool ok = Step(row, error);
    Reset();
    return ok;
}

void Statement::Reset() {
    sql_->reset(stmt_);
    // A reset alone keeps the bound values, which would carry over into the next run.
    sql_->clear_bindings(stmt_);
}

// The view points into SQLite's memory and lasts only until the next step, reset or finalize.
std::string_view Statement::Text(int column) const {
    const auto* text = reinterpret_cast<const char*>(sql_->column_text(stmt_, column));
    return text ? std::string_view(text, static_cast<size_t>(sql_->column_bytes(stmt_, column)))
                : std::string_view();
}
// Both NULL and a zero-length blob come back empty; IsNull tells them apart.
std::string_view Statement::Blob(int column) const {
    const auto* bytes = static_cast<const char*>(sql_->column_blob(stmt_, column));
    return bytes ? std::string_view(bytes, static_cast<size_t>(sql_->column_bytes(stmt_, column)))
                 : std::string_view();
}
std::int64_t Statement::Int(int column) const { return sql_->column_int64(stmt_, column); }
bool Statement::IsNull(int column) const { return sql_->column_type(stmt_, column) == SQLITE_NULL; }

Transaction::~Transaction() {
    if (open_) {
        std::string ignored;
        db_.Execute("ROLLBACK", ignored);
    }
}

bool Transaction::Begin(std::string& error) {
    // IMMEDIATE asks for the write lock now, so a busy database fails here and not at a later
    // write.
    open_ = db_.Execute("BEGIN IMMEDIATE", error);
    return open_;
}

bool Transaction::Commit(std::string& error) {
    // After a failed commit open_ stays true, so the destructor still rolls back.
    if (!db_.Execute("COMMIT", error)) return false;
    open_ = false;
    return true;
}

}  // namespace vemira::sqlite
