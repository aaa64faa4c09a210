// How long listing the whole library takes (the body of get_recordings), with its JSON text.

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
#include "database/sqlite_connection.h"

namespace {

constexpr int kRecordings = 10000;
constexpr int kSegmentsEach = 200;
constexpr int kRuns = 7;

double thread_cpu_ms() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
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
    std::string tmpl = (std::filesystem::temp_directory_path() / "vokt-bench-db-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) return fail("mkdtemp failed");
    root = tmpl;
  }
  const bool reuse = keep && std::filesystem::exists(root / "data" / "whisper.db");

  auto manager = vokt::DatabaseManager::open(root / "data");
  if (!manager.ok()) return fail(manager.error());
  const vokt::DatabaseManager& db = manager.value();

  // The fixture, in one transaction.
  const auto build_start = std::chrono::steady_clock::now();
  if (!reuse) {
    auto conn = vokt::db::Connection::open(db.db_path());
    if (!conn.ok()) return fail(conn.error());
    auto tx = vokt::db::Transaction::begin(conn.value());
    if (!tx.ok()) return fail(tx.error());
    auto rec = conn.value().prepare(
        "INSERT INTO recordings (filename, file_path, duration_sec, created_at, sync_status, analysis_json, "
        "processing_state) VALUES (?1, ?2, ?3, ?4, 'local', ?5, NULL)");
    auto seg = conn.value().prepare(
        "INSERT INTO segments (recording_id, start_time, end_time, text, speaker) VALUES (?1, ?2, ?3, ?4, ?5)");
    if (!rec.ok()) return fail(rec.error());
    if (!seg.ok()) return fail(seg.error());
    const std::string analysis = R"({"summary":"Kort sammanfattning av mötet.","decisions":[],"action_items":[]})";
    for (int i = 0; i < kRecordings; ++i) {
      const std::string name = fmt::format("session_{}.wav", 1700000000000LL + i);
      (void)rec.value().bind(1, std::string_view(name));
      (void)rec.value().bind(2, std::string_view((db.recordings_dir() / name).string()));
      (void)rec.value().bind(3, 1800.0 + i % 60);
      (void)rec.value().bind(4, std::string_view(fmt::format("2026-{:02}-{:02}T{:02}:{:02}:00Z", 1 + i % 12,
                                                             1 + i % 28, i % 24, i % 60)));
      (void)rec.value().bind(5, std::string_view(analysis));
      if (auto done = rec.value().execute(); !done.ok()) return fail(done.error());
      (void)rec.value().reset();
      const std::int64_t id = conn.value().last_insert_rowid();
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
    if (auto committed = tx.value().commit(); !committed.ok()) return fail(committed.error());
  }
  std::printf("fixture: %d recordings x %d segments built in %.0f ms\n", kRecordings, kSegmentsEach,
              ms_since(build_start));

  std::vector<double> list_ms, cpu_ms, json_ms;
  std::size_t bytes = 0;
  for (int run = 0; run < kRuns; ++run) {
    const double cpu_start = thread_cpu_ms();
    const auto start = std::chrono::steady_clock::now();
    auto list = db.list_recordings();
    list_ms.push_back(ms_since(start));
    cpu_ms.push_back(thread_cpu_ms() - cpu_start);
    if (!list.ok()) return fail(list.error());
    if (list.value().size() != static_cast<std::size_t>(kRecordings)) return fail("wrong row count");
    const auto json_start = std::chrono::steady_clock::now();
    bytes = vokt::to_json(list.value()).size();
    json_ms.push_back(ms_since(json_start) + list_ms.back());
  }
  std::sort(list_ms.begin(), list_ms.end());
  std::sort(json_ms.begin(), json_ms.end());
  std::sort(cpu_ms.begin(), cpu_ms.end());
  std::printf("list_recordings (get_recordings): median %.1f ms, min %.1f ms, max %.1f ms over %d runs (goal < 100 ms)\n",
              list_ms[kRuns / 2], list_ms.front(), list_ms.back(), kRuns);
  std::printf("list_recordings CPU time of the calling thread: median %.1f ms (less sensitive to a loaded machine)\n",
              cpu_ms[kRuns / 2]);
  std::printf("list_recordings + JSON reply (%zu bytes): median %.1f ms\n", bytes, json_ms[kRuns / 2]);

  if (!keep) {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  return 0;
}
