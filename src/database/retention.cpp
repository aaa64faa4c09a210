// Audio retention and the storage figures.

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "database/database_manager.h"
#include "database/library_internal.h"
#include "lib/logging/log_line.h"

namespace vokt {
namespace {

// A file that may be unlinked, with the size and modification time taken from one lstat. They are
// not read again before deletion, so all the sums rest on that reading.
struct Candidate {
  std::int64_t id = 0;
  std::filesystem::path path;  // its folder canonical; the entry itself is no link
  std::uint64_t size = 0;
  struct timespec modified {};
};

// Seconds decide first and nanoseconds only break a tie. Equal times are not earlier: (100, 5) is
// before (100, 6) but not before (100, 5).
bool earlier(const struct timespec& a, std::int64_t b_sec, long b_nsec) {
  return a.tv_sec < b_sec || (a.tv_sec == b_sec && a.tv_nsec < b_nsec);
}

// Only "not found" and "not a directory" mean the file is really gone.
bool really_missing(const std::error_code& ec) {
  return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
}

// A failed stat counts as zero, so storage_usage can add up database side files that may not
// exist.
std::uint64_t file_size_or_zero(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace

// Runs in three passes: collect the rows, sort out files that are missing or off limits, then
// unlink until the limits hold. Either limit may be absent; with neither, rows whose file is gone
// are still marked and nothing is unlinked.
Result<CleanupResult> DatabaseManager::cleanup_audio_files(std::optional<std::uint32_t> max_age_days,
                                                           std::optional<std::uint64_t> max_total_bytes) const {
  std::error_code ec;
  const std::filesystem::path canonical_dir = std::filesystem::canonical(recordings_dir_, ec);
  if (ec) return Error{fmt::format("Kunde inte normalisera inspelningskatalogen: {}", db::os_error_text(ec))};

  Result<db::Connection> conn = db::Connection::open(db_path_);
  if (!conn.ok()) return Error{conn.error()};

  struct Row {
    std::int64_t id;
    std::string file_path;
  };
  std::vector<Row> rows;
  {
    // IS NOT also keeps rows whose state is NULL, which a plain <> would drop. The oldest
    // recordings come first, so they are the first to go when space runs short. The list is read
    // out in full before any row is updated.
    Result<db::Statement> stmt = conn.value().prepare(
        "SELECT id, file_path FROM recordings WHERE audio_deleted = 0 AND processing_state IS NOT 'processing' "
        "ORDER BY created_at ASC");
    if (!stmt.ok()) return Error{stmt.error()};
    for (;;) {
      Result<bool> row = stmt.value().step();
      if (!row.ok() || !row.value()) break;  // a stepping error ends the list here
      Result<std::int64_t> id = stmt.value().column_i64(0);
      Result<std::string> path = stmt.value().column_text(1);
      if (!id.ok() || !path.ok()) continue;
      rows.push_back({id.value(), std::move(path).value()});
    }
  }

  Result<db::Statement> mark = conn.value().prepare("UPDATE recordings SET audio_deleted = 1 WHERE id = ?1");
  if (!mark.ok()) return Error{mark.error()};
  // One prepared UPDATE serves all rows. The reset has to come before the bind, because SQLite
  // refuses to bind to a statement that has been stepped and not reset.
  const auto mark_deleted = [&](std::int64_t id) -> Status {
    db::Statement& s = mark.value();
    if (Status reset = s.reset(); !reset.ok()) return reset;
    if (Status bound = s.bind(1, id); !bound.ok()) return bound;
    return s.execute();
  };

  // deleted_ids also receives rows whose file was already gone, while deleted_count and
  // freed_bytes grow only in the deletion loop. The list can therefore be longer than the count.
  CleanupResult result;
  std::vector<Candidate> candidates;
  for (const Row& row : rows) {
    // The entry itself, never what a link there points to.
    std::error_code path_ec;
    std::optional<std::filesystem::path> entry = db::entry_path(row.file_path, path_ec);
    struct stat st {};
    if (entry && ::lstat(entry->c_str(), &st) != 0) path_ec = std::error_code(errno, std::generic_category());
    if (path_ec || !entry) {
      // A passing failure (a denied read, say) leaves the row alone; only a file that is
      // really gone is marked.
      if (really_missing(path_ec) && mark_deleted(row.id).ok()) result.deleted_ids.push_back(row.id);
      continue;
    }
    // Links and files outside the recordings folder are never unlinked, and their rows stay
    // unmarked. Their sizes do not count towards the total either.
    if (S_ISLNK(st.st_mode) || !db::is_within(entry->parent_path(), canonical_dir)) continue;
    candidates.push_back({row.id, std::move(*entry), static_cast<std::uint64_t>(st.st_size), st.st_mtim});
  }

  std::uint64_t total = 0;
  for (const Candidate& c : candidates) total += c.size;

  // A limit that reaches back before the clock's earliest time: no file is that old.
  bool age_applies = max_age_days.has_value();
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  std::int64_t cutoff_sec = 0;
  if (age_applies) {
    // Widening before the multiplication matters: 50000 days are 4320000000 seconds, more than 32
    // bits hold.
    cutoff_sec = static_cast<std::int64_t>(now.tv_sec) - static_cast<std::int64_t>(*max_age_days) * 86400;
  }

  for (const Candidate& c : candidates) {
    // The total must exceed the limit, not just reach it. With a limit of 100 and files of 60, 50
    // and 30, the total of 140 costs the first file; the remaining 80 fits, so the others stay.
    const bool over_size = max_total_bytes.has_value() && total > *max_total_bytes;
    const bool too_old = age_applies && earlier(c.modified, cutoff_sec, now.tv_nsec);
    if (!over_size && !too_old) {
      // With no age limit, a total that fits cannot grow again, so the walk can end. With one it
      // must go on: rows are ordered by created_at but age is judged by modification time, so a
      // later row may hold an older file.
      if (!max_age_days.has_value()) break;
      continue;
    }
    // A file that vanished since the lstat counts as deleted, because the wanted state is reached.
    if (::unlink(c.path.c_str()) != 0 && errno != ENOENT) {
      const int err = errno;
      log_line(fmt::format("Warning: kunde inte radera {}: {}", db::path_to_text(c.path), db::os_error_text(err)),
               LogStream::Stderr);
      continue;
    }
    // The file is already gone here. If marking fails, the row keeps audio_deleted = 0, and a
    // later run can find the file missing and mark it then.
    if (Status marked = mark_deleted(c.id); !marked.ok()) return Error{marked.error()};
    result.deleted_ids.push_back(c.id);
    result.deleted_count += 1;
    result.freed_bytes += c.size;
    total = total > c.size ? total - c.size : 0;
  }
  return result;
}

Result<StorageUsage> DatabaseManager::storage_usage() const {
  std::error_code ec;
  std::filesystem::directory_iterator it(recordings_dir_, ec);
  if (ec) return Error{fmt::format("Kunde inte läsa inspelningskatalogen: {}", db::os_error_text(ec))};
  StorageUsage usage;
  // Only regular files directly in the folder count; subfolders and links do not. A read error
  // midway ends the walk and keeps the sums so far.
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code entry_ec;
    const std::filesystem::file_status status = it->symlink_status(entry_ec);
    if (entry_ec || status.type() != std::filesystem::file_type::regular) continue;
    const std::uintmax_t size = it->file_size(entry_ec);
    if (entry_ec) continue;
    usage.file_count += 1;
    usage.recordings_bytes += static_cast<std::uint64_t>(size);
  }
  const std::string db = db_path_.native();
  // Recent commits can sit in the "-wal" file until a checkpoint, so the main file alone would
  // understate the use.
  usage.db_bytes = file_size_or_zero(db) + file_size_or_zero(db + "-wal") + file_size_or_zero(db + "-shm");
  return usage;
}

}  // namespace vokt
