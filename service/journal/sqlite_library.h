// SQLite, loaded when the journal is first opened rather than when the program starts: the
// console at rest and the commands that keep no journal pay neither its loading nor its memory.
#pragma once

#include <sqlite3.h>

#include <string>

namespace vemira::sqlite_library {

// The SQLite functions the journal uses, each by its name without the "sqlite3_" prefix.
#define VEMIRA_SQLITE_FUNCTIONS(F)                                                              \
    F(open_v2) F(close_v2) F(extended_result_codes) F(errmsg) F(errstr) F(errcode) F(exec)     \
    F(free) F(last_insert_rowid) F(busy_handler) F(db_config) F(prepare_v3) F(finalize)        \
    F(bind_text64) F(bind_blob64) F(bind_zeroblob) F(bind_int64) F(bind_null) F(step) F(reset) \
    F(clear_bindings) F(column_text) F(column_blob) F(column_bytes) F(column_int64) F(column_type) \
    F(interrupt)

struct Api {
#define VEMIRA_SQLITE_POINTER(name) decltype(&sqlite3_##name) name;
    VEMIRA_SQLITE_FUNCTIONS(VEMIRA_SQLITE_POINTER)
#undef VEMIRA_SQLITE_POINTER
};

// Loads SQLite once, on any thread. Null, with `error` set, when it cannot be loaded; it is
// then tried again at the next call.
const Api* Load(std::string& error);

}  // namespace vemira::sqlite_library
