// Saving recordings and carrying them through the processing state.

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "database/database_manager.h"
#include "database/library_internal.h"
#include "lib/core/nul_in_path.h"
#include "lib/logging/log_line.h"

namespace vokt {
namespace db {

// Takes an audio file into the library folder, stores its row and segments, and later replaces or
// extends those segments as processing goes on. A save moves the file first, because its final
// name is known only then, inserts row and segments in one transaction, and moves the file back if
// that fails. The methods that write segments for an existing row do it in the same transaction as
// the check or change of its state. Leaving a method before commit rolls the transaction back,
// which is how the early returns undo their work. insert_segments opens no transaction itself and
// relies on its caller's.
Status insert_segments(Connection& conn, std::int64_t recording_id, const std::vector<Segment>& segments) {
  if (segments.empty()) return ok_status();
  // Prepared once and reused for all segments. The id and recording_id inside a Segment are
  // ignored: SQLite assigns the id, and the owner is the argument.
  Result<Statement> stmt = conn.prepare(
      "INSERT INTO segments (recording_id, start_time, end_time, text, speaker)\n"
      "             VALUES (?1, ?2, ?3, ?4, ?5)");
  if (!stmt.ok()) return Error{stmt.error()};
  Statement& s = stmt.value();
  for (const Segment& segment : segments) {
    // All five binds run while the list is built; the loop then returns the first failure in
    // parameter order, before anything is executed.
    for (Status bound : {s.bind(1, recording_id), s.bind(2, segment.start_time), s.bind(3, segment.end_time),
                         s.bind(4, std::string_view(segment.text)), s.bind(5, std::string_view(segment.speaker))}) {
      if (!bound.ok()) return bound;
    }
    if (Status done = s.execute(); !done.ok()) return done;
    // SQLite accepts new bindings only on a statement that has been reset, so without this the
    // second segment could fail to bind.
    if (Status reset = s.reset(); !reset.ok()) return reset;
  }
  return ok_status();
}

// Needs the caller's transaction: without one, a failure after the DELETE would leave the
// recording with no segments or just some of them. An empty list is valid and removes them all.
Status replace_segments(Connection& conn, std::int64_t recording_id, const std::vector<Segment>& segments) {
  Result<Statement> stmt = conn.prepare("DELETE FROM segments WHERE recording_id = ?1");
  if (!stmt.ok()) return Error{stmt.error()};
  if (Status bound = stmt.value().bind(1, recording_id); !bound.ok()) return bound;
  if (Status done = stmt.value().execute(); !done.ok()) return done;
  return insert_segments(conn, recording_id, segments);
}

// The condition on the state keeps a row that is being processed from losing its mark. A row in
// another state, or no row at all, is left alone and counts as success.
Status clear_interrupted_state(Connection& conn, std::int64_t recording_id) {
  Result<Statement> stmt =
      conn.prepare("UPDATE recordings SET processing_state = NULL WHERE id = ?1 AND processing_state = 'interrupted'");
  if (!stmt.ok()) return Error{stmt.error()};
  if (Status bound = stmt.value().bind(1, recording_id); !bound.ok()) return bound;
  return stmt.value().execute();
}

}  // namespace db

namespace {

// The last component of the path, as the file name to save under; none for "", a root or "..".
std::optional<std::filesystem::path> last_file_name(const std::filesystem::path& path) {
  // Walks the parts instead of taking filename(), which is empty for a path with a trailing slash:
  // "/a/b/" gives "b" here. For "/a/.." the last part is "..", which is refused below.
  std::optional<std::filesystem::path> last;
  for (const auto& part : path) {
    if (part.empty() || part == ".") continue;
    last = part;
  }
  if (!last || *last == ".." || *last == path.root_directory()) return std::nullopt;
  return last;
}

// The first free name in `dir`: "name.ext", then "name-1.ext", "name-2.ext", ...
std::filesystem::path candidate_name(const std::filesystem::path& file_name, int attempt) {
  // Only builds the name; finding out whether it is free is left to the caller. "tal.wav" with
  // attempt 2 gives "tal-2.wav", and "a.tar.gz" with attempt 1 gives "a.tar-1.gz", as only the
  // last extension is split off.
  if (attempt == 0) return file_name;
  std::filesystem::path stem = file_name.stem();
  std::filesystem::path ext = file_name.extension();
  return std::filesystem::path(fmt::format("{}-{}{}", stem.native(), attempt, ext.native()));
}

// Writes neither the id, which SQLite assigns, nor has_segments, which is computed from the
// segments table when a row is read.
Status insert_recording(db::Connection& conn, const Recording& r) {
  Result<db::Statement> stmt = conn.prepare(
      "INSERT INTO recordings (filename, file_path, duration_sec, created_at, sync_status, cloud_job_id, "
      "analysis_json, ai_template_used, cloud_transcript, audio_deleted, speaker_map, cloud_segments, "
      "processing_state)\n"
      "             VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)");
  if (!stmt.ok()) return Error{stmt.error()};
  db::Statement& s = stmt.value();
  // The numbers follow the column list of the INSERT above, so a new column must be added to the
  // list, the placeholders and these binds alike.
  for (Status bound :
       {s.bind(1, std::string_view(r.filename)), s.bind(2, std::string_view(r.file_path)), s.bind(3, r.duration_sec),
        s.bind(4, std::string_view(r.created_at)), s.bind(5, std::string_view(r.sync_status)),
        s.bind(6, r.cloud_job_id), s.bind(7, r.analysis_json), s.bind(8, r.ai_template_used),
        s.bind(9, r.cloud_transcript), s.bind(10, std::int64_t{r.audio_deleted ? 1 : 0}), s.bind(11, r.speaker_map),
        s.bind(12, r.cloud_segments), s.bind(13, r.processing_state)}) {
    if (!bound.ok()) return bound;
  }
  return s.execute();
}

// Steps 5 to 8 of a save: the row and its segments in one transaction. Answers the new id.
Result<std::int64_t> insert_recording_with_segments(const std::filesystem::path& db_path, const Recording& r,
                                                    const std::vector<Segment>& segments) {
  Result<db::Connection> conn = db::Connection::open(db_path);
  if (!conn.ok()) return Error{conn.error()};
  // Declared after the connection and therefore destroyed before it, so that an early return can
  // still roll back on an open connection.
  Result<db::Transaction> tx = db::Transaction::begin(conn.value());
  if (!tx.ok()) return Error{tx.error()};
  if (Status inserted = insert_recording(conn.value(), r); !inserted.ok()) return Error{inserted.error()};
  // Must be read before the segments are inserted: each of those inserts changes the connection's
  // last row id, and the recording would then get a segment's id.
  const std::int64_t id = conn.value().last_insert_rowid();
  if (Status written = db::insert_segments(conn.value(), id, segments); !written.ok()) return Error{written.error()};
  if (Status committed = tx.value().commit(); !committed.ok()) return Error{committed.error()};
  return id;
}

// Whether `source` is the library itself or one of its journal files.
bool is_library_file(const std::filesystem::path& db_path, const struct stat& source) {
  // Compares device and inode rather than names, so another spelling of the path or a hard link is
  // recognised too. A journal file that does not exist fails its lstat and is passed over.
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
    struct stat st {};
    const std::string name = db_path.native() + suffix;
    if (::lstat(name.c_str(), &st) == 0 && st.st_dev == source.st_dev && st.st_ino == source.st_ino) return true;
  }
  return false;
}

// Whether a row of the library already names `candidate` (by its name or its path), or names
// the very file `file` under another spelling of its path. Such a name is never given to
// another file, and such a file never gets a second row: deleting either row would take the
// other's audio.
Result<bool> row_claims(db::Connection& conn, const std::filesystem::path& candidate, const struct stat* file) {
  // Works in two ways. Without `file`, a row with the same name or path is enough to claim the
  // candidate. With `file`, such a row counts only if its path is the candidate's or leads to the
  // same device and inode.
  Result<db::Statement> stmt = conn.prepare("SELECT file_path FROM recordings WHERE filename = ?1 OR file_path = ?2");
  if (!stmt.ok()) return Error{stmt.error()};
  const std::string name = db::path_to_text(candidate.filename());
  const std::string path = db::path_to_text(candidate);
  for (Status bound : {stmt.value().bind(1, std::string_view(name)), stmt.value().bind(2, std::string_view(path))}) {
    if (!bound.ok()) return Error{bound.error()};
  }
  for (;;) {
    Result<bool> row = stmt.value().step();
    if (!row.ok()) return Error{row.error()};
    if (!row.value()) return false;
    // No file to compare with: the name itself is taken, even if the audio of that row is no
    // longer on disk.
    if (file == nullptr) return true;
    Result<std::string> held = stmt.value().column_text(0);
    if (!held.ok()) return true;  // unreadable: count it as held
    if (held.value() == path) return true;
    struct stat st {};
    if (::lstat(held.value().c_str(), &st) == 0 && st.st_dev == file->st_dev && st.st_ino == file->st_ino) return true;
  }
}

// `moved` decides what a failed save does: a file that was moved in goes back, while one that
// already lay in the folder must stay there.
struct Placement {
  std::filesystem::path destination;
  bool moved = false;  // false: the file already lay there
};

// Moves the file into the library folder. Never replaces a file there, nor takes a name that a
// row holds: such a name gets a numeric suffix. A file already in place stays as it is, unless
// a row holds it already (then the save is refused).
Result<Placement> place_in_library(const std::filesystem::path& db_path, const std::filesystem::path& recordings_dir,
                                   const std::filesystem::path& source, const std::filesystem::path& file_name,
                                   const struct stat& st) {
  Result<db::Connection> conn = db::Connection::open(db_path);
  if (!conn.ok()) return Error{conn.error()};
  // Gives the final error a reason even when rows claimed all 10000 names and no move was ever
  // tried.
  std::string last_error = db::os_error_text(EEXIST);
  for (int attempt = 0; attempt < 10000; ++attempt) {
    const std::filesystem::path destination = recordings_dir / candidate_name(file_name, attempt);
    struct stat there {};
    // The source already lies under this candidate name. This is tested before the name is, since
    // moving a file onto itself would fail as taken and wrongly lead to a suffix.
    if (::lstat(destination.c_str(), &there) == 0 && there.st_dev == st.st_dev && there.st_ino == st.st_ino) {
      Result<bool> held = row_claims(conn.value(), destination, &st);
      if (!held.ok()) return Error{held.error()};
      if (held.value()) return Error{fmt::format("Filen finns redan i biblioteket: {}", db::path_to_text(source))};
      return Placement{destination, false};
    }
    Result<bool> held = row_claims(conn.value(), destination, nullptr);
    if (!held.ok()) return Error{held.error()};
    // The name belongs to a row, so the next suffix is tried: with rows for "tal.wav" and
    // "tal-1.wav" the file becomes "tal-2.wav", provided that no file has that name.
    if (held.value()) continue;
    int err = 0;
    // There is no separate test for a file at the destination. The move itself refuses with
    // EEXIST, so a file that appears at the last moment is not overwritten either.
    Result<Unit> move = db::move_file_no_replace(source, destination, &err);
    if (move.ok()) return Placement{destination, true};
    // Just a taken name is worth another attempt; a full disk or missing access would fail the
    // same way under the next name.
    if (err != EEXIST) return Error{fmt::format("Failed to copy file: {}", move.error())};
    last_error = move.error();
  }
  return Error{fmt::format("Failed to copy file: {}", last_error)};
}

// After a failed save the file goes back to its old folder: under its old name, or, when that
// has been taken meanwhile, under the first free "name-N.ext" there. Never over another file.
void move_back_after_failed_save(const std::filesystem::path& destination, const std::filesystem::path& source) {
  // Problems here are only logged, because the caller returns the error that made the save fail.
  int err = 0;
  Result<Unit> back = db::move_file_no_replace(destination, source, &err);
  if (back.ok()) return;
  if (err == EEXIST) {
    const std::filesystem::path folder = source.parent_path();
    // Starts at 1, since attempt 0 is the old name that was just refused. The loop goes on only
    // while names are taken; another error ends it and is the one logged below.
    for (int attempt = 1; attempt < 10000 && err == EEXIST; ++attempt) {
      const std::filesystem::path other = folder / candidate_name(source.filename(), attempt);
      back = db::move_file_no_replace(destination, other, &err);
      if (back.ok()) {
        log_line(fmt::format("Warning: moved {} back as {} after failed save: {} is taken",
                             db::path_to_text(destination), db::path_to_text(other), db::path_to_text(source)),
                 LogStream::Stderr);
        return;
      }
    }
  }
  // The file then remains in the library folder without a row, and the log line tells where it is.
  log_line(
      fmt::format("Warning: could not move {} back after failed save: {}", db::path_to_text(destination), back.error()),
      LogStream::Stderr);
}

}  // namespace

