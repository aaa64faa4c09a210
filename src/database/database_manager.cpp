/*
 * Prepares the library on disk and hands back a manager that carries just the two resulting paths.
 * An opening goes in a fixed order: data folder, recordings folder, connection, base tables and
 * index, later columns, then the rebuild for unique ids. A failure up to and including the base
 * schema ends it with a prefixed error text, while the steps after that can fail and still leave a
 * usable manager. The connection is local to the opening, so the schema work has to be complete
 * before the manager is returned.
 */
#include "database/database_manager.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include <system_error>

#include "database/library_internal.h"
#include "database/sqlite_connection.h"
#include "lib/logging/log_line.h"

namespace vokt {
namespace {

// IF NOT EXISTS leaves an existing table as it is, so a column added to this text would reach new
// libraries only. Later columns therefore go in kMigrations, which runs over fresh tables as well.
constexpr std::string_view kCreateRecordings =
    "CREATE TABLE IF NOT EXISTS recordings (\n"
    "                id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "                filename TEXT NOT NULL,\n"
    "                file_path TEXT NOT NULL,\n"
    "                duration_sec REAL NOT NULL,\n"
    "                created_at TEXT NOT NULL,\n"
    "                sync_status TEXT DEFAULT 'local',\n"
    "                cloud_job_id TEXT\n"
    "            )";

// SQLite enforces the cascade only on a connection with foreign keys switched on; without that,
// deleting a recording would leave its segments behind.
constexpr std::string_view kCreateSegments =
    "CREATE TABLE IF NOT EXISTS segments (\n"
    "                id INTEGER PRIMARY KEY,\n"
    "                recording_id INTEGER NOT NULL,\n"
    "                start_time REAL NOT NULL,\n"
    "                end_time REAL NOT NULL,\n"
    "                text TEXT NOT NULL,\n"
    "                speaker TEXT NOT NULL,\n"
    "                FOREIGN KEY(recording_id) REFERENCES recordings(id) ON DELETE CASCADE\n"
    "            )";

// SQLite does not index the child column of a foreign key by itself. Without this index, finding
// or cascading away one recording's segments would scan the whole table.
constexpr std::string_view kCreateIndex =
    "CREATE INDEX IF NOT EXISTS idx_segments_recording_id ON segments(recording_id)";

// The alter statement runs when the test query counts zero columns or fails.
struct Migration {
  std::string_view test_query;
  std::string_view alter;
};

// SQLite's ADD COLUMN has no IF NOT EXISTS form, hence the test beside each statement. A NOT NULL
// column can join a table only with a non-null default, which is why audio_deleted has DEFAULT 0.
constexpr Migration kMigrations[] = {
    {"SELECT count(*) FROM pragma_table_info('recordings') WHERE name='analysis_json'",
     "ALTER TABLE recordings ADD COLUMN analysis_json TEXT"},
    {"SELECT count(*) FROM pragma_table_info('recordings') WHERE name='ai_template_used'",
     "ALTER TABLE recordings ADD COLUMN ai_template_used TEXT"},
    {"SELECT count(*) FROM pragma_table_info('recordings') WHERE name='cloud_transcript'",
     "ALTER TABLE recordings ADD COLUMN cloud_transcript TEXT"},
    {"SELECT count(*) FROM pragma_table_info('recordings') WHERE name='audio_deleted'",
     "ALTER TABLE recordings ADD COLUMN audio_deleted INTEGER NOT NULL DEFAULT 0"},
    {"SELECT count(*) FROM pragma_table_info('recordings') WHERE name='speaker_map'",
     "ALTER TABLE recordings ADD COLUMN speaker_map TEXT"},
    {"SELECT count(*) FROM pragma_table_info('recordings') WHERE name='cloud_segments'",
     "ALTER TABLE recordings ADD COLUMN cloud_segments TEXT"},
    {"SELECT count(*) FROM pragma_table_info('recordings') WHERE name='processing_state'",
     "ALTER TABLE recordings ADD COLUMN processing_state TEXT"},
};

// Whether the test query found the column (any failure counts as "not there").
bool column_exists(db::Connection& conn, std::string_view test_query) {
  // count(*) gives one row even when nothing matches, so a missing column shows as 0 and not as an
  // absent row. A false answer for a column that does exist costs only a refused ALTER, whose
  // result the caller ignores.
  Result<db::Statement> stmt = conn.prepare(test_query);
  if (!stmt.ok()) return false;
  Result<bool> row = stmt.value().step();
  if (!row.ok() || !row.value()) return false;
  Result<std::int64_t> count = stmt.value().column_i64(0);
  if (!count.ok() || count.value() < INT32_MIN || count.value() > INT32_MAX) return false;
  return count.value() > 0;
}

// Creates a missing folder (and its parents); an existing entry of any kind is left alone.
Status ensure_folder(const std::filesystem::path& dir) {
  // stat follows symbolic links, so a link to an existing folder counts as present.
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) return ok_status();
  std::error_code ec;
  // Only the final folder is narrowed to its owner below; parents made on the way keep the default
  // mode.
  std::filesystem::create_directories(dir, ec);
  if (ec) return Error{db::os_error_text(ec)};
  ::chmod(dir.c_str(), 0700);
  return ok_status();
}

}  // namespace

