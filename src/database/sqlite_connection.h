#pragma once
// Thin RAII layer over libsqlite3 for the library operations. Error texts follow the library's
// conventions: the Swedish text of a failure the computer caused (library_failure.h: a full
// disk, a read-only, missing or damaged library, ...; SQLite's message then goes to the log),
// else SQLite's own message ("{} in {} at offset {}" for statements that do not compile);
// "Query returned no rows", "Invalid column type {} at index: {}, name: {}".

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib/core/result.h"

namespace vokt::db {

inline constexpr std::string_view kNoRows = "Query returned no rows";

class Statement {
 public:
  Statement() = default;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters are numbered from 1, as in "?1".
  Status bind(int index, std::int64_t value);
  Status bind(int index, double value);
  Status bind(int index, std::string_view value);
  Status bind(int index, const std::optional<std::string>& value);
  Status bind_null(int index);

  // true: a row is ready; false: done.
  Result<bool> step();
  // Runs to completion (statements that return no rows).
  Status execute();
  // Makes the statement ready to run again (an error of its last run is not repeated).
  Status reset();

  int column_type(int index) const { return sqlite3_column_type(stmt_, index); }
  // Typed reads with the conversions of the library rows; the error names the column.
  Result<std::int64_t> column_i64(int index) const;
  Result<double> column_f64(int index) const;
  Result<std::string> column_text(int index) const;
  Result<std::optional<std::string>> column_opt_text(int index) const;
  // The same without a copy: the text stays valid until the next step, reset or finalize.
  Result<std::string_view> column_text_view(int index) const;
  Result<std::optional<std::string_view>> column_opt_text_view(int index) const;

 private:
  std::string invalid_column_type(int index) const;

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

class Connection {
 public:
  // Read-write, created when missing, URI names, no per-connection mutex; extended result
  // codes, 5000 ms busy time-out, foreign keys on.
  static Result<Connection> open(const std::filesystem::path& path);
  // Read-only, never created, a plain file name (no URI), no per-connection mutex; 5000 ms busy
  // time-out. Nothing else is set and no statement runs, so the file is left exactly as it was.
  static Result<Connection> open_read_only(const std::filesystem::path& path);

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  Result<Statement> prepare(std::string_view sql);
  // Prepares and runs one statement without parameters.
  Status execute(std::string_view sql);

  std::int64_t last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
  std::uint64_t changes() const { return static_cast<std::uint64_t>(sqlite3_changes64(db_)); }
  bool in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }
  sqlite3* handle() const { return db_; }

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

// SQLite's own message for the connection's last error, as it stands (for the log).
std::string error_message(sqlite3* db);

// A deferred transaction that rolls back unless committed.
class Transaction {
 public:
  static Result<Transaction> begin(Connection& conn);
  Transaction(Transaction&& other) noexcept : conn_(other.conn_) { other.conn_ = nullptr; }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction() { rollback(); }

  Status commit();
  // Rolls back if the connection is still inside a transaction; the outcome is ignored.
  void rollback();

 private:
  explicit Transaction(Connection* conn) : conn_(conn) {}
  Connection* conn_;
};

}  // namespace vokt::db
