// How long listing the whole library takes (the body of get_recordings), with and without its
// JSON reply, beside the same statement run through the plain SQLite API in the same rounds.

#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "database/database_manager.h"
#include "database/library_internal.h"
#include "database/sqlite_connection.h"

namespace {

// The check in each round expects exactly this many rows, so a kept library built with another
// count is rejected. Delete the kept folder after changing it.
constexpr int kRecordings = 10000;
constexpr int kSegmentsEach = 200;
// An odd count makes the median a round that was really measured: for 9, the fifth fastest.
constexpr int kRuns = 9;

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Both in milliseconds. The best is the figure least disturbed by other load, and the printed
// ratios are built on it.
struct Figures {
  double best = 0;
  double median = 0;
};

// Takes a copy because it sorts, so the caller's rounds keep their order. The list must not be
// empty.
Figures figures(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  return {ms.front(), ms[ms.size() / 2]};
}

// The peer: the same statement through the plain SQLite API on a fresh connection, every
// column of every row read once in its stored form. Answers the bytes seen.
vokt::Result<std::size_t> plain_sqlite_scan(const std::filesystem::path& db_path) {
  sqlite3* conn = nullptr;
  // Without SQLITE_OPEN_CREATE a missing library is an error instead of a new empty file that
  // would scan very quickly.
  if (sqlite3_open_v2(db_path.c_str(), &conn, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    // SQLite usually hands out a connection even when opening fails, and it must be closed too;
    // closing null does nothing.
    sqlite3_close(conn);
    return vokt::Error{"cannot open the library"};
  }
  sqlite3_stmt* stmt = nullptr;
  // Shares the column list with the library code, so the peer keeps reading the same columns when
  // that list changes.
  const std::string sql = std::string(vokt::db::kSelectRecordingColumns) + "FROM recordings ORDER BY created_at DESC";
  if (sqlite3_prepare_v2(conn, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    sqlite3_close(conn);
    return vokt::Error{"cannot prepare"};
  }
  std::size_t bytes = 0;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    // This bound has to follow kSelectRecordingColumns: a column after index 14 would be selected
    // but not read.
    for (int i = 0; i < 15; ++i) {
      switch (sqlite3_column_type(stmt, i)) {
        // Numbers add only 0 or 1. The point is to fetch the value and let it affect the result,
        // so that the read has a use; the total is therefore mostly text length.
        case SQLITE_INTEGER: bytes += static_cast<std::size_t>(sqlite3_column_int64(stmt, i) & 1); break;
        case SQLITE_FLOAT: bytes += sqlite3_column_double(stmt, i) > 0 ? 1 : 0; break;
        // The text is fetched before its length, so that the length is that of the UTF-8 form just
        // produced.
        case SQLITE_TEXT:
          (void)sqlite3_column_text(stmt, i);
          bytes += static_cast<std::size_t>(sqlite3_column_bytes(stmt, i));
          break;
        default: break;
      }
    }
  }
  // Finalized first, because sqlite3_close refuses to close a connection that still has a
  // statement.
  sqlite3_finalize(stmt);
  sqlite3_close(conn);
  return bytes;
}

int fail(const std::string& what) {
  std::fprintf(stderr, "bench_database_list_recordings: %s\n", what.c_str());
  return 1;
}

}  // namespace

// With a folder argument the library is kept there (and reused when it exists).
int main(int argc, char** argv) {
  std::filesystem::path root;
  const bool keep = argc > 1;
  if (keep) {
    root = argv[1];
  } else {
    // mkdtemp writes the chosen name over the X characters, so it needs this modifiable string and
    // not a constant path.
    std::string tmpl = (std::filesystem::temp_directory_path() / "vokt-bench-db-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) return fail("mkdtemp failed");
    root = tmpl;
  }
  // Has to be determined before DatabaseManager::open, which may create files in that folder
  // itself.
  const bool reuse = keep && std::filesystem::exists(root / "data" / "whisper.db");

  auto manager = vokt::DatabaseManager::open(root / "data");
  if (!manager.ok()) return fail(manager.error());
  const vokt::DatabaseManager& db = manager.value();

  // The fixture, in one transaction.
  const auto build_start = std::chrono::steady_clock::now();
  // A reused library skips all of this, so the build time printed below is then close to zero.
  if (!reuse) {
    auto conn = vokt::db::Connection::open(db.db_path());
    if (!conn.ok()) return fail(conn.error());
    auto tx = vokt::db::Transaction::begin(conn.value());
    if (!tx.ok()) return fail(tx.error());
    // Both statements are prepared once and then bound anew for each row, which keeps SQL parsing
    // out of 10,000 and 2,000,000 inserts.
    auto rec = conn.value().prepare(
        "INSERT INTO recordings (filename, file_path, duration_sec, created_at, sync_status, analysis_json, "
        "processing_state) VALUES (?1, ?2, ?3, ?4, 'local', ?5, NULL)");
    auto seg = conn.value().prepare(
        "INSERT INTO segments (recording_id, start_time, end_time, text, speaker) VALUES (?1, ?2, ?3, ?4, ?5)");
    if (!rec.ok()) return fail(rec.error());
    if (!seg.ok()) return fail(seg.error());
    const std::string analysis = R"({"summary":"Kort sammanfattning av mötet.","decisions":[],"action_items":[]})";
    // The values are derived from i alone, so each build gives the same rows. For i = 13 the date
    // is 2026-02-14T13:13:00Z and the duration 1813 s. Days stop at 28 to be valid in every month.
    // Dates repeat every 840 recordings, so the sort by created_at meets many ties.
    for (int i = 0; i < kRecordings; ++i) {
      const std::string name = fmt::format("session_{}.wav", 1700000000000LL + i);
      (void)rec.value().bind(1, std::string_view(name));
      (void)rec.value().bind(2, std::string_view((db.recordings_dir() / name).string()));
      (void)rec.value().bind(3, 1800.0 + i % 60);
      (void)rec.value().bind(
          4, std::string_view(fmt::format("2026-{:02}-{:02}T{:02}:{:02}:00Z", 1 + i % 12, 1 + i % 28, i % 24, i % 60)));
      (void)rec.value().bind(5, std::string_view(analysis));
      if (auto done = rec.value().execute(); !done.ok()) return fail(done.error());
      (void)rec.value().reset();
      // Read before the segment inserts, since each of them changes the connection's last row id.
      const std::int64_t id = conn.value().last_insert_rowid();
      // Segments start every 5 s and last 4.5 s; the last (s = 199) runs from 995 to 999.5 s. The
      // speakers alternate.
      for (int s = 0; s < kSegmentsEach; ++s) {
        (void)seg.value().bind(1, id);
        (void)seg.value().bind(2, s * 5.0);
        (void)seg.value().bind(3, s * 5.0 + 4.5);
        (void)seg.value().bind(4, std::string_view("och så bestämde vi att gå vidare med förslaget"));
        (void)seg.value().bind(5, std::string_view(s % 2 == 0 ? "DU" : "MÖTET"));
        if (auto done = seg.value().execute(); !done.ok()) return fail(done.error());
        (void)seg.value().reset();
      }
    }
    // Until this commit other connections see none of the rows, and the scan below opens its own.
    if (auto committed = tx.value().commit(); !committed.ok()) return fail(committed.error());
  }
  std::printf("fixture: %d recordings x %d segments built in %.0f ms\n", kRecordings, kSegmentsEach,
              ms_since(build_start));

  // Rounds interleave the three measurements, so that a busy moment of the machine hits them
  // alike; each figure is the best and the median over the rounds.
  std::vector<double> plain_ms, list_ms, reply_ms;
  std::size_t bytes = 0;
  std::size_t plain_bytes = 0;
  for (int run = 0; run < kRuns; ++run) {
    auto start = std::chrono::steady_clock::now();
    auto plain = plain_sqlite_scan(db.db_path());
    // The time is stored before the result is checked, here and for the two others, so the checks
    // stay outside the measurement.
    plain_ms.push_back(ms_since(start));
    if (!plain.ok()) return fail(plain.error());
    plain_bytes = plain.value();

    start = std::chrono::steady_clock::now();
    // The records are kept until the end of the round, as the JSON reply is compared with them.
    auto list = db.list_recordings();
    list_ms.push_back(ms_since(start));
    if (!list.ok()) return fail(list.error());
    // Catches an incomplete fixture as well as a kept folder with a different library, either of
    // which would make the times meaningless.
    if (list.value().size() != static_cast<std::size_t>(kRecordings)) return fail("wrong row count");

    start = std::chrono::steady_clock::now();
    auto reply = db.list_recordings_json();
    reply_ms.push_back(ms_since(start));
    if (!reply.ok()) return fail(reply.error());
    bytes = reply.value().size();
    // Proves that the direct JSON path gives byte for byte what serializing the records gives. One
    // round is enough, since nothing writes to the library between rounds, and the comparison is
    // not timed.
    if (run == 0 && reply.value() != vokt::to_json(list.value())) return fail("the reply differs from the records");
  }
  const Figures plain = figures(plain_ms), listed = figures(list_ms), replied = figures(reply_ms);
  std::printf(
      "plain sqlite3 (same statement, fresh connection, every column read, %zu bytes): best %.1f ms, median %.1f ms\n",
      plain_bytes, plain.best, plain.median);
  // The ratio divides best by best: 18 ms against 12 ms prints 1.50.
  std::printf(
      "list_recordings (records):              best %.1f ms, median %.1f ms  = %.2f x plain sqlite3 (goal <= 20 ms)\n",
      listed.best, listed.median, listed.best / plain.best);
  std::printf(
      "get_recordings reply (JSON, %zu bytes): best %.1f ms, median %.1f ms  = %.2f x plain sqlite3, %.2f x the list (goal <= 2 x the list)\n",
      bytes, replied.best, replied.median, replied.best / plain.best, replied.best / listed.best);
  std::printf("over %d interleaved rounds\n", kRuns);

  // Only the temporary library is removed; a folder named by the caller stays for the next run.
  if (!keep) {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  return 0;
}