// The record is taken by value because its name and path are rewritten on the way; the returned
// copy holds the final ones and the new id.
Result<Recording> DatabaseManager::save_recording(Recording recording, const std::vector<Segment>& segments) const {
  // C file calls stop at a NUL byte, so the path checked and moved would be a shorter one than the
  // text in the record.
  if (has_nul_byte(recording.file_path)) return Error{std::string(kNulInPathText)};
  const std::filesystem::path source(recording.file_path);
  // Filled by the lstat below. Its device and inode later identify the file, both against the
  // library's own files and against a file already in place.
  struct stat st {};
  // Only a regular file is taken into the library, never a link (the path may come from the page).
  if (recording.file_path.empty() || ::lstat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return Error{fmt::format("Source Audio File not found: {}", recording.file_path)};
  }
  if (is_library_file(db_path_, st)) {
    return Error{fmt::format("Åtkomst nekad: bibliotekets egen fil får inte flyttas: {}", recording.file_path)};
  }
  std::optional<std::filesystem::path> file_name = last_file_name(source);
  if (!file_name) return Error{"Invalid filename"};

  Result<Placement> placed = place_in_library(db_path_, recordings_dir_, source, *file_name, st);
  if (!placed.ok()) return Error{placed.error()};
  const std::filesystem::path destination = placed.value().destination;
  const bool moved = placed.value().moved;

  // The row must name the file as it was placed: a "tal.wav" that got a suffix is stored as
  // "tal-1.wav", in both name and path.
  recording.filename = db::path_to_text(destination.filename());
  recording.file_path = db::path_to_text(destination);

  Result<std::int64_t> id = insert_recording_with_segments(db_path_, recording, segments);
  if (!id.ok()) {
    // By now the transaction has been rolled back and its connection closed, so no row points at
    // the file while it is moved back.
    if (moved) move_back_after_failed_save(destination, source);
    return Error{id.error()};
  }
  recording.id = id.value();
  return recording;
}

