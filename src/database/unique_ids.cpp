// Recording ids that are never given twice.
//
// A plain "INTEGER PRIMARY KEY" hands out one more than the largest id in the table, so the id
// of a deleted newest row comes back with the next recording, and whatever the page still
// keeps under that id lands in the new one. With AUTOINCREMENT SQLite keeps the largest id ever
// given (in sqlite_sequence) and never goes below it, also across restarts and for every other
// writer of the file, an older program version included. SQLite cannot add AUTOINCREMENT to a
// table, so a library made without it is rebuilt once.

#include <fmt/format.h>

#include <cctype>
#include <string>

#include "database/library_internal.h"

namespace vokt::db {
namespace {

// Every column in the order of a fully migrated table.
constexpr std::string_view kColumns =
    "id, filename, file_path, duration_sec, created_at, sync_status, cloud_job_id, analysis_json, ai_template_used, "
    "cloud_transcript, audio_deleted, speaker_map, cloud_segments, processing_state";

constexpr std::string_view kCreateRebuilt =
    "CREATE TABLE recordings_rebuilt (\n"
    "                id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "                filename TEXT NOT NULL,\n"
    "                file_path TEXT NOT NULL,\n"
    "                duration_sec REAL NOT NULL,\n"
    "                created_at TEXT NOT NULL,\n"
    "                sync_status TEXT DEFAULT 'local',\n"
    "                cloud_job_id TEXT,\n"
    "                analysis_json TEXT,\n"
    "                ai_template_used TEXT,\n"
    "                cloud_transcript TEXT,\n"
    "                audio_deleted INTEGER NOT NULL DEFAULT 0,\n"
    "                speaker_map TEXT,\n"
    "                cloud_segments TEXT,\n"
    "                processing_state TEXT\n"
    "            )";

Result<std::int64_t> single_integer(Connection& conn, std::string_view sql) {
  Result<Statement> stmt = conn.prepare(sql);
  if (!stmt.ok()) return Error{stmt.error()};
  Result<bool> row = stmt.value().step();
  if (!row.ok()) return Error{row.error()};
  if (!row.value()) return Error{std::string(kNoRows)};
  return stmt.value().column_i64(0);
}

// The rebuild proper, inside its transaction.
Status rebuild(Connection& conn, const std::function<void()>& before_commit) {
  Result<Transaction> tx = Transaction::begin(conn);
  if (!tx.ok()) return Error{tx.error()};
  for (std::string_view step : {std::string_view("DROP TABLE IF EXISTS recordings_rebuilt"), kCreateRebuilt}) {
    if (Status done = conn.execute(step); !done.ok()) return done;
  }
  const std::string copy =
      fmt::format("INSERT INTO recordings_rebuilt ({0}) SELECT {0} FROM recordings ORDER BY id", kColumns);
  if (Status done = conn.execute(copy); !done.ok()) return done;
  Result<std::int64_t> same =
      single_integer(conn, "SELECT (SELECT count(*) FROM recordings) = (SELECT count(*) FROM recordings_rebuilt)");
  if (!same.ok()) return Error{same.error()};
  if (same.value() != 1) return Error{"the rebuilt table lacks rows"};
  for (std::string_view step : {"DROP TABLE recordings", "ALTER TABLE recordings_rebuilt RENAME TO recordings"}) {
    if (Status done = conn.execute(step); !done.ok()) return done;
  }
  if (before_commit) before_commit();
  return tx.value().commit();
}

}  // namespace

Result<bool> recording_ids_unique(Connection& conn) {
  Result<Statement> stmt = conn.prepare("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'recordings'");
  if (!stmt.ok()) return Error{stmt.error()};
  Result<bool> row = stmt.value().step();
  if (!row.ok()) return Error{row.error()};
  if (!row.value()) return Error{std::string(kNoRows)};
  Result<std::string> sql = stmt.value().column_text(0);
  if (!sql.ok()) return Error{sql.error()};
  std::string upper = sql.value();
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper.find("AUTOINCREMENT") != std::string::npos;
}

Result<bool> make_recording_ids_unique(Connection& conn, const std::function<void()>& before_commit) {
  Result<bool> unique = recording_ids_unique(conn);
  if (!unique.ok()) return Error{unique.error()};
  if (unique.value()) return false;
  // Dropping the old table with foreign keys on would empty "segments" by the cascade. The
  // setting has no effect inside a transaction, so it goes off before it and on again after.
  if (Status off = conn.execute("PRAGMA foreign_keys = OFF"); !off.ok()) return Error{off.error()};
  Status rebuilt = rebuild(conn, before_commit);
  (void)conn.execute("PRAGMA foreign_keys = ON");
  if (!rebuilt.ok()) return Error{rebuilt.error()};
  return true;
}

}  // namespace vokt::db