Result<DatabaseManager> DatabaseManager::create(const AppHandle& app) {
  Result<std::filesystem::path> data_dir = app.app_data_dir();
  if (!data_dir.ok()) return Error{fmt::format("{}: {}", kNoDataDirFailure, data_dir.error())};
  return open(data_dir.value());
}

Result<DatabaseManager> DatabaseManager::open(const std::filesystem::path& data_dir_in) {
  std::error_code ec;
  // The paths are kept for later operations, so they are made absolute here and do not depend on
  // the working directory at that time.
  std::filesystem::path data_dir = std::filesystem::absolute(data_dir_in, ec);
  if (ec) data_dir = data_dir_in;

  if (Status made = ensure_folder(data_dir); !made.ok()) {
    return Error{fmt::format("{}: {}", kDataDirFailure, made.error())};
  }
  std::filesystem::path recordings_dir = data_dir / "recordings";
  if (Status made = ensure_folder(recordings_dir); !made.ok()) {
    return Error{fmt::format("{}: {}", kRecordingsDirFailure, made.error())};
  }
  std::filesystem::path db_path = data_dir / "whisper.db";

  Result<db::Connection> conn = db::Connection::open(db_path);
  if (!conn.ok()) return Error{fmt::format("{}: {}", kInitDbFailure, conn.error())};
  // The order matters: the index names segments, and the migrations below alter recordings.
  for (std::string_view statement : {kCreateRecordings, kCreateSegments, kCreateIndex}) {
    if (Status done = conn.value().execute(statement); !done.ok()) {
      return Error{fmt::format("{}: {}", kInitDbFailure, done.error())};
    }
  }
  for (const Migration& migration : kMigrations) {
    if (!column_exists(conn.value(), migration.test_query)) {
      // A failure is neither reported nor logged: it shows later, where the column is used.
      const std::string alter(migration.alter);
      (void)sqlite3_exec(conn.value().handle(), alter.c_str(), nullptr, nullptr, nullptr);
    }
  }
  // A library made before its ids were kept unique is rebuilt once; when that fails it stays
  // exactly as it was and works as before.
  Result<bool> unique = db::make_recording_ids_unique(conn.value());
  if (!unique.ok()) {
    log_errf("Warning: kunde inte göra inspelningarnas id unika i biblioteket: {}", unique.error());
  } else if (unique.value()) {
    log_linef("DEBUG: Biblioteket byggdes om så att inget inspelnings-id ges två gånger.");
  }
  // The constructor is private, so outside code gets a manager only from an opening that came this
  // far.
  return DatabaseManager(std::move(db_path), std::move(recordings_dir));
}

}  // namespace vokt