// The new segments and the cleared "interrupted" state are committed together. A row still in
// processing keeps its state, since clear_interrupted_state matches "interrupted" alone.
Status DatabaseManager::update_segments(std::int64_t recording_id, const std::vector<Segment>& segments) const {
  Result<db::Connection> conn = db::Connection::open(db_path_);
  if (!conn.ok()) return Error{conn.error()};
  Result<db::Transaction> tx = db::Transaction::begin(conn.value());
  if (!tx.ok()) return Error{tx.error()};
  if (Status replaced = db::replace_segments(conn.value(), recording_id, segments); !replaced.ok()) return replaced;
  if (Status cleared = db::clear_interrupted_state(conn.value(), recording_id); !cleared.ok()) return cleared;
  return tx.value().commit();
}

// Stores the result of a processing run only if the row is still in processing. An empty optional
// means that it was not, or that the row is gone; this is no error, and nothing is written.
Result<std::optional<Recording>> DatabaseManager::finish_processing(std::int64_t recording_id,
                                                                    const std::vector<Segment>& segments,
                                                                    const std::optional<std::string>& new_state) const {
  Result<db::Connection> conn = db::Connection::open(db_path_);
  if (!conn.ok()) return Error{conn.error()};
  {
    Result<db::Transaction> tx = db::Transaction::begin(conn.value());
    if (!tx.ok()) return Error{tx.error()};
    // The UPDATE is both the test and the change, so no other writer can alter the state between
    // the two. The number of changed rows below tells whether it matched.
    Result<db::Statement> stmt =
        conn.value().prepare("UPDATE recordings SET processing_state = ?1 WHERE id = ?2 AND processing_state = ?3");
    if (!stmt.ok()) return Error{stmt.error()};
    db::Statement& s = stmt.value();
    for (Status bound : {s.bind(1, new_state), s.bind(2, recording_id), s.bind(3, kStateProcessing)}) {
      if (!bound.ok()) return Error{bound.error()};
    }
    if (Status done = s.execute(); !done.ok()) return Error{done.error()};
    if (conn.value().changes() == 0) return std::optional<Recording>{};  // the transaction rolls back
    if (Status replaced = db::replace_segments(conn.value(), recording_id, segments); !replaced.ok()) {
      return Error{replaced.error()};
    }
    if (Status committed = tx.value().commit(); !committed.ok()) return Error{committed.error()};
  }
  // get_recording opens its own connection and sees committed data only, hence after the block
  // above. If it fails, the segments are stored all the same.
  Result<Recording> row = get_recording(recording_id);
  if (!row.ok()) return Error{row.error()};
  return std::optional<Recording>{std::move(row).value()};
}

