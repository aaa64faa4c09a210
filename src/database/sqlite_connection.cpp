/*
 * Wraps SQLite handles in move-only owners and turns its return codes into Result and Status
 * values. A Connection opens the file and prepares Statements; a Statement is bound, stepped, read
 * by column and reset before it is bound again. Transaction holds a plain pointer to its
 * Connection, which must therefore stay in place and outlive it. Moves leave the source with null
 * handles, so each handle is released once.
 */
#include "database/sqlite_connection.h"

#include <fmt/format.h>

#include <utility>

#include "database/library_failure.h"

namespace vokt::db {
namespace {

std::string_view storage_class_name(int type) {
  switch (type) {
    case SQLITE_NULL: return "Null";
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    default: return "Blob";
  }
}

// A failed open leaves a handle with the reason (unless memory ran out), which is closed here.
Error open_failure(sqlite3* db, int rc, const std::filesystem::path& path) {
  // Code and message are read before the close, which frees the handle they come from. Without a
  // handle, only rc can tell the reason.
  const int code = db != nullptr ? sqlite3_extended_errcode(db) : rc;
  const std::string message = db != nullptr ? error_message(db) : std::string(sqlite3_errstr(rc));
  sqlite3_close(db);
  return Error{failure_text(code, message, path)};
}

}  // namespace

std::string error_message(sqlite3* db) {
  const char* msg = db != nullptr ? sqlite3_errmsg(db) : nullptr;
  return msg != nullptr ? std::string(msg) : std::string("out of memory");
}

// ---- Statement -----------------------------------------------------------------------------

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  // Without this check a self-assignment would finalize the statement and then keep the dead
  // pointer.
  if (this != &other) {
    if (stmt_ != nullptr) sqlite3_finalize(stmt_);
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() {
  if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

static Status bind_result(sqlite3* db, int rc) {
  if (rc == SQLITE_OK) return ok_status();
  return Error{failure_text(db)};
}

Status Statement::bind(int index, std::int64_t value) {
  return bind_result(db_, sqlite3_bind_int64(stmt_, index, value));
}

Status Statement::bind(int index, double value) { return bind_result(db_, sqlite3_bind_double(stmt_, index, value)); }

Status Statement::bind(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes before the call returns, so the caller's text may
  // go away at once. The explicit size means the view needs no terminating zero. A view with a
  // null data pointer binds NULL, not empty text.
  return bind_result(db_, sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Status Statement::bind(int index, const std::optional<std::string>& value) {
  if (!value) return bind_null(index);
  return bind(index, std::string_view(*value));
}

Status Statement::bind_null(int index) { return bind_result(db_, sqlite3_bind_null(stmt_, index)); }

// Anything but a row or the end is an error, including a lock that outlasts the busy time-out.
Result<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return Error{failure_text(db_)};
}

Status Statement::execute() {
  for (;;) {
    Result<bool> row = step();
    if (!row.ok()) return Error{row.error()};
    if (!row.value()) return ok_status();
  }
}

Status Statement::reset() {
  // sqlite3_reset repeats the error of the last step, which its caller already had; the
  // statement is ready for the next run either way.
  (void)sqlite3_reset(stmt_);
  // sqlite3_reset keeps the old parameter values. Clearing them means a parameter left unbound in
  // the next run reads as NULL, not as the value of the run before.
  sqlite3_clear_bindings(stmt_);
  return ok_status();
}

std::string Statement::invalid_column_type(int index) const {
  const char* name = sqlite3_column_name(stmt_, index);
  return fmt::format("Invalid column type {} at index: {}, name: {}", storage_class_name(column_type(index)), index,
                     name != nullptr ? name : "");
}

// No conversion takes place: a REAL 1.0, a TEXT '12' and a NULL are all errors.
Result<std::int64_t> Statement::column_i64(int index) const {
  if (column_type(index) != SQLITE_INTEGER) return Error{invalid_column_type(index)};
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, index));
}

Result<double> Statement::column_f64(int index) const {
  const int type = column_type(index);
  if (type == SQLITE_FLOAT) return sqlite3_column_double(stmt_, index);
  // Integers are accepted too, since a column without REAL affinity can hold a whole number as
  // INTEGER: 90 is read as 90.0.
  if (type == SQLITE_INTEGER) return static_cast<double>(sqlite3_column_int64(stmt_, index));
  return Error{invalid_column_type(index)};
}

Result<std::string> Statement::column_text(int index) const {
  if (column_type(index) != SQLITE_TEXT) return Error{invalid_column_type(index)};
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  // The size is asked for after the text, the order SQLite advises, so that it fits the UTF-8 form
  // just fetched. Using it keeps zero bytes inside the text.
  const int size = sqlite3_column_bytes(stmt_, index);
  return std::string(text != nullptr ? text : "", static_cast<std::size_t>(size));
}

Result<std::string_view> Statement::column_text_view(int index) const {
  if (column_type(index) != SQLITE_TEXT) return Error{invalid_column_type(index)};
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  const int size = sqlite3_column_bytes(stmt_, index);
  if (text == nullptr) return std::string_view();
  return std::string_view(text, static_cast<std::size_t>(size));
}

Result<std::optional<std::string_view>> Statement::column_opt_text_view(int index) const {
  // NULL has to be caught first, because column_text_view would report it as an invalid type.
  if (column_type(index) == SQLITE_NULL) return std::optional<std::string_view>{};
  Result<std::string_view> text = column_text_view(index);
  if (!text.ok()) return Error{text.error()};
  return std::optional<std::string_view>{text.value()};
}

Result<std::optional<std::string>> Statement::column_opt_text(int index) const {
  if (column_type(index) == SQLITE_NULL) return std::optional<std::string>{};
  Result<std::string> text = column_text(index);
  if (!text.ok()) return Error{text.error()};
  return std::optional<std::string>{std::move(text).value()};
}

// ---- Connection ----------------------------------------------------------------------------

Result<Connection> Connection::open(const std::filesystem::path& path) {
  sqlite3* db = nullptr;
  // NOMUTEX leaves locking to the callers: two threads must not use one connection at the same
  // time.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) return open_failure(db, rc, path);
  // The handle gets its owner at once, so the error return below closes it.
  Connection conn(db);
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, 5000);
  // Debian's build leaves foreign keys off; the cascade of segments depends on them.
  int enabled = 0;
  // SQLite writes the setting now in force to enabled, so a request that had no effect is noticed
  // as well.
  if (sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FKEY, 1, &enabled) != SQLITE_OK || enabled != 1) {
    return Error{failure_text(db)};
  }
  return conn;
}

