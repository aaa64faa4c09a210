/*
 * Builds the on-disk state that tests run against: a scratch folder, an SQLite meeting library and
 * a session file. A test usually makes a TempDir, opens a Library on a path inside it, and passes
 * the id returned by add() to segment(). Library keeps its connection open for its whole life, so
 * it should be destroyed before the folder that holds its file. SQL failures surface as
 * exceptions.
 */
#pragma once
// Test helpers: temporary folders, a meeting library built by SQL, session files.

#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

namespace vokt::mcp::testing {

// Owns a uniquely named folder and deletes it with all its contents at the end of the scope;
// copying is off so that two objects never delete the same folder.
class TempDir {
 public:
  TempDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "vokt-mcp-test-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so templ holds the real name afterwards.
    if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The schema the window creates ("whisper.db"), optionally without the newest column.
inline std::string library_schema(bool with_processing_state = true) {
  std::string sql =
      "CREATE TABLE recordings (id INTEGER PRIMARY KEY, filename TEXT NOT NULL, file_path TEXT NOT NULL, "
      "duration_sec REAL NOT NULL, created_at TEXT NOT NULL, sync_status TEXT DEFAULT 'local', cloud_job_id TEXT, "
      "analysis_json TEXT, ai_template_used TEXT, cloud_transcript TEXT, audio_deleted INTEGER NOT NULL DEFAULT 0, "
      "speaker_map TEXT, cloud_segments TEXT";
  // Leaving this column out gives a library as it was before the column existed, for testing
  // readers against the older layout.
  if (with_processing_state) sql += ", processing_state TEXT";
  sql +=
      ");"
      "CREATE TABLE segments (id INTEGER PRIMARY KEY, recording_id INTEGER NOT NULL, start_time REAL NOT NULL, "
      "end_time REAL NOT NULL, text TEXT NOT NULL, speaker TEXT NOT NULL, "
      "FOREIGN KEY(recording_id) REFERENCES recordings(id) ON DELETE CASCADE);"
      "CREATE INDEX IF NOT EXISTS idx_segments_recording_id ON segments(recording_id);";
  return sql;
}

// One recordings row with usable defaults, so a test sets only what it is about. An empty optional
// is stored as NULL, which differs from an optional holding an empty string.
struct MeetingFixture {
  std::string filename = "session_1709626000000.wav";
  std::string created_at = "2024-03-05T08:05:59Z";
  double duration_sec = 3600;
  std::optional<std::string> analysis_json;
  std::optional<std::string> ai_template_used;
  std::optional<std::string> cloud_transcript;
  std::optional<std::string> cloud_segments;
  std::optional<std::string> speaker_map;
  std::optional<std::string> processing_state;
};

class Library {
 public:
  explicit Library(const std::filesystem::path& db_path, bool with_processing_state = true)
      : with_state_(with_processing_state) {
    // SQLite creates the file when it is missing. The path must not already hold these tables, as
    // the plain CREATE TABLE would then fail and the constructor throw.
    if (sqlite3_open(db_path.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("open failed");
    exec(library_schema(with_processing_state));
  }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  ~Library() { sqlite3_close(db_); }

  void exec(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      // The message belongs to SQLite, so it is copied before it is freed.
      std::string message = err ? err : "?";
      sqlite3_free(err);
      throw std::runtime_error(message + " in " + sql);
    }
  }

  std::int64_t add(const MeetingFixture& m) {
    // Preparing an INSERT that names a column the table lacks fails, hence one statement for each
    // layout.
    const char* sql = with_state_
                          ? "INSERT INTO recordings (filename, file_path, duration_sec, created_at, analysis_json, "
                            "ai_template_used, cloud_transcript, cloud_segments, speaker_map, processing_state) "
                            "VALUES (?1, '/x', ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)"
                          : "INSERT INTO recordings (filename, file_path, duration_sec, created_at, analysis_json, "
                            "ai_template_used, cloud_transcript, cloud_segments, speaker_map) "
                            "VALUES (?1, '/x', ?2, ?3, ?4, ?5, ?6, ?7, ?8)";
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db_, sql, -1, &s, nullptr);
    sqlite3_bind_text(s, 1, m.filename.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(s, 2, m.duration_sec);
    sqlite3_bind_text(s, 3, m.created_at.c_str(), -1, SQLITE_TRANSIENT);
    // The order must match the column list from ?4 on. processing_state has to stay last, because
    // the older layout drops it by ending the loop one step earlier.
    const std::optional<std::string>* optionals[] = {&m.analysis_json,  &m.ai_template_used, &m.cloud_transcript,
                                                     &m.cloud_segments, &m.speaker_map,      &m.processing_state};
    for (int i = 0; i < (with_state_ ? 6 : 5); ++i) {
      if (*optionals[i]) {
        // Index 0 binds ?4 and index 5 binds ?9. SQLITE_TRANSIENT makes SQLite take its own copy
        // of the text.
        sqlite3_bind_text(s, 4 + i, (*optionals[i])->c_str(), -1, SQLITE_TRANSIENT);
      } else {
        sqlite3_bind_null(s, 4 + i);
      }
    }
    if (sqlite3_step(s) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
    sqlite3_finalize(s);
    // id is an INTEGER PRIMARY KEY and so the same as the rowid, which makes this the value for
    // segment().
    return sqlite3_last_insert_rowid(db_);
  }

  // Adds one spoken passage to a recording from add(). ?2 is used twice, so each segment lasts one
  // second: a start of 12.5 gives an end of 13.5.
  void segment(std::int64_t recording, const std::string& speaker, double start, const std::string& text) {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db_,
                       "INSERT INTO segments (recording_id, start_time, end_time, text, speaker) "
                       "VALUES (?1, ?2, ?2 + 1, ?3, ?4)",
                       -1, &s, nullptr);
    sqlite3_bind_int64(s, 1, recording);
    sqlite3_bind_double(s, 2, start);
    sqlite3_bind_text(s, 3, text.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 4, speaker.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(s) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
    sqlite3_finalize(s);
  }

  // The connection stays owned by the Library; callers must not close it.
  sqlite3* handle() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
  bool with_state_;
};

// Replaces existing content; binary mode writes the bytes unchanged, so line ends stay as given.
inline void write_file(const std::filesystem::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// A file that cannot be opened reads as an empty string.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A valid session file (expiry far ahead) with the given analytics settings.
inline std::string session_json(const std::string& extra = R"("posthog_key":null,"posthog_host":null)") {
  return R"({"user_id":"user-1","token":"tok","plan":"pro","exp":4102444800,"api_base":"https://example.invalid/api/v1",)" +
         extra + R"(,"app_version":"0.12.6"})";
}

// Sets TZ for the rest of the process (POSIX form, no time-zone data needed).
inline void set_time_zone(const char* tz) {
  ::setenv("TZ", tz, 1);
  ::tzset();
}

}  // namespace vokt::mcp::testing