// Adds to the stored segments without touching the state. True means committed, also for an empty
// list; false means that the row is missing or no longer in processing.
Result<bool> DatabaseManager::append_segments_if_processing(std::int64_t recording_id,
                                                            const std::vector<Segment>& segments) const {
  Result<db::Connection> conn = db::Connection::open(db_path_);
  if (!conn.ok()) return Error{conn.error()};
  // Covers both the check and the insert, so segments are not added to a row whose state changed
  // in between.
  Result<db::Transaction> tx = db::Transaction::begin(conn.value());
  if (!tx.ok()) return Error{tx.error()};
  Result<db::Statement> stmt =
      conn.value().prepare("SELECT count(*) FROM recordings WHERE id = ?1 AND processing_state = ?2");
  if (!stmt.ok()) return Error{stmt.error()};
  db::Statement& s = stmt.value();
  for (Status bound : {s.bind(1, recording_id), s.bind(2, kStateProcessing)}) {
    if (!bound.ok()) return Error{bound.error()};
  }
  Result<bool> row = s.step();
  if (!row.ok()) return Error{row.error()};
  if (!row.value()) return Error{std::string(db::kNoRows)};
  Result<std::int64_t> count = s.column_i64(0);
  if (!count.ok()) return Error{count.error()};
  // The count has been copied out, so the SELECT is released before the insert and the commit.
  stmt = db::Statement();
  if (count.value() < 1) return false;
  if (Status written = db::insert_segments(conn.value(), recording_id, segments); !written.ok()) {
    return Error{written.error()};
  }
  if (Status committed = tx.value().commit(); !committed.ok()) return Error{committed.error()};
  return true;
}

