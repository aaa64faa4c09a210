// Reading, updating and deleting recordings.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include <algorithm>
#include <iterator>

#include "database/database_manager.h"
#include "database/json_writer.h"
#include "database/library_internal.h"
#include "lib/logging/log_line.h"

namespace vokt {
namespace db {

// Reads rows of the recordings table into records or straight into JSON text, and changes or
// deletes single recordings by id. The DatabaseManager methods here open their own connection on
// db_path_, so calls share no connection or statement. Rows selected with kSelectRecordingColumns
// go to one of two readers that address the columns by position: one fills a Recording, the other
// appends JSON. Updates bind their parameters through run_update, and saving a cloud result then
// also clears an "interrupted" state. Deletion removes the row first and the audio file
// afterwards.
Status fill_recording_from_row(const Statement& row, Recording& r) {
// Returns from the enclosing function with the first column error; otherwise moves the value into
// the target. The do/while makes each use behave as one statement.
#define VOKT_TAKE(expr, target)                   \
  do {                                            \
    auto taken = (expr);                          \
    if (!taken.ok()) return Error{taken.error()}; \
    target = std::move(taken).value();            \
  } while (false)
  // The numbers are positions in kSelectRecordingColumns. A column added or moved there needs the
  // same change here and in append_recording_row_json, or values land in the wrong fields. An
  // error halfway leaves the earlier fields of `r` already overwritten.
  VOKT_TAKE(row.column_i64(0), r.id);
  VOKT_TAKE(row.column_text(1), r.filename);
  VOKT_TAKE(row.column_text(2), r.file_path);
  VOKT_TAKE(row.column_f64(3), r.duration_sec);
  VOKT_TAKE(row.column_text(4), r.created_at);
  VOKT_TAKE(row.column_text(5), r.sync_status);
  VOKT_TAKE(row.column_opt_text(6), r.cloud_job_id);
  VOKT_TAKE(row.column_opt_text(7), r.analysis_json);
  VOKT_TAKE(row.column_opt_text(8), r.ai_template_used);
  VOKT_TAKE(row.column_opt_text(9), r.cloud_transcript);
  // The boolean fields are read through an integer, where any nonzero value counts as true. The
  // same variable serves column 13, the EXISTS result, which is not stored in the table but
  // computed for each row.
  std::int64_t flag = 0;
  VOKT_TAKE(row.column_i64(10), flag);
  r.audio_deleted = flag != 0;
  VOKT_TAKE(row.column_opt_text(11), r.speaker_map);
  VOKT_TAKE(row.column_opt_text(12), r.cloud_segments);
  VOKT_TAKE(row.column_i64(13), flag);
  r.has_segments = flag != 0;
  VOKT_TAKE(row.column_opt_text(14), r.processing_state);
#undef VOKT_TAKE
  return ok_status();
}

// Text columns are held as views, so nothing is copied before it is written. They must be used
// before the statement steps again, since SQLite's column text does not outlive that. A column
// error returns before the first append, leaving `out` as the caller passed it.
Status append_recording_row_json(const Statement& row, std::string& out) {
  // Every column is checked first, in column order, so that a bad row fails with the same
  // text as fill_recording_from_row; then the record is written in its key order.
  std::int64_t id = 0, audio_deleted = 0, has_segments = 0;
  double duration = 0;
  std::string_view filename, file_path, created_at, sync_status;
  std::optional<std::string_view> cloud_job_id, analysis_json, ai_template_used, cloud_transcript, speaker_map,
      cloud_segments, processing_state;
// Unlike the macro in fill_recording_from_row this one copies the value, which for numbers and
// views costs next to nothing.
#define VOKT_TAKE(expr, target)                   \
  do {                                            \
    auto taken = (expr);                          \
    if (!taken.ok()) return Error{taken.error()}; \
    target = taken.value();                       \
  } while (false)
  VOKT_TAKE(row.column_i64(0), id);
  VOKT_TAKE(row.column_text_view(1), filename);
  VOKT_TAKE(row.column_text_view(2), file_path);
  VOKT_TAKE(row.column_f64(3), duration);
  VOKT_TAKE(row.column_text_view(4), created_at);
  VOKT_TAKE(row.column_text_view(5), sync_status);
  VOKT_TAKE(row.column_opt_text_view(6), cloud_job_id);
  VOKT_TAKE(row.column_opt_text_view(7), analysis_json);
  VOKT_TAKE(row.column_opt_text_view(8), ai_template_used);
  VOKT_TAKE(row.column_opt_text_view(9), cloud_transcript);
  VOKT_TAKE(row.column_i64(10), audio_deleted);
  VOKT_TAKE(row.column_opt_text_view(11), speaker_map);
  VOKT_TAKE(row.column_opt_text_view(12), cloud_segments);
  VOKT_TAKE(row.column_i64(13), has_segments);
  VOKT_TAKE(row.column_opt_text_view(14), processing_state);
#undef VOKT_TAKE
  // `key` goes out as it stands and so must bring its own comma, quotes and colon; only the value
  // passes through the JSON string writer.
  const auto text = [&](std::string_view key, std::string_view value) {
    out += key;
    append_json_string(out, value);
  };
  // A missing value is written as null and its key is kept, so each record has the same set of
  // keys. An empty but present text takes the string branch and does not become null.
  const auto opt_text = [&](std::string_view key, const std::optional<std::string_view>& value) {
    out += key;
    if (value) {
      append_json_string(out, *value);
    } else {
      out += "null";
    }
  };
  // From here on the order is that of the JSON keys, not of the columns: cloud_segments (column
  // 12) is written before speaker_map (column 11). A row with id 7 begins {"id":7,"filename":
  out += "{\"id\":";
  fmt::format_to(std::back_inserter(out), "{}", id);
  text(",\"filename\":", filename);
  text(",\"file_path\":", file_path);
  out += ",\"duration_sec\":";
  out += format_f64(duration);
  text(",\"created_at\":", created_at);
  text(",\"sync_status\":", sync_status);
  opt_text(",\"cloud_job_id\":", cloud_job_id);
  opt_text(",\"analysis_json\":", analysis_json);
  opt_text(",\"ai_template_used\":", ai_template_used);
  opt_text(",\"cloud_transcript\":", cloud_transcript);
  opt_text(",\"cloud_segments\":", cloud_segments);
  opt_text(",\"speaker_map\":", speaker_map);
  out += audio_deleted != 0 ? ",\"audio_deleted\":true" : ",\"audio_deleted\":false";
  out += has_segments != 0 ? ",\"has_segments\":true" : ",\"has_segments\":false";
  opt_text(",\"processing_state\":", processing_state);
  out += '}';
  return ok_status();
}

// Starts from a default record, so a failure discards the half-filled one and passes on just the
// error text.
Result<Recording> recording_from_row(const Statement& row) {
  Recording r;
  if (Status filled = fill_recording_from_row(row, r); !filled.ok()) return Error{filled.error()};
  return r;
}

}  // namespace db

namespace {

// One statement with text or integer parameters, on its own (autocommit).
Status run_update(
    db::Connection& conn, std::string_view sql,
    std::initializer_list<std::variant<std::int64_t, std::string_view, std::optional<std::string>>> params) {
  Result<db::Statement> stmt = conn.prepare(sql);
  if (!stmt.ok()) return Error{stmt.error()};
  // SQLite numbers parameters from 1, so the position in `params` must match ?1, ?2 and so on in
  // the statement. For {analysis, template, 7} the id 7 is bound to ?3.
  int index = 1;
  for (const auto& param : params) {
    Status bound = std::visit([&](const auto& v) { return stmt.value().bind(index, v); }, param);
    if (!bound.ok()) return bound;
    ++index;
  }
  // Success means that the statement ran, not that it met a row: an UPDATE for an unknown id
  // changes nothing and still answers ok.
  return stmt.value().execute();
}

// For updates that need no second step: the connection lasts for this one statement. Callers with
// more to do on the same connection open it themselves and call run_update.
Status open_and_update(
    const std::filesystem::path& db_path, std::string_view sql,
    std::initializer_list<std::variant<std::int64_t, std::string_view, std::optional<std::string>>> params) {
  Result<db::Connection> conn = db::Connection::open(db_path);
  if (!conn.ok()) return Error{conn.error()};
  return run_update(conn.value(), sql, params);
}

// After a cloud result: an "interrupted" row becomes complete; a failure is only logged.
void clear_interrupted_after_cloud_result(db::Connection& conn, std::int64_t id) {
  // The cloud result was committed by its own statement before this runs. Returning the error
  // would report a failed save although the data is stored.
  if (Status cleared = db::clear_interrupted_state(conn, id); !cleared.ok()) {
    log_line(fmt::format("Warning: could not clear interrupted state for recording {}: {}", id, cleared.error()),
             LogStream::Stderr);
  }
}

// How many rows "recordings" probably has, cheaply: its largest row id (a walk down the right
// edge of the table), bounded so that a library with many deleted rows asks for little more.
std::size_t row_count_hint(db::Connection& conn) {
  // Failures answer 0 because this is only a size hint: the caller then simply reserves nothing
  // and its own query reports the real error.
  Result<db::Statement> stmt = conn.prepare("SELECT max(rowid) FROM recordings");
  if (!stmt.ok()) return 0;
  Result<bool> row = stmt.value().step();
  // On an empty table max() still gives one row, holding NULL, so the type is checked before the
  // value is read.
  if (!row.ok() || !row.value() || stmt.value().column_type(0) != SQLITE_INTEGER) return 0;
  const std::int64_t max_id = stmt.value().column_i64(0).value();
  // The limit is 131072. A largest id of 500 gives 500 even if just 20 rows remain; an id of
  // 3000000 gives 131072.
  return max_id <= 0 ? 0 : static_cast<std::size_t>(std::min<std::int64_t>(max_id, 1 << 17));
}

}  // namespace

// Lists the newest created_at first. One unreadable row fails the whole call, so a caller never
// gets a shortened list that looks complete.
Result<std::vector<Recording>> DatabaseManager::list_recordings() const {
  Result<db::Connection> conn = db::Connection::open(db_path_);
  if (!conn.ok()) return Error{conn.error()};
  Result<db::Statement> stmt =
      conn.value().prepare(std::string(db::kSelectRecordingColumns) + "FROM recordings ORDER BY created_at DESC");
  if (!stmt.ok()) return Error{stmt.error()};
  std::vector<Recording> list;
  // Growing a list of large records step by step costs more than the query itself.
  list.reserve(row_count_hint(conn.value()));
  for (;;) {
    Result<bool> row = stmt.value().step();
    if (!row.ok()) return Error{row.error()};
    if (!row.value()) break;
    // The new record is filled in its place in the list, which spares moving it there. On failure
    // it sits half filled at the end, but the list is dropped with the error.
    if (Status filled = db::fill_recording_from_row(stmt.value(), list.emplace_back()); !filled.ok()) {
      return Error{filled.error()};
    }
  }
  return list;
}

// Gives the same rows in the same order as list_recordings, without building records. An empty
// table gives "[]"; on an error the text written so far is discarded.
Result<std::string> DatabaseManager::list_recordings_json() const {
  Result<db::Connection> conn = db::Connection::open(db_path_);
  if (!conn.ok()) return Error{conn.error()};
  Result<db::Statement> stmt =
      conn.value().prepare(std::string(db::kSelectRecordingColumns) + "FROM recordings ORDER BY created_at DESC");
  if (!stmt.ok()) return Error{stmt.error()};
  // Feeds the reservation after the first record. With 1000 bytes written and 200 rows it asks for
  // 200000 plus a quarter, 250000 bytes, and never for more than 2^27. Too low a hint only means
  // that the text grows on its own later.
  const std::size_t rows = row_count_hint(conn.value());
  std::string out;
  out += '[';
  for (bool first = true;; first = false) {
    Result<bool> row = stmt.value().step();
    if (!row.ok()) return Error{row.error()};
    if (!row.value()) break;
    if (!first) out += ',';
    if (Status written = db::append_recording_row_json(stmt.value(), out); !written.ok()) {
      return Error{written.error()};
    }
    // Sized from the first record: a text of megabytes grown by doubling is copied and
    // faulted in several times over.
    if (first) out.reserve(std::min<std::size_t>(out.size() * rows + out.size() * rows / 4, std::size_t{1} << 27));
  }
  out += ']';
  return out;
}

Result<Recording> DatabaseManager::get_recording(std::int64_t id) const {
  Result<db::Connection> conn = db::Connection::open(db_path_);
  if (!conn.ok()) return Error{conn.error()};
  Result<db::Statement> stmt =
      conn.value().prepare(std::string(db::kSelectRecordingColumns) + "FROM recordings WHERE id = ?1");
  if (!stmt.ok()) return Error{stmt.error()};
  if (Status bound = stmt.value().bind(1, id); !bound.ok()) return Error{bound.error()};
  Result<bool> row = stmt.value().step();
  if (!row.ok()) return Error{row.error()};
  // A missing id is reported with the kNoRows text, which lets a caller tell it from a failure of
  // SQLite.
  if (!row.value()) return Error{std::string(db::kNoRows)};
  return db::recording_from_row(stmt.value());
}

// An unknown recording and one without segments both give an empty list, not an error. Segments
// with the same start time come in no promised order.
Result<std::vector<Segment>> DatabaseManager::get_segments(std::int64_t recording_id) const {
  Result<db::Connection> conn = db::Connection::open(db_path_);
  if (!conn.ok()) return Error{conn.error()};
  Result<db::Statement> stmt = conn.value().prepare(
      "SELECT id, recording_id, start_time, end_time, text, speaker FROM segments WHERE recording_id = ?1 "
      "ORDER BY start_time ASC");
  if (!stmt.ok()) return Error{stmt.error()};
  db::Statement& s = stmt.value();
  if (Status bound = s.bind(1, recording_id); !bound.ok()) return Error{bound.error()};
  std::vector<Segment> list;
  for (;;) {
    Result<bool> row = s.step();
    if (!row.ok()) return Error{row.error()};
    if (!row.value()) break;
    Segment segment;
    // The column numbers follow the SELECT above. The first column that cannot be read ends the
    // call, and the segments gathered so far are dropped.
    Result<std::int64_t> id = s.column_i64(0);
    if (!id.ok()) return Error{id.error()};
    segment.id = id.value();
    Result<std::int64_t> owner = s.column_i64(1);
    if (!owner.ok()) return Error{owner.error()};
    segment.recording_id = owner.value();
    Result<double> start = s.column_f64(2);
    if (!start.ok()) return Error{start.error()};
    segment.start_time = start.value();
    Result<double> end = s.column_f64(3);
    if (!end.ok()) return Error{end.error()};
    segment.end_time = end.value();
    Result<std::string> text = s.column_text(4);
    if (!text.ok()) return Error{text.error()};
    segment.text = std::move(text).value();
    Result<std::string> speaker = s.column_text(5);
    if (!speaker.ok()) return Error{speaker.error()};
    segment.speaker = std::move(speaker).value();
    list.push_back(std::move(segment));
  }
  return list;
}

// Both columns change in one statement, so an analysis is never stored beside the template name of
// an earlier one.
Status DatabaseManager::save_analysis(std::int64_t id, const std::string& analysis,
                                      const std::string& template_name) const {
  return open_and_update(db_path_, "UPDATE recordings SET analysis_json = ?1, ai_template_used = ?2 WHERE id = ?3",
                         {std::string_view(analysis), std::string_view(template_name), id});
}

Status DatabaseManager::save_speaker_map(std::int64_t id, const std::string& speaker_map) const {
  return open_and_update(db_path_, "UPDATE recordings SET speaker_map = ?1 WHERE id = ?2",
                         {std::string_view(speaker_map), id});
}

// cloud_job_id is written on every call, so leaving it out does not keep the stored one.
Status DatabaseManager::update_sync_status(std::int64_t id, const std::string& status,
                                           const std::optional<std::string>& cloud_job_id) const {
  return open_and_update(db_path_, "UPDATE recordings SET sync_status = ?1, cloud_job_id = ?2 WHERE id = ?3",
                         {std::string_view(status), cloud_job_id, id});
}

// The two steps are separate commits on one connection. If the process stops between them, the
// segments are stored while the row still says "interrupted".
Status DatabaseManager::save_cloud_segments(std::int64_t id, const std::string& cloud_segments) const {
  Result<db::Connection> conn = db::Connection::open(db_path_);
  if (!conn.ok()) return Error{conn.error()};
  Status updated = run_update(conn.value(), "UPDATE recordings SET cloud_segments = ?1 WHERE id = ?2",
                              {std::string_view(cloud_segments), id});
  if (!updated.ok()) return updated;
  clear_interrupted_after_cloud_result(conn.value(), id);
  return ok_status();
}

Status DatabaseManager::save_cloud_transcript(std::int64_t id, const std::string& transcript) const {
  Result<db::Connection> conn = db::Connection::open(db_path_);
  if (!conn.ok()) return Error{conn.error()};
  Status updated = run_update(conn.value(), "UPDATE recordings SET cloud_transcript = ?1 WHERE id = ?2",
                              {std::string_view(transcript), id});
  if (!updated.ok()) return updated;
  // Reached only once the transcript is stored, so a failed save leaves the "interrupted" mark in
  // place.
  clear_interrupted_after_cloud_result(conn.value(), id);
  return ok_status();
}

// The row goes before the file. If deleting the row fails, the audio is untouched; if removing the
// file fails, the error comes back although the row is already gone, and a second call then
// answers kNoRows.
Status DatabaseManager::delete_recording(std::int64_t id) const {
  std::string file_path;
  {
    Result<db::Connection> conn = db::Connection::open(db_path_);
    if (!conn.ok()) return Error{conn.error()};
    Result<db::Statement> stmt = conn.value().prepare("SELECT file_path FROM recordings WHERE id = ?1");
    if (!stmt.ok()) return Error{stmt.error()};
    if (Status bound = stmt.value().bind(1, id); !bound.ok()) return bound;
    Result<bool> row = stmt.value().step();
    if (!row.ok()) return Error{row.error()};
    if (!row.value()) return Error{std::string(db::kNoRows)};
    Result<std::string> path = stmt.value().column_text(0);
    if (!path.ok()) return Error{path.error()};
    file_path = std::move(path).value();
    // The SELECT is let go before the DELETE on the same connection, so no open read remains on
    // the table. The path was moved into file_path first and does not depend on it.
    stmt = db::Statement();
    // The segments go with the row through the foreign key's cascade.
    if (Status deleted = run_update(conn.value(), "DELETE FROM recordings WHERE id = ?1", {id}); !deleted.ok()) {
      return deleted;
    }
  }

  // The audio file goes only when it lies inside the library's folder. A link there is removed
  // itself: its target may be another recording's audio.
  std::error_code ec;
  const std::optional<std::filesystem::path> entry = db::entry_path(file_path, ec);
  if (!entry) return ok_status();  // its folder is gone, or the path names no file
  struct stat st {};
  if (::lstat(entry->c_str(), &st) != 0) return ok_status();  // already gone
  // is_within compares canonical paths, so the library folder is resolved too; entry_path has
  // already resolved the folder of the file.
  const std::filesystem::path canonical_dir = std::filesystem::canonical(recordings_dir_, ec);
  // A file elsewhere stays on disk and the call still succeeds, since the row is deleted.
  if (ec || !db::is_within(entry->parent_path(), canonical_dir)) return ok_status();
  // ENOENT means that the file vanished after the lstat above, which is the wanted end state and
  // no error.
  if (::unlink(entry->c_str()) != 0 && errno != ENOENT) {
    return Error{fmt::format("Failed to delete file: {}", db::os_error_text(errno))};
  }
  return ok_status();
}

// Answers whether the name is in use, not how often: a count of 3 gives true, 0 gives false.
Result<bool> DatabaseManager::count_by_filename(const std::string& filename) const {
  Result<db::Connection> conn = db::Connection::open(db_path_);
  if (!conn.ok()) return Error{conn.error()};
  Result<db::Statement> stmt = conn.value().prepare("SELECT count(*) FROM recordings WHERE filename = ?1");
  if (!stmt.ok()) return Error{stmt.error()};
  if (Status bound = stmt.value().bind(1, std::string_view(filename)); !bound.ok()) return Error{bound.error()};
  // count(*) without GROUP BY gives one row even when nothing matches, so a free name arrives here
  // as the value 0.
  Result<bool> row = stmt.value().step();
  if (!row.ok()) return Error{row.error()};
  if (!row.value()) return Error{std::string(db::kNoRows)};
  Result<std::int64_t> count = stmt.value().column_i64(0);
  if (!count.ok()) return Error{count.error()};
  return count.value() > 0;
}

}  // namespace vokt