Result<Connection> Connection::open_read_only(const std::filesystem::path& path) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) return open_failure(db, rc, path);
  Connection conn(db);
  if (sqlite3_busy_timeout(db, 5000) != SQLITE_OK) return Error{failure_text(db)};
  return conn;
}

Connection::Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

Connection::~Connection() {
  // The v2 close accepts statements that are not yet finalized and frees the connection with the
  // last of them, so destruction order does not leak the handle.
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // No tail pointer is passed: only the first statement in sql is compiled, and any text after it
  // is ignored.
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    // Code, message and offset are taken together before any other call on the connection can
    // replace them.
    const int code = sqlite3_extended_errcode(db_);
    const std::string message = error_message(db_);
    const int offset = sqlite3_error_offset(db_);
    if (stmt != nullptr) sqlite3_finalize(stmt);
    if (failure_cause(code, message) != FailureCause::Other || offset < 0) return Error{failure_text(db_)};
    // Reached only when the cause is Other and SQLite knows the position. "SELEC 1" gives: near
    // "SELEC": syntax error in SELEC 1 at offset 0.
    return Error{fmt::format("{} in {} at offset {}", message, sql, offset)};
  }
  return Statement(db_, stmt);
}

Status Connection::execute(std::string_view sql) {
  Result<Statement> stmt = prepare(sql);
  if (!stmt.ok()) return Error{stmt.error()};
  return stmt.value().execute();
}

// ---- Transaction ---------------------------------------------------------------------------

Result<Transaction> Transaction::begin(Connection& conn) {
  // DEFERRED takes no lock yet, so a busy database shows up at the first read or write, not here.
  Status begun = conn.execute("BEGIN DEFERRED");
  if (!begun.ok()) return Error{begun.error()};
  return Transaction(&conn);
}

Status Transaction::commit() {
  Status committed = conn_->execute("COMMIT");
  // A failed commit keeps conn_, so the destructor still rolls back. After a successful one conn_
  // is null, and commit must not be called again.
  if (committed.ok()) conn_ = nullptr;
  return committed;
}

void Transaction::rollback() {
  if (conn_ == nullptr) return;
  // Some errors, a full disk for one, can make SQLite roll back by itself, and a second ROLLBACK
  // would then fail. Clearing conn_ turns later calls, the destructor's included, into no-ops.
  if (conn_->in_transaction()) (void)conn_->execute("ROLLBACK");
  conn_ = nullptr;
}

}  // namespace vokt::db