// Marks all rows in processing at once, whoever works on them. After this, finish_processing and
// append_segments_if_processing turn those rows away, so it must not run while a job is still
// expected to deliver. Answers the number of rows changed.
Result<std::uint64_t> DatabaseManager::mark_processing_as_interrupted() const {
  Result<db::Connection> conn = db::Connection::open(db_path_);
  if (!conn.ok()) return Error{conn.error()};
  Result<db::Statement> stmt =
      conn.value().prepare("UPDATE recordings SET processing_state = ?1 WHERE processing_state = ?2");
  if (!stmt.ok()) return Error{stmt.error()};
  db::Statement& s = stmt.value();
  for (Status bound : {s.bind(1, kStateInterrupted), s.bind(2, kStateProcessing)}) {
    if (!bound.ok()) return Error{bound.error()};
  }
  if (Status done = s.execute(); !done.ok()) return Error{done.error()};
  return conn.value().changes();
}

// Compares by number alone: the stored segments are taken to be the first ones of `segments`, in
// the same order. With 3 stored and 5 given, the last two are added and the answer is 2.
Result<std::size_t> DatabaseManager::append_missing_segments(const std::string& filename,
                                                             const std::vector<Segment>& segments) const {
  Result<db::Connection> conn = db::Connection::open(db_path_);
  if (!conn.ok()) return Error{conn.error()};
  Result<db::Transaction> tx = db::Transaction::begin(conn.value());
  if (!tx.ok()) return Error{tx.error()};
  // Several rows may share a file name; the one with the highest id wins, among those that have a
  // processing state. Completed rows, where it is NULL, are never extended.
  Result<db::Statement> stmt = conn.value().prepare(
      "SELECT id, (SELECT count(*) FROM segments WHERE segments.recording_id = recordings.id) FROM recordings "
      "WHERE filename = ?1 AND processing_state IS NOT NULL ORDER BY id DESC LIMIT 1");
  if (!stmt.ok()) return Error{stmt.error()};
  if (Status bound = stmt.value().bind(1, std::string_view(filename)); !bound.ok()) return Error{bound.error()};
  Result<bool> row = stmt.value().step();
  if (!row.ok()) return Error{row.error()};
  // No such row answers 0, just as when nothing is missing, so the caller cannot tell the two
  // apart.
  if (!row.value()) return std::size_t{0};
  Result<std::int64_t> id = stmt.value().column_i64(0);
  Result<std::int64_t> held = stmt.value().column_i64(1);
  if (!id.ok()) return Error{id.error()};
  if (!held.ok()) return Error{held.error()};
  stmt = db::Statement();
  const auto have = static_cast<std::size_t>(std::max<std::int64_t>(held.value(), 0));
  // Also covers an empty list and more stored segments than given, and keeps the start of the
  // range below within the vector.
  if (have >= segments.size()) return std::size_t{0};
  const std::vector<Segment> missing(segments.begin() + static_cast<std::ptrdiff_t>(have), segments.end());
  if (Status written = db::insert_segments(conn.value(), id.value(), missing); !written.ok()) {
    return Error{written.error()};
  }
  if (Status committed = tx.value().commit(); !committed.ok()) return Error{committed.error()};
  return missing.size();
}

}  // namespace vokt
