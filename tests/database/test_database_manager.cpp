/*
 * Tests DatabaseManager, the store of recordings, their segments and their audio files, against a
 * real SQLite file in a temporary folder. The Library fixture opens a fresh data folder for each
 * test; pending writes an audio file outside the library and save hands it over, which moves the
 * file and inserts the rows. Tests look at the outcome, or plant triggers and damaged rows,
 * through separate connections to the same file. The Retention fixture adds four aged recordings
 * for the cleanup tests.
 */
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

#include "database/database_manager.h"
#include "database/json_writer.h"
#include "database/library_internal.h"
#include "database/sqlite_connection.h"

namespace vokt {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Missing parent folders are made on the way, and an existing file is replaced, so tests can also
// use this to overwrite content.
void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << content;
}

// Sets the file's last-write time `days` days back from now.
void age_file(const fs::path& path, double days) {
  struct timespec times[2];
  ::clock_gettime(CLOCK_REALTIME, &times[0]);
  // Ten days become 864000 seconds. Fractions of a day work too, cut to whole seconds.
  times[0].tv_sec -= static_cast<time_t>(days * 86400);
  times[1] = times[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

fs::path make_temp_dir(const char* base) {
  // mkdtemp writes the chosen name over the X characters in place, so tmpl itself holds the
  // finished path afterwards.
  std::string tmpl = std::string(base) + "/vokt-db-test-XXXXXX";
  char* made = ::mkdtemp(tmpl.data());
  EXPECT_NE(made, nullptr);
  return fs::path(tmpl);
}

// Gives each test its own library folder and an open manager, with helpers that reach past the
// manager into the database file. Paths under root_ but outside data_ play the part of the world
// outside the library.
class Library : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = make_temp_dir(::testing::TempDir().c_str());
    data_ = root_ / "data";
    Result<DatabaseManager> db = DatabaseManager::open(data_);
    ASSERT_TRUE(db.ok()) << db.error();
    // db_ is an optional so that it can stay empty until open succeeds, and so that a test can
    // replace the manager to act out a restart.
    db_.emplace(std::move(db).value());
  }
  void TearDown() override {
    // With an error_code remove_all does not throw, so a failed cleanup cannot hide the result of
    // the test.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // A second connection to the manager's file. It sees what the manager has committed, and what it
  // commits is seen by the manager.
  db::Connection raw() {
    Result<db::Connection> conn = db::Connection::open(data_ / "whisper.db");
    EXPECT_TRUE(conn.ok());
    return std::move(conn).value();
  }

  // The query must give at least one row; the first column of the first row is the result. Later
  // rows are ignored.
  std::int64_t scalar(const std::string& sql) {
    db::Connection conn = raw();
    Result<db::Statement> stmt = conn.prepare(sql);
    EXPECT_TRUE(stmt.ok()) << stmt.error();
    EXPECT_TRUE(stmt.value().step().value());
    return stmt.value().column_i64(0).value();
  }

  std::optional<std::string> text(const std::string& sql) {
    db::Connection conn = raw();
    Result<db::Statement> stmt = conn.prepare(sql);
    EXPECT_TRUE(stmt.ok()) << stmt.error();
    // No row at all and a NULL in the first column both give nullopt, so a test that must tell
    // them apart needs another query.
    if (!stmt.value().step().value()) return std::nullopt;
    return stmt.value().column_opt_text(0).value();
  }

  void exec(const std::string& sql) {
    // The connection closes when this returns, but triggers and rows it made are in the file, so
    // the manager's next statement meets them.
    db::Connection conn = raw();
    Status done = conn.execute(sql);
    ASSERT_TRUE(done.ok()) << done.error();
  }

  // A recording whose audio file lies in the source folder, ready to be saved.
  Recording pending(const std::string& name, const std::string& created_at = "2026-01-01T00:00:00Z",
                    const std::string& content = "RIFF-audio") {
    // The file lies in a source folder beside data, so saving it really has to move it into the
    // library.
    const fs::path file = root_ / "src" / name;
    write_file(file, content);
    Recording r;
    r.filename = name;
    r.file_path = file.string();
    r.duration_sec = 12.5;
    r.created_at = created_at;
    r.sync_status = "local";
    return r;
  }

  Recording save(Recording r, const std::vector<Segment>& segments = {}) {
    Result<Recording> saved = db_->save_recording(std::move(r), segments);
    EXPECT_TRUE(saved.ok()) << saved.error();
    // A failed save is recorded and gives an empty Recording without an id, so callers that
    // dereference the id count on success.
    return saved.ok() ? saved.value() : Recording{};
  }

  // nullopt means that the row's state is NULL, the state of a finished recording, or that there
  // is no such row.
  std::optional<std::string> state_of(std::int64_t id) {
    return text("SELECT processing_state FROM recordings WHERE id = " + std::to_string(id));
  }

  fs::path root_;
  fs::path data_;
  std::optional<DatabaseManager> db_;
};

// Gives each text a second of its own: three texts get 0 to 1, 1 to 2 and 2 to 3. The ids stay
// empty because the database assigns them.
std::vector<Segment> segments_of(std::initializer_list<const char*> texts) {
  std::vector<Segment> out;
  double t = 0;
  for (const char* text : texts) {
    out.push_back(Segment{std::nullopt, std::nullopt, t, t + 1.0, text, "DU"});
    t += 1.0;
  }
  return out;
}

// ---- schema, migrations, connections -------------------------------------------------------

constexpr const char* kStoredRecordings =
    "CREATE TABLE recordings (\n"
    "                id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "                filename TEXT NOT NULL,\n"
    "                file_path TEXT NOT NULL,\n"
    "                duration_sec REAL NOT NULL,\n"
    "                created_at TEXT NOT NULL,\n"
    "                sync_status TEXT DEFAULT 'local',\n"
    "                cloud_job_id TEXT\n"
    "            , analysis_json TEXT, ai_template_used TEXT, cloud_transcript TEXT, "
    "audio_deleted INTEGER NOT NULL DEFAULT 0, speaker_map TEXT, cloud_segments TEXT, processing_state TEXT)";

// Used in two ways: as the expected schema of a new library, and as the statement that creates the
// table in the old library built further down.
constexpr const char* kStoredSegments =
    "CREATE TABLE segments (\n"
    "                id INTEGER PRIMARY KEY,\n"
    "                recording_id INTEGER NOT NULL,\n"
    "                start_time REAL NOT NULL,\n"
    "                end_time REAL NOT NULL,\n"
    "                text TEXT NOT NULL,\n"
    "                speaker TEXT NOT NULL,\n"
    "                FOREIGN KEY(recording_id) REFERENCES recordings(id) ON DELETE CASCADE\n"
    "            )";

TEST_F(Library, FirstStartCreatesFoldersTablesIndexAndColumnsInOrder) {
  EXPECT_TRUE(fs::is_directory(data_));
  EXPECT_TRUE(fs::is_directory(data_ / "recordings"));
  EXPECT_EQ(db_->db_path(), data_ / "whisper.db");
  EXPECT_EQ(db_->recordings_dir(), data_ / "recordings");
  // Only the owner has rights on the folder, mode 0700; any group or other bit would fail the
  // comparison.
  EXPECT_EQ(fs::status(data_).permissions() & fs::perms::all, fs::perms::owner_all);

  // SQLite keeps the text of CREATE TABLE as written and appends added columns to it. The
  // comparison therefore pins spaces, line breaks and the order in which the later columns were
  // added.
  EXPECT_EQ(text("SELECT sql FROM sqlite_master WHERE name = 'recordings'"), kStoredRecordings);
  EXPECT_EQ(text("SELECT sql FROM sqlite_master WHERE name = 'segments'"), kStoredSegments);
  EXPECT_EQ(text("SELECT sql FROM sqlite_master WHERE name = 'idx_segments_recording_id'"),
            "CREATE INDEX idx_segments_recording_id ON segments(recording_id)");
  EXPECT_EQ(text("SELECT group_concat(name, ',') FROM pragma_table_info('recordings')"),
            "id,filename,file_path,duration_sec,created_at,sync_status,cloud_job_id,analysis_json,ai_template_used,"
            "cloud_transcript,audio_deleted,speaker_map,cloud_segments,processing_state");
}

TEST_F(Library, EveryConnectionHasForeignKeysAndTheBusyTimeout) {
  db::Connection conn = raw();
  Result<db::Statement> fk = conn.prepare("PRAGMA foreign_keys");
  ASSERT_TRUE(fk.ok());
  ASSERT_TRUE(fk.value().step().value());
  // SQLite keeps this setting per connection, not in the file, so it has to be switched on each
  // time one is opened. Without it the cascade from recordings to segments would not run.
  EXPECT_EQ(fk.value().column_i64(0).value(), 1);
  EXPECT_EQ(sqlite3_busy_timeout(conn.handle(), 5000), SQLITE_OK);
  Result<db::Statement> bad = conn.prepare("SELEC 1");
  ASSERT_FALSE(bad.ok());
  // The error joins SQLite's message, the statement and the offset of the bad token, which is 0
  // because the first word is wrong.
  EXPECT_EQ(bad.error(), "near \"SELEC\": syntax error in SELEC 1 at offset 0");
}

TEST_F(Library, OldDatabaseGainsTheLaterColumnsAndASecondStartChangesNothing) {
  // A table in the earliest shape, without the seven later columns and without a segments table.
  // The inner block closes this connection before the manager opens the file.
  const fs::path old_data = root_ / "old";
  fs::create_directories(old_data);
  {
    Result<db::Connection> conn = db::Connection::open(old_data / "whisper.db");
    ASSERT_TRUE(conn.ok());
    ASSERT_TRUE(conn.value()
                    .execute("CREATE TABLE recordings (id INTEGER PRIMARY KEY, filename TEXT NOT NULL, file_path TEXT "
                             "NOT NULL, duration_sec REAL NOT NULL, created_at TEXT NOT NULL, sync_status TEXT "
                             "DEFAULT 'local', cloud_job_id TEXT)")
                    .ok());
    ASSERT_TRUE(conn.value()
                    .execute("INSERT INTO recordings (filename, file_path, duration_sec, created_at, sync_status) "
                             "VALUES ('a.wav', '/x/a.wav', 2, '2025-05-05T00:00:00Z', 'synced')")
                    .ok());
  }
  Result<DatabaseManager> migrated = DatabaseManager::open(old_data);
  ASSERT_TRUE(migrated.ok()) << migrated.error();

  Result<std::vector<Recording>> rows = migrated.value().list_recordings();
  ASSERT_TRUE(rows.ok()) << rows.error();
  ASSERT_EQ(rows.value().size(), 1u);
  const Recording& r = rows.value()[0];
  EXPECT_EQ(r.duration_sec, 2.0);
  EXPECT_EQ(r.sync_status, "synced");
  EXPECT_FALSE(r.audio_deleted);
  // Added columns have no value for rows that existed before, so the optional fields must read as
  // empty while audio_deleted gets its default.
  EXPECT_FALSE(r.analysis_json || r.ai_template_used || r.cloud_transcript || r.speaker_map || r.cloud_segments ||
               r.processing_state);

  // Returns the text of the schema together with schema_version, a counter SQLite raises on each
  // schema change. Even a change that ends in the same text, such as a table rebuilt once more,
  // would show.
  const auto schema_of = [&]() {
    Result<db::Connection> conn = db::Connection::open(old_data / "whisper.db");
    Result<db::Statement> stmt = conn.value().prepare(
        "SELECT (SELECT group_concat(sql, ';') FROM sqlite_master) || ' v' || "
        "(SELECT schema_version FROM pragma_schema_version)");
    EXPECT_TRUE(stmt.value().step().value());
    return stmt.value().column_text(0).value();
  };
  const std::string before = schema_of();
  EXPECT_NE(before.find("processing_state TEXT"), std::string::npos);
  ASSERT_TRUE(DatabaseManager::open(old_data).ok());
  EXPECT_EQ(schema_of(), before);
}

// ---- ids that are never given twice ---------------------------------------------------------

// The library as the program made it before its ids were kept unique: the plain primary key,
// the later columns added one by one.
void make_old_library(const fs::path& data_dir) {
  fs::create_directories(data_dir);
  Result<db::Connection> conn = db::Connection::open(data_dir / "whisper.db");
  ASSERT_TRUE(conn.ok()) << conn.error();
  // The statements run one at a time, so a failure names the one that broke. Filling the columns
  // in different rows lets the comparison after the migration notice a lost or swapped column.
  for (const char* sql : {
           "CREATE TABLE recordings (\n"
           "                id INTEGER PRIMARY KEY,\n"
           "                filename TEXT NOT NULL,\n"
           "                file_path TEXT NOT NULL,\n"
           "                duration_sec REAL NOT NULL,\n"
           "                created_at TEXT NOT NULL,\n"
           "                sync_status TEXT DEFAULT 'local',\n"
           "                cloud_job_id TEXT\n"
           "            )",
           kStoredSegments,
           "CREATE INDEX idx_segments_recording_id ON segments(recording_id)",
           "ALTER TABLE recordings ADD COLUMN analysis_json TEXT",
           "ALTER TABLE recordings ADD COLUMN ai_template_used TEXT",
           "ALTER TABLE recordings ADD COLUMN cloud_transcript TEXT",
           "ALTER TABLE recordings ADD COLUMN audio_deleted INTEGER NOT NULL DEFAULT 0",
           "ALTER TABLE recordings ADD COLUMN speaker_map TEXT",
           "ALTER TABLE recordings ADD COLUMN cloud_segments TEXT",
           "ALTER TABLE recordings ADD COLUMN processing_state TEXT",
           // Ids with gaps (3 and 4 were deleted), every column filled somewhere.
           "INSERT INTO recordings VALUES (1, 'a.wav', '/r/a.wav', 61.5, '2025-01-01T09:00:00Z', 'synced', 'job-1', "
           "'{\"summary\":\"A\"}', 'standard', 'hej A', 1, '{\"DU\":\"Eva\"}', '[{\"text\":\"A\"}]', NULL)",
           "INSERT INTO recordings VALUES (2, 'b.wav', '/r/b.wav', 7, '2025-01-02T09:00:00Z', 'local', NULL, NULL, "
           "NULL, NULL, 0, NULL, NULL, 'interrupted')",
           "INSERT INTO recordings VALUES (5, 'c.wav', '/r/c.wav', 30.25, '2025-01-03T09:00:00Z', 'local', NULL, "
           "NULL, NULL, NULL, 0, NULL, NULL, 'recovered')",
           "INSERT INTO segments VALUES (10, 1, 0.0, 1.5, 'första', 'DU')",
           "INSERT INTO segments VALUES (11, 1, 1.5, 3.0, 'andra', 'MÖTET')",
           "INSERT INTO segments VALUES (40, 5, 2.0, 4.0, 'tredje', 'TALARE 1')",
       }) {
    Status done = conn.value().execute(sql);
    ASSERT_TRUE(done.ok()) << done.error() << "\n" << sql;
  }
}

// Every row of both tables as text, in id order.
std::string dump_library(const fs::path& db_file) {
  // quote() turns NULL into the word NULL and puts text in quotes. A bare NULL would make the
  // whole joined row NULL, and empty text could not be told from a missing value.
  Result<db::Connection> conn = db::Connection::open(db_file);
  EXPECT_TRUE(conn.ok());
  std::string out;
  for (const char* sql :
       {"SELECT quote(id) || '|' || quote(filename) || '|' || quote(file_path) || '|' || quote(duration_sec) || '|' "
        "|| quote(created_at) || '|' || quote(sync_status) || '|' || quote(cloud_job_id) || '|' || "
        "quote(analysis_json) || '|' || quote(ai_template_used) || '|' || quote(cloud_transcript) || '|' || "
        "quote(audio_deleted) || '|' || quote(speaker_map) || '|' || quote(cloud_segments) || '|' || "
        "quote(processing_state) FROM recordings ORDER BY id",
        "SELECT quote(id) || '|' || quote(recording_id) || '|' || quote(start_time) || '|' || quote(end_time) || "
        "'|' || quote(text) || '|' || quote(speaker) FROM segments ORDER BY id"}) {
    Result<db::Statement> stmt = conn.value().prepare(sql);
    EXPECT_TRUE(stmt.ok()) << stmt.error();
    while (stmt.value().step().value()) out += stmt.value().column_text(0).value() + "\n";
    // The mark after each table keeps the end of one table apart from the start of the next.
    out += "--\n";
  }
  return out;
}

TEST_F(Library, AnIdIsNeverGivenTwiceAlsoForTheNewestRowAndAcrossRestarts) {
  const std::int64_t a = *save(pending("a.wav")).id;
  const std::int64_t b = *save(pending("b.wav")).id;
  ASSERT_TRUE(db_->delete_recording(b).ok());
  // The ids so far are 1 and 2. After 2 is deleted, a plain INTEGER PRIMARY KEY would give 2
  // again, because it takes the highest id in the table plus one; here the next id must be 3.
  const std::int64_t c = *save(pending("c.wav")).id;
  EXPECT_GT(c, b);

  // A restart, then the newest row goes, and then every row.
  Result<DatabaseManager> reopened = DatabaseManager::open(data_);
  ASSERT_TRUE(reopened.ok()) << reopened.error();
  // The new manager has nothing but the file to go by, so the highest id ever given must be stored
  // there.
  db_.emplace(std::move(reopened).value());
  ASSERT_TRUE(db_->delete_recording(c).ok());
  const std::int64_t d = *save(pending("d.wav")).id;
  EXPECT_GT(d, c);
  ASSERT_TRUE(db_->delete_recording(a).ok());
  ASSERT_TRUE(db_->delete_recording(d).ok());
  // The table is empty now, so the counter cannot be worked out from the rows that remain.
  EXPECT_GT(*save(pending("e.wav")).id, d);
}

TEST_F(Library, AnOldLibraryKeepsEveryRowIdAndSegmentAndNeverGivesAnIdAgain) {
  const fs::path old_data = root_ / "old";
  make_old_library(old_data);
  const fs::path db_file = old_data / "whisper.db";
  // Taken before the manager has touched the file; it is the yardstick for the comparison after
  // the migration.
  const std::string before = dump_library(db_file);

  Result<DatabaseManager> opened = DatabaseManager::open(old_data);
  ASSERT_TRUE(opened.ok()) << opened.error();
  const DatabaseManager& lib = opened.value();
  EXPECT_EQ(dump_library(db_file), before);
  {
    Result<db::Connection> conn = db::Connection::open(db_file);
    EXPECT_TRUE(db::recording_ids_unique(conn.value()).value());
    Result<db::Statement> tables = conn.value().prepare(
        "SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master WHERE type IN ('table', 'index') "
        "ORDER BY name)");
    ASSERT_TRUE(tables.value().step().value());
    // sqlite_sequence is the table SQLite keeps for AUTOINCREMENT. The exact list also shows that
    // the index is back and that no helper table from the rebuild was left behind.
    EXPECT_EQ(tables.value().column_text(0).value(), "idx_segments_recording_id,recordings,segments,sqlite_sequence");
    Result<db::Statement> fk =
        conn.value().prepare("SELECT \"table\", on_delete FROM pragma_foreign_key_list('segments')");
    ASSERT_TRUE(fk.value().step().value());
    // The rebuild must leave the segments table pointing at recordings by that very name, with the
    // cascade intact, or deleting a recording would leave its segments behind.
    EXPECT_EQ(fk.value().column_text(0).value(), "recordings");
    EXPECT_EQ(fk.value().column_text(1).value(), "CASCADE");
    // The foreign key still holds: no segment for a recording that does not exist.
    EXPECT_FALSE(conn.value()
                     .execute("INSERT INTO segments (recording_id, start_time, end_time, text, speaker) "
                              "VALUES (99, 0, 1, 'x', 'DU')")
                     .ok());
  }
  Result<std::vector<Segment>> first = lib.get_segments(1);
  ASSERT_TRUE(first.ok());
  ASSERT_EQ(first.value().size(), 2u);
  EXPECT_EQ(first.value()[1].text, "andra");
  EXPECT_EQ(lib.get_recording(5).value().processing_state, std::optional<std::string>("recovered"));

  // The cascade still takes a deleted recording's segments; the newest id is not given again.
  ASSERT_TRUE(lib.delete_recording(5).ok());
  EXPECT_TRUE(lib.get_segments(5).value().empty());
  Recording next = pending("d.wav");
  Result<Recording> saved = lib.save_recording(next, segments_of({"ny"}));
  ASSERT_TRUE(saved.ok()) << saved.error();
  // The highest id, 5, was deleted just above and the remaining ones are 1 and 2. Getting 6 shows
  // that the migration carried the highest id over into the counter.
  EXPECT_EQ(saved.value().id, std::optional<std::int64_t>(6));

  // A second start changes nothing more.
  const std::string migrated = dump_library(db_file);
  ASSERT_TRUE(DatabaseManager::open(old_data).ok());
  EXPECT_EQ(dump_library(db_file), migrated);
}

// The program is killed in the middle of the rebuild: the library is the old one, whole, and the
// next start rebuilds it.
TEST_F(Library, ARebuildCutOffByAKillLeavesTheOldLibraryWhole) {
  const fs::path old_data = root_ / "old";
  make_old_library(old_data);
  const fs::path db_file = old_data / "whisper.db";
  const std::string before = dump_library(db_file);

  // The rebuild runs in a child process, so the kill ends the child and leaves the test alive to
  // look at the file.
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    Result<db::Connection> conn = db::Connection::open(db_file);
    // The callback runs inside the rebuild. SIGKILL cannot be caught, so no destructor runs and no
    // rollback happens, much as in a sudden power-off of the program.
    if (conn.ok()) (void)db::make_recording_ids_unique(conn.value(), [] { ::raise(SIGKILL); });
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // If the callback were not reached, the child would exit normally and the checks below would
  // pass or fail for the wrong reason.
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the rebuild was not cut off";
  // The journal left on disk shows that a transaction was open and had written something when the
  // child died.
  EXPECT_TRUE(fs::exists(old_data / "whisper.db-journal"));

  // Opening and reading the file makes SQLite undo the unfinished transaction from the journal, so
  // the rows must be the old ones again.
  EXPECT_EQ(dump_library(db_file), before);
  {
    Result<db::Connection> conn = db::Connection::open(db_file);
    // The old kind of key is still in place, so the next start has the rebuild to do from the
    // beginning.
    EXPECT_FALSE(db::recording_ids_unique(conn.value()).value());
  }
  ASSERT_TRUE(DatabaseManager::open(old_data).ok());
  EXPECT_EQ(dump_library(db_file), before);
  Result<db::Connection> conn = db::Connection::open(db_file);
  EXPECT_TRUE(db::recording_ids_unique(conn.value()).value());
}

TEST_F(Library, StartFailures) {
  // A data folder that cannot be created.
  write_file(root_ / "file", "x");
  // The parent is a regular file, so no folder can be made below it.
  Result<DatabaseManager> no_dir = DatabaseManager::open(root_ / "file" / "data");
  ASSERT_FALSE(no_dir.ok());
  // rfind with position 0 tests for a prefix; the system's own words that follow are left
  // unpinned.
  EXPECT_EQ(no_dir.error().rfind("Failed to create app data dir: ", 0), 0u) << no_dir.error();

  // "recordings" that exists as a file is left alone.
  write_file(root_ / "d2" / "recordings", "not a folder");
  EXPECT_TRUE(DatabaseManager::open(root_ / "d2").ok());
  EXPECT_EQ(read_file(root_ / "d2" / "recordings"), "not a folder");

  // A database file that is not a database.
  write_file(root_ / "d3" / "whisper.db", std::string(4096, 'x'));
  // The 4096 bytes of "x" lack the header SQLite looks for, so the file is refused as a database.
  Result<DatabaseManager> not_db = DatabaseManager::open(root_ / "d3");
  ASSERT_FALSE(not_db.ok());
  // The description is the user's text; SQLite's own words went to the log.
  EXPECT_EQ(not_db.error(), "Failed to init DB: Biblioteket är skadat och kan inte läsas (" +
                                (root_ / "d3" / "whisper.db").lexically_normal().string() + ").");
}

// ---- saving ----------------------------------------------------------------------------------

TEST_F(Library, SaveMovesTheFileAndWritesRowAndSegments) {
  Recording r = pending("session_1.wav");
  r.processing_state = "recovered";
  r.has_segments = false;  // returned as given, even with segments written
  const fs::path source = r.file_path;
  const Recording saved = save(r, segments_of({"ett", "två", "MÖTET"}));

  ASSERT_TRUE(saved.id.has_value());
  EXPECT_EQ(saved.filename, "session_1.wav");
  EXPECT_EQ(saved.file_path, (data_ / "recordings" / "session_1.wav").string());
  EXPECT_FALSE(saved.has_segments);
  EXPECT_EQ(saved.processing_state, "recovered");
  EXPECT_FALSE(fs::exists(source));
  EXPECT_EQ(read_file(saved.file_path), "RIFF-audio");

  Result<Recording> row = db_->get_recording(*saved.id);
  ASSERT_TRUE(row.ok());
  Recording expected = saved;
  // The returned record keeps the flag it was given, while a record read back gets it from the
  // segments table. This is the one field in which the two may differ.
  expected.has_segments = true;
  EXPECT_EQ(row.value(), expected);

  Result<std::vector<Segment>> segs = db_->get_segments(*saved.id);
  ASSERT_TRUE(segs.ok());
  ASSERT_EQ(segs.value().size(), 3u);
  EXPECT_EQ(segs.value()[2].text, "MÖTET");
  // The given segments carry no recording id; the save fills in the id of the new row.
  EXPECT_EQ(segs.value()[2].recording_id, saved.id);
  EXPECT_TRUE(segs.value()[2].id.has_value());
}

TEST_F(Library, SaveNeverReplacesAFileInTheLibrary) {
  write_file(data_ / "recordings" / "möte.wav", "older");
  write_file(data_ / "recordings" / "möte-1.wav", "older too");
  const Recording saved = save(pending("möte.wav"));
  // "möte.wav" and "möte-1.wav" are both taken, so the number goes up to 2. The row must hold the
  // same new name as the file.
  EXPECT_EQ(saved.filename, "möte-2.wav");
  EXPECT_EQ(saved.file_path, (data_ / "recordings" / "möte-2.wav").string());
  EXPECT_EQ(read_file(data_ / "recordings" / "möte.wav"), "older");
  EXPECT_EQ(read_file(data_ / "recordings" / "möte-2.wav"), "RIFF-audio");
  EXPECT_EQ(text("SELECT filename FROM recordings"), "möte-2.wav");

  // A file that already lies in the library keeps its place and name.
  Recording again = pending("unused.wav");
  // Asking for "unused.wav" has no effect here: the file is not moved, so the record takes the
  // name it has on disk.
  again.file_path = (data_ / "recordings" / "möte.wav").string();
  const Recording kept = save(again);
  EXPECT_EQ(kept.filename, "möte.wav");
  EXPECT_EQ(read_file(data_ / "recordings" / "möte.wav"), "older");
}

TEST_F(Library, AFileTheLibraryHoldsNeverGetsASecondRow) {
  const Recording saved = save(pending("a.wav", "2026-01-01T00:00:00Z", "audio of a"));
  fs::create_directory_symlink(data_, root_ / "data-link");
  // The same file, however its path is spelled.
  for (const fs::path& spelling : {fs::path(saved.file_path), data_ / "recordings" / "." / "a.wav",
                                   root_ / "data-link" / "recordings" / "a.wav"}) {
    Recording again = pending("unused.wav");
    again.file_path = spelling.string();
    Result<Recording> refused = db_->save_recording(again, segments_of({"andra"}));
    ASSERT_FALSE(refused.ok()) << spelling;
    // The message repeats the spelling the caller gave, not the one in the existing row.
    EXPECT_EQ(refused.error(), "Filen finns redan i biblioteket: " + spelling.string());
  }
  EXPECT_EQ(scalar("SELECT count(*) FROM recordings"), 1);
  EXPECT_EQ(scalar("SELECT count(*) FROM segments"), 0);
  EXPECT_EQ(read_file(saved.file_path), "audio of a");
  // With two rows for one file, deleting either would take the audio from the other; here the
  // single row and its file go together.
  ASSERT_TRUE(db_->delete_recording(*saved.id).ok());
  EXPECT_FALSE(fs::exists(saved.file_path));
}

TEST_F(Library, ANameARowStillHoldsIsNeverGivenToAnotherFile) {
  // The old row's audio is gone (retention marks it), but the row still names the file.
  const Recording old = save(pending("b.wav", "2026-01-01T00:00:00Z", "old audio"));
  fs::remove(old.file_path);
  // With neither limit set no audio is deleted, but a row whose file is missing is still marked
  // and reported. That is how the old row gets its mark.
  Result<CleanupResult> marked = db_->cleanup_audio_files(std::nullopt, std::nullopt);
  ASSERT_TRUE(marked.ok()) << marked.error();
  EXPECT_EQ(marked.value().deleted_ids, std::vector<std::int64_t>{*old.id});

  const Recording fresh = save(pending("b.wav", "2026-01-02T00:00:00Z", "new audio"));
  // "b.wav" is free on disk but still named by the old row. Reusing it would make the delete on
  // the next line remove the new recording's audio.
  EXPECT_EQ(fresh.filename, "b-1.wav");
  ASSERT_TRUE(db_->delete_recording(*old.id).ok());
  EXPECT_EQ(read_file(fresh.file_path), "new audio");
  EXPECT_FALSE(db_->get_recording(*fresh.id).value().audio_deleted);
  // The old row is gone and the new one has its file, so there is nothing left to mark.
  marked = db_->cleanup_audio_files(std::nullopt, std::nullopt);
  ASSERT_TRUE(marked.ok()) << marked.error();
  EXPECT_TRUE(marked.value().deleted_ids.empty());

  // A file already in place under a name only a row with another path holds is taken as it is.
  exec("UPDATE recordings SET file_path = '/elsewhere/c.wav', filename = 'c.wav' WHERE id = " +
       std::to_string(*fresh.id));
  write_file(data_ / "recordings" / "c.wav", "c audio");
  Recording placed = pending("unused.wav");
  placed.file_path = (data_ / "recordings" / "c.wav").string();
  // The check goes by the full path, so the row that names "/elsewhere/c.wav" does not stand in
  // the way of a file of the same name in the library.
  EXPECT_EQ(save(placed).filename, "c.wav");
}

TEST_F(Library, SaveRefusesAMissingSourceAndWritesNothing) {
  Recording r = pending("a.wav");
  r.file_path = (root_ / "src" / "missing.wav").string();
  Result<Recording> missing = db_->save_recording(r, {});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Source Audio File not found: " + r.file_path);

  r.file_path = (root_ / "src").string();  // a folder is not an audio file
  // The path exists, but it has to be a regular file; a folder gives the same message as a missing
  // one.
  EXPECT_EQ(db_->save_recording(r, {}).error(), "Source Audio File not found: " + r.file_path);
  // A NUL byte would let the system read a shorter path: here, the existing "a.wav".
  r.file_path = (root_ / "src" / "a.wav").string() + std::string(1, '\0') + "x";
  EXPECT_EQ(db_->save_recording(r, {}).error(), "Ogiltig sökväg: sökvägen innehåller ett NUL-tecken.");
  // Nothing may have been moved in any of the three refusals.
  EXPECT_TRUE(fs::exists(root_ / "src" / "a.wav"));
  EXPECT_EQ(scalar("SELECT count(*) FROM recordings"), 0);
}

TEST_F(Library, DatabaseFailureAfterTheMoveLeavesNoRowAndPutsTheFileBack) {
  struct Case {
    const char* trigger;
    std::vector<Segment> segments;
    const char* error;
  };
  // The first trigger fails on the recording itself. The second lets the recording and one segment
  // in and then fails, so the save also has to take back rows it had already inserted.
  const Case cases[] = {
      {"CREATE TRIGGER fail BEFORE INSERT ON recordings BEGIN SELECT RAISE(ABORT, 'injected'); END", {}, "injected"},
      {"CREATE TRIGGER fail BEFORE INSERT ON segments WHEN NEW.text = 'FAIL' BEGIN SELECT RAISE(ABORT, 'seg'); END",
       segments_of({"ok", "FAIL"}), "seg"},
  };
  for (const Case& c : cases) {
    exec(c.trigger);
    Recording r = pending("session_9.wav");
    Result<Recording> saved = db_->save_recording(r, c.segments);
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), c.error);
    // The file is moved before the rows are written, so a failed save has to undo the move as
    // well.
    EXPECT_EQ(read_file(r.file_path), "RIFF-audio");
    EXPECT_FALSE(fs::exists(data_ / "recordings" / "session_9.wav"));
    EXPECT_EQ(scalar("SELECT count(*) FROM recordings"), 0);
    EXPECT_EQ(scalar("SELECT count(*) FROM segments"), 0);
    // The next case creates a trigger of the same name, which would fail while this one exists.
    exec("DROP TRIGGER fail");
  }
}

TEST_F(Library, AFailedSaveMovesTheFileBackEvenWhenItsNameWasTakenMeanwhile) {
  Recording r = pending("session_9.wav");
  const fs::path source = r.file_path;
  // Hold the library's write lock so that the insert waits (the save still reads which names
  // the rows hold); meanwhile a new file takes the old name, and the insert then fails.
  db::Connection holder = raw();
  // BEGIN IMMEDIATE takes the write lock at once but lets others read. The save can therefore
  // check names and move its file, and then waits at its insert.
  ASSERT_TRUE(holder.execute("BEGIN IMMEDIATE").ok());
  // A starting value the thread overwrites. It may be read only after the join below.
  Result<Recording> saved = Error{"not run"};
  std::thread saver([&] { saved = db_->save_recording(r, {}); });
  // The source disappearing is the sign that the move is done. The loop waits up to 20000 steps of
  // a millisecond, about 20 seconds, before giving up.
  for (int i = 0; i < 20000 && fs::exists(source); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(fs::exists(source));
  write_file(source, "newcomer");
  // The trigger belongs to the holder's open transaction, so it takes effect for others at the
  // COMMIT, which also frees the lock. The waiting insert then runs straight into it.
  EXPECT_TRUE(
      holder.execute("CREATE TRIGGER fail BEFORE INSERT ON recordings BEGIN SELECT RAISE(ABORT, 'injected'); END")
          .ok());
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(holder.execute("COMMIT").ok());
  // The join makes sure that both the result and the warning are complete before either is read.
  saver.join();
  const std::string log = ::testing::internal::GetCapturedStderr();

  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), "injected");
  EXPECT_EQ(read_file(source), "newcomer");
  // The old name now belongs to the newcomer, so the file goes back under the next free name in
  // the source folder; neither file may be lost.
  const fs::path moved_back = root_ / "src" / "session_9-1.wav";
  EXPECT_EQ(read_file(moved_back), "RIFF-audio");
  EXPECT_FALSE(fs::exists(data_ / "recordings" / "session_9.wav"));
  EXPECT_EQ(log, "Warning: moved " + (data_ / "recordings" / "session_9.wav").string() + " back as " +
                     moved_back.string() + " after failed save: " + source.string() + " is taken\n");
  EXPECT_EQ(scalar("SELECT count(*) FROM recordings"), 0);
}

TEST_F(Library, SaveNeverTakesTheLibrarysOwnFilesOrALink) {
  const Recording kept = save(pending("kept.wav"));
  write_file(data_ / "whisper.db-journal", "");
  // The database and its journal lie in the data folder, so as source files they would be moved
  // out of their place and the library would be gone.
  for (const char* name : {"whisper.db", "whisper.db-journal"}) {
    Recording r = pending("x.wav");
    r.file_path = (data_ / name).string();
    Result<Recording> refused = db_->save_recording(r, {});
    ASSERT_FALSE(refused.ok()) << name;
    EXPECT_EQ(refused.error(), "Åtkomst nekad: bibliotekets egen fil får inte flyttas: " + r.file_path);
    EXPECT_TRUE(fs::exists(data_ / name)) << name;
  }
  Recording link = pending("target.wav");
  fs::create_symlink(link.file_path, root_ / "src" / "link.wav");
  // The real file's path is kept aside because file_path is about to name the link instead.
  const std::string target = link.file_path;
  link.file_path = (root_ / "src" / "link.wav").string();
  // The link leads to a good audio file and is still refused. Moving it would put a link in the
  // library and leave the audio outside.
  EXPECT_EQ(db_->save_recording(link, {}).error(), "Source Audio File not found: " + link.file_path);
  EXPECT_TRUE(fs::is_symlink(link.file_path));
  EXPECT_EQ(read_file(target), "RIFF-audio");
  ASSERT_TRUE(db_->list_recordings().ok());
  EXPECT_EQ(db_->list_recordings().value().size(), 1u);
  EXPECT_EQ(read_file(kept.file_path), "RIFF-audio");
}

TEST_F(Library, SaveAcrossFileSystemsCopiesAndRemovesTheSource) {
  const fs::path shm = make_temp_dir("/dev/shm");
  // The destructor also runs when an ASSERT or the skip leaves the test early, so nothing stays
  // behind in shared memory.
  struct Cleanup {
    fs::path dir;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } cleanup{shm};
  struct stat a {
  }, b{};
  ASSERT_EQ(::stat(shm.c_str(), &a), 0);
  ASSERT_EQ(::stat(data_.c_str(), &b), 0);
  // Different device numbers mean different file systems, between which a rename does not work. On
  // a machine where both are the same, the copying path would not be reached.
  if (a.st_dev == b.st_dev) GTEST_SKIP() << "/dev/shm is on the same file system here";

  Recording r = pending("x.wav");
  r.file_path = (shm / "x.wav").string();
  write_file(r.file_path, std::string(100000, 'a'));
  const Recording saved = save(r);
  EXPECT_FALSE(fs::exists(r.file_path));
  // The size makes the copy more than a trivial one, and the whole content is compared, not just
  // the length.
  EXPECT_EQ(read_file(saved.file_path), std::string(100000, 'a'));

  // And back across when the database part fails.
  exec("CREATE TRIGGER fail BEFORE INSERT ON recordings BEGIN SELECT RAISE(ABORT, 'injected'); END");
  write_file(r.file_path, "second");
  Result<Recording> failed = db_->save_recording(r, {});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(read_file(r.file_path), "second");
  // "x.wav" is already in the library, so the second file would have been copied as "x-1.wav";
  // that copy must be gone after the failure.
  EXPECT_FALSE(fs::exists(data_ / "recordings" / "x-1.wav"));
}

// ---- processing state ------------------------------------------------------------------------

TEST_F(Library, ProcessingStateTransitions) {
  Recording r = pending("p.wav");
  r.processing_state = "processing";
  const std::int64_t id = *save(r, segments_of({"a"})).id;

  // Appending while "processing".
  EXPECT_TRUE(db_->append_segments_if_processing(id, segments_of({"b", "c"})).value());
  // One segment came with the save and two were appended, which makes three.
  EXPECT_EQ(scalar("SELECT count(*) FROM segments"), 3);

  // Finishing replaces every segment, appended ones included, and re-reads the row.
  Result<std::optional<Recording>> done = db_->finish_processing(id, segments_of({"final"}), std::nullopt);
  ASSERT_TRUE(done.ok()) << done.error();
  ASSERT_TRUE(done.value().has_value());
  EXPECT_FALSE(done.value()->processing_state.has_value());
  EXPECT_TRUE(done.value()->has_segments);
  EXPECT_EQ(scalar("SELECT count(*) FROM segments"), 1);

  // No longer "processing": nothing changes.
  EXPECT_FALSE(db_->finish_processing(id, segments_of({"x", "y"}), "interrupted").value().has_value());
  EXPECT_FALSE(db_->append_segments_if_processing(id, segments_of({"x"})).value());
  EXPECT_FALSE(db_->finish_processing(999, {}, std::nullopt).value().has_value());
  EXPECT_FALSE(db_->append_segments_if_processing(999, segments_of({"x"})).value());
  EXPECT_EQ(scalar("SELECT count(*) FROM segments"), 1);
  EXPECT_FALSE(state_of(id).has_value());

  // Start-up recovery: every "processing" row becomes "interrupted".
  EXPECT_EQ(db_->mark_processing_as_interrupted().value(), 0u);
  std::map<std::string, std::int64_t> ids;
  for (const char* state : {"processing", "interrupted", "recovered"}) {
    Recording each = pending(std::string(state) + ".wav");
    each.processing_state = state;
    ids[state] = *save(each).id;
  }
  Recording second = pending("processing2.wav");
  second.processing_state = "processing";
  const std::int64_t second_id = *save(second).id;
  // Two rows were "processing". The one already "interrupted" is not counted, and "recovered" is
  // left as it is.
  EXPECT_EQ(db_->mark_processing_as_interrupted().value(), 2u);
  EXPECT_EQ(state_of(ids["processing"]), "interrupted");
  EXPECT_EQ(state_of(second_id), "interrupted");
  EXPECT_EQ(state_of(ids["recovered"]), "recovered");

  // finish_processing may also end in "interrupted".
  exec("UPDATE recordings SET processing_state = 'processing' WHERE id = " + std::to_string(second_id));
  EXPECT_EQ(db_->finish_processing(second_id, {}, "interrupted").value()->processing_state, "interrupted");

  // New segments or cloud results complete an "interrupted" row; other states stay.
  ASSERT_TRUE(db_->update_segments(ids["interrupted"], segments_of({"ny"})).ok());
  EXPECT_FALSE(state_of(ids["interrupted"]).has_value());
  ASSERT_TRUE(db_->update_segments(ids["recovered"], segments_of({"ny"})).ok());
  EXPECT_EQ(state_of(ids["recovered"]), "recovered");
  ASSERT_TRUE(db_->save_cloud_transcript(ids["processing"], "text").ok());
  EXPECT_FALSE(state_of(ids["processing"]).has_value());  // it was "interrupted" by now
  ASSERT_TRUE(db_->save_cloud_segments(second_id, "[]").ok());
  EXPECT_FALSE(state_of(second_id).has_value());
  exec("UPDATE recordings SET processing_state = 'processing' WHERE id = " + std::to_string(second_id));
  // Here the row is "processing", so a worker still owns it; the cloud text is stored but the
  // state must stay.
  ASSERT_TRUE(db_->save_cloud_transcript(second_id, "t").ok());
  EXPECT_EQ(state_of(second_id), "processing");
}

TEST_F(Library, UpdateSegmentsIsAllOrNothing) {
  const std::int64_t id = *save(pending("u.wav"), segments_of({"a", "b"})).id;
  Status unknown = db_->update_segments(4242, segments_of({"x"}));
  ASSERT_FALSE(unknown.ok());
  // The segments point at a recording that does not exist, so the foreign key stops the insert.
  // With an empty list nothing is inserted and the call succeeds.
  EXPECT_EQ(unknown.error(), "FOREIGN KEY constraint failed");
  EXPECT_TRUE(db_->update_segments(4242, {}).ok());

  exec("CREATE TRIGGER fail BEFORE INSERT ON segments WHEN NEW.text = 'FAIL' BEGIN SELECT RAISE(ABORT, 'no'); END");
  // The old segments are replaced inside one transaction. "c" gets in, "FAIL" does not, and the
  // rollback brings "a" and "b" back.
  EXPECT_EQ(db_->update_segments(id, segments_of({"c", "FAIL"})).error(), "no");
  Result<std::vector<Segment>> kept = db_->get_segments(id);
  ASSERT_EQ(kept.value().size(), 2u);
  EXPECT_EQ(kept.value()[0].text, "a");

  ASSERT_TRUE(db_->update_segments(id, segments_of({"z", "y", "x"})).ok());
  // Segments come back in the order given; "x" was the third, from 2 to 3 seconds.
  EXPECT_EQ(db_->get_segments(id).value()[2].text, "x");
}

// ---- reading, updating, deleting -------------------------------------------------------------

TEST_F(Library, TheJsonListIsExactlyTheRecordsJsonAndFailsAlike) {
  // An empty library gives an empty array, not an empty string or null.
  EXPECT_EQ(db_->list_recordings_json().value(), "[]");
  save(pending("plain.wav", "2026-01-01T00:00:00Z"), segments_of({"a"}));
  // This row has a quote, a line break and a tab, which JSON must escape, and audio_deleted set to
  // 2, so both paths have to agree on how a number other than 0 or 1 becomes a flag.
  exec(
      "INSERT INTO recordings (filename, file_path, duration_sec, created_at, sync_status, cloud_job_id, "
      "analysis_json, ai_template_used, cloud_transcript, audio_deleted, speaker_map, cloud_segments, "
      "processing_state) VALUES ('m\xc3\xb6te \"1\".wav', '/r/m.wav', 5, '2026-02-01T00:00:00Z', 'synced', 'job', "
      "'{\"a\":[1,2]}', 'standard', 'rad ett' || char(10) || char(9) || 'två', 2, '{}', '[]', 'recovered')");
  // Both texts are broken UTF-8: FF can never occur, and E2 82 is a three-byte character without
  // its last byte. The direct writer must treat them exactly as the record path does.
  exec(
      "INSERT INTO recordings (filename, file_path, duration_sec, created_at, sync_status, processing_state) "
      "VALUES (CAST(X'66FF6F' AS TEXT), CAST(X'E282' AS TEXT), 0.1, '2026-03-01T00:00:00Z', '', 'processing')");
  const Result<std::vector<Recording>> records = db_->list_recordings();
  ASSERT_TRUE(records.ok()) << records.error();
  ASSERT_EQ(records.value().size(), 3u);
  const Result<std::string> json = db_->list_recordings_json();
  ASSERT_TRUE(json.ok()) << json.error();
  // The JSON made straight from the database must equal the JSON made from the records, byte for
  // byte, so neither can change its format alone.
  EXPECT_EQ(json.value(), to_json(records.value()));

  // A row that cannot be read fails both with the same text.
  for (const char* bad : {"UPDATE recordings SET sync_status = NULL WHERE created_at LIKE '2026-01%'",
                          "UPDATE recordings SET duration_sec = 'lång' WHERE created_at LIKE '2026-01%'",
                          "UPDATE recordings SET audio_deleted = 'ja' WHERE created_at LIKE '2026-01%'",
                          "UPDATE recordings SET cloud_job_id = X'01' WHERE created_at LIKE '2026-01%'"}) {
    // Each round replaces the January row, because the damage done in the round before would
    // otherwise decide which error comes first.
    exec("DELETE FROM recordings WHERE created_at LIKE '2026-01%'");
    save(pending("plain.wav", "2026-01-01T00:00:00Z"));
    exec(bad);
    // The four damages are a NULL in a required text, text in a real column, text in an integer
    // column and a blob in a text column. SQLite stores them all, since its column types only
    // prefer a kind of value.
    const Result<std::vector<Recording>> failed = db_->list_recordings();
    ASSERT_FALSE(failed.ok()) << bad;
    EXPECT_EQ(db_->list_recordings_json().error(), failed.error()) << bad;
  }
}

TEST_F(Library, ListingIsNewestFirstAndFailsOnABadRow) {
  EXPECT_TRUE(db_->list_recordings().value().empty());
  const std::int64_t old_id = *save(pending("o.wav", "2025-01-01T00:00:00Z"), segments_of({"a"})).id;
  const std::int64_t new_id = *save(pending("n.wav", "2026-06-01T00:00:00Z")).id;
  Result<std::vector<Recording>> list = db_->list_recordings();
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list.value().size(), 2u);
  EXPECT_EQ(list.value()[0].id, new_id);
  EXPECT_FALSE(list.value()[0].has_segments);
  EXPECT_EQ(list.value()[1].id, old_id);
  EXPECT_TRUE(list.value()[1].has_segments);

  ASSERT_TRUE(db_->update_segments(old_id, {}).ok());
  // has_segments follows the segments table, so emptying the list turns it off without an update
  // of the recording.
  EXPECT_FALSE(db_->get_recording(old_id).value().has_segments);

  exec("UPDATE recordings SET sync_status = NULL WHERE id = " + std::to_string(new_id));
  // One unreadable row fails the whole list instead of being left out. The index counts columns
  // from 0: id is 0 and sync_status is 5.
  EXPECT_EQ(db_->list_recordings().error(), "Invalid column type Null at index: 5, name: sync_status");
  exec("UPDATE recordings SET sync_status = 'local', duration_sec = 'lång' WHERE id = " + std::to_string(new_id));
  // "lång" cannot become a number, so SQLite keeps it as text in the REAL column and the read
  // reports the mismatch.
  EXPECT_EQ(db_->get_recording(new_id).error(), "Invalid column type Text at index: 3, name: duration_sec");
  EXPECT_EQ(db_->get_recording(12345).error(), "Query returned no rows");
}

TEST_F(Library, SingleStatementUpdates) {
  const std::int64_t id = *save(pending("s.wav")).id;
  ASSERT_TRUE(db_->save_analysis(id, "{\"x\":1}", "standard").ok());
  ASSERT_TRUE(db_->save_speaker_map(id, "{\"DU\":\"Anna\"}").ok());
  ASSERT_TRUE(db_->update_sync_status(id, "synced", "job-1").ok());
  ASSERT_TRUE(db_->save_cloud_segments(id, "[1]").ok());
  ASSERT_TRUE(db_->save_cloud_transcript(id, "Hej").ok());
  Recording r = db_->get_recording(id).value();
  EXPECT_EQ(r.analysis_json, "{\"x\":1}");
  EXPECT_EQ(r.ai_template_used, "standard");
  EXPECT_EQ(r.speaker_map, "{\"DU\":\"Anna\"}");
  EXPECT_EQ(r.sync_status, "synced");
  EXPECT_EQ(r.cloud_job_id, "job-1");
  EXPECT_EQ(r.cloud_segments, "[1]");
  EXPECT_EQ(r.cloud_transcript, "Hej");

  // Passing no job id stores NULL over "job-1"; it does not mean that the old value is kept.
  ASSERT_TRUE(db_->update_sync_status(id, "local", std::nullopt).ok());
  EXPECT_FALSE(db_->get_recording(id).value().cloud_job_id.has_value());

  // A missing id changes nothing and still succeeds.
  EXPECT_TRUE(db_->save_analysis(999, "a", "b").ok());
  EXPECT_TRUE(db_->save_cloud_transcript(999, "a").ok());

  // Case-sensitive file names.
  EXPECT_TRUE(db_->count_by_filename("s.wav").value());
  EXPECT_FALSE(db_->count_by_filename("S.wav").value());
}

TEST_F(Library, FailedClearingAfterACloudResultIsOnlyLogged) {
  Recording r = pending("i.wav");
  r.processing_state = "interrupted";
  const std::int64_t id = *save(r).id;
  // The trigger reacts to statements that set processing_state. Storing the cloud text therefore
  // works, and the clearing of the state after it fails.
  exec("CREATE TRIGGER fail BEFORE UPDATE OF processing_state ON recordings BEGIN SELECT RAISE(ABORT, 'nej'); END");
  ::testing::internal::CaptureStderr();
  const Status transcript = db_->save_cloud_transcript(id, "Hej");
  const Status segments = db_->save_cloud_segments(id, "[]");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(transcript.ok());
  EXPECT_TRUE(segments.ok());
  const std::string line = fmt::format("Warning: could not clear interrupted state for recording {}: nej\n", id);
  // Each of the two calls logs the line once, so it appears twice.
  EXPECT_EQ(err, line + line);
  EXPECT_EQ(db_->get_recording(id).value().cloud_transcript, "Hej");
  EXPECT_EQ(state_of(id), "interrupted");

  // A failed update itself is the result, and the state is not touched.
  exec("DROP TRIGGER fail");
  // This time the storing itself fails, which has to reach the caller and stop the clearing that
  // would follow.
  exec("CREATE TRIGGER fail BEFORE UPDATE OF cloud_transcript ON recordings BEGIN SELECT RAISE(ABORT, 'upd'); END");
  EXPECT_EQ(db_->save_cloud_transcript(id, "x").error(), "upd");
  EXPECT_EQ(state_of(id), "interrupted");
}

TEST_F(Library, DeleteCascadesAndRemovesOnlyLibraryAudio) {
  const Recording inside = save(pending("in.wav"), segments_of({"a", "b"}));
  const Recording other = save(pending("other.wav"), segments_of({"c"}));
  ASSERT_TRUE(db_->delete_recording(*inside.id).ok());
  EXPECT_FALSE(fs::exists(inside.file_path));
  EXPECT_EQ(scalar("SELECT count(*) FROM segments WHERE recording_id = " + std::to_string(*inside.id)), 0);
  // The one segment left belongs to the other recording, so the cascade stayed within the deleted
  // one.
  EXPECT_EQ(scalar("SELECT count(*) FROM segments"), 1);

  // A row pointing outside the library folder: the row goes, the file stays.
  const fs::path outside = root_ / "elsewhere" / "keep.wav";
  write_file(outside, "keep");
  // The row is pointed elsewhere by hand. A path from the database may not be enough to delete a
  // file outside the library folder.
  exec("UPDATE recordings SET file_path = '" + outside.string() + "' WHERE id = " + std::to_string(*other.id));
  ASSERT_TRUE(db_->delete_recording(*other.id).ok());
  EXPECT_EQ(read_file(outside), "keep");
  EXPECT_EQ(scalar("SELECT count(*) FROM recordings"), 0);

  // Audio already gone; missing id.
  const Recording gone = save(pending("gone.wav"));
  fs::remove(gone.file_path);
  EXPECT_TRUE(db_->delete_recording(*gone.id).ok());
  // The first delete succeeded without an audio file, so the second finds no row at all.
  EXPECT_EQ(db_->delete_recording(*gone.id).error(), "Query returned no rows");

  // A file that cannot be removed: the row is gone anyway.
  const Recording stuck = save(pending("stuck.wav"));
  fs::remove(stuck.file_path);
  // A folder now stands where the audio was. Unlinking a folder fails on Linux with error 21,
  // which gives a removal failure that does not depend on file rights.
  fs::create_directories(stuck.file_path);
  Status failed = db_->delete_recording(*stuck.id);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "Failed to delete file: Is a directory (os error 21)");
  EXPECT_EQ(scalar("SELECT count(*) FROM recordings"), 0);
}

TEST_F(Library, DeleteRemovesALinkItselfNeverItsTarget) {
  const Recording a = save(pending("a.wav", "2026-01-01T00:00:00Z", "audio of a"));
  const Recording b = save(pending("b.wav"));
  const fs::path outside = root_ / "elsewhere" / "keep.wav";
  write_file(outside, "keep");
  const Recording c = save(pending("c.wav"));
  // b's file now links to a's audio, c's to a file outside the library.
  fs::remove(b.file_path);
  fs::create_symlink(a.file_path, b.file_path);
  fs::remove(c.file_path);
  fs::create_symlink(outside, c.file_path);
  // Following either link would destroy a's recording or a file outside the library; the link
  // itself has to go.
  for (const Recording& linked : {b, c}) {
    ASSERT_TRUE(db_->delete_recording(*linked.id).ok());
    // symlink_status looks at the link, whereas a plain exists would follow it and call a dangling
    // link missing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(linked.file_path))) << linked.file_path;
  }
  EXPECT_EQ(read_file(a.file_path), "audio of a");
  EXPECT_EQ(read_file(outside), "keep");
  EXPECT_EQ(scalar("SELECT count(*) FROM recordings"), 1);

  // A dangling link goes as well.
  const Recording d = save(pending("d.wav"));
  // The link's target does not exist, so a check that follows links would take the audio for
  // already gone and leave the link lying there.
  fs::remove(d.file_path);
  fs::create_symlink(root_ / "nowhere.wav", d.file_path);
  ASSERT_TRUE(db_->delete_recording(*d.id).ok());
  EXPECT_FALSE(fs::exists(fs::symlink_status(d.file_path)));
}

// ---- retention -------------------------------------------------------------------------------

class Retention : public Library {
 protected:
  void SetUp() override {
    Library::SetUp();
    // Oldest first by created_at; 100 bytes each.
    struct Row {
      const char* name;
      double age_days;
    };
    // The ages do not follow the order of created_at: r3 is old while r2 before it is new. That
    // lets the cases tell the order of the rows from the age of the files.
    const Row rows[] = {{"r1", 10}, {"r2", 1}, {"r3", 10}, {"r4", 0}};
    int day = 1;
    for (const Row& s : rows) {
      const Recording saved = save(
          pending(std::string(s.name) + ".wav", fmt::format("2026-01-{:02}T00:00:00Z", day++), std::string(100, 'x')));
      // The age is set on the file in its final place in the library, since that is the one the
      // cleanup looks at.
      age_file(saved.file_path, s.age_days);
      ids_[s.name] = *saved.id;
      paths_[s.name] = saved.file_path;
    }
  }

  // Turns the short names into the database ids, in the order given, because deleted_ids is
  // compared in order too.
  std::vector<std::int64_t> ids(std::initializer_list<const char*> names) {
    std::vector<std::int64_t> out;
    for (const char* n : names) out.push_back(ids_[n]);
    return out;
  }

  std::map<std::string, std::int64_t> ids_;
  std::map<std::string, std::string> paths_;
};

TEST_F(Retention, ByAgeBySizeBothAndNone) {
  struct Case {
    std::optional<std::uint32_t> max_age_days;
    std::optional<std::uint64_t> max_total_bytes;
    std::vector<const char*> deleted;
  };
  // The four files make 400 bytes. With a limit of 250, r1 leaves 300 and r2 leaves 200, which
  // fits. With 5 days and 50 bytes, r1 and r3 go by age, and r2 and r4 go because the total is
  // still above 50.
  const Case cases[] = {
      {std::nullopt, std::nullopt, {}},
      {std::nullopt, 250, {"r1", "r2"}},  // until the rest fits; the first that may stay ends the run
      {std::nullopt, 400, {}},
      {5, std::nullopt, {"r1", "r3"}},  // newer ones in between are passed over
      {5, 350, {"r1", "r3"}},
      {0, std::nullopt, {"r1", "r2", "r3", "r4"}},
      {5, 50, {"r1", "r2", "r3", "r4"}},
      {4000000000u, std::nullopt, {}},  // reaches back before any clock
  };
  for (const Case& c : cases) {
    // Called by hand, these give each case a new folder with all four files; the maps are filled
    // again with the new ids and paths.
    TearDown();
    SetUp();
    Result<CleanupResult> result = db_->cleanup_audio_files(c.max_age_days, c.max_total_bytes);
    ASSERT_TRUE(result.ok()) << result.error();
    std::vector<std::int64_t> expected;
    for (const char* n : c.deleted) expected.push_back(ids_[n]);
    EXPECT_EQ(result.value().deleted_ids, expected);
    EXPECT_EQ(result.value().deleted_count, c.deleted.size());
    EXPECT_EQ(result.value().freed_bytes, 100 * c.deleted.size());
    for (const auto& [name, path] : paths_) {
      const bool deleted = std::find(expected.begin(), expected.end(), ids_[name]) != expected.end();
      // Checking the rest too shows that a file and its mark change together, and that what may
      // stay is untouched.
      EXPECT_EQ(fs::exists(path), !deleted) << name;
      EXPECT_EQ(db_->get_recording(ids_[name]).value().audio_deleted, deleted) << name;
    }
  }
}

TEST_F(Retention, SpecialRows) {
  // Oldest of all: a "processing" row, a row pointing outside the library, a missing file,
  // a path that cannot be resolved for another reason, and a file that cannot be removed.
  const auto add_row = [&](const std::string& path, const char* state) {
    // The state is put into the SQL as it is, so callers pass either a quoted word or a bare NULL.
    // Ids rise with each insert, so the highest one is the row just added.
    exec(
        fmt::format("INSERT INTO recordings (filename, file_path, duration_sec, created_at, sync_status, "
                    "processing_state) VALUES ('x', '{}', 1, '2000-01-01T00:00:00Z', 'local', {})",
                    path, state));
    return scalar("SELECT max(id) FROM recordings");
  };
  const fs::path rec = data_ / "recordings";
  // Large and old on purpose: busy.wav and the outside file would be the first to go if their rows
  // were candidates.
  write_file(rec / "busy.wav", std::string(1000, 'b'));
  age_file(rec / "busy.wav", 30);
  const std::int64_t busy = add_row((rec / "busy.wav").string(), "'processing'");
  const fs::path outside = root_ / "outside" / "big.wav";
  write_file(outside, std::string(1000, 'o'));
  age_file(outside, 30);
  const std::int64_t out = add_row(outside.string(), "NULL");
  const std::int64_t missing = add_row((rec / "missing.wav").string(), "'interrupted'");
  // r1.wav is a file, so nothing can exist below it. This counts as missing, just like a name that
  // is not there.
  const std::int64_t not_dir = add_row((rec / "r1.wav" / "inner.wav").string(), "NULL");
  // The link points at itself, so resolving it fails with an error other than "not found". That
  // does not prove that the audio is gone, and the row stays unmarked.
  fs::create_symlink("loop", rec / "loop");
  const std::int64_t looping = add_row((rec / "loop").string(), "NULL");
  // The folder takes the place of an audio file and cannot be unlinked, so its removal fails on
  // each system user alike.
  fs::create_directories(rec / "folder.wav" / "x");
  const std::int64_t stuck = add_row((rec / "folder.wav").string(), "'recovered'");

  // The folder that cannot be removed keeps its size in the total, so every other candidate
  // goes while the total stays over the limit.
  ::testing::internal::CaptureStderr();
  Result<CleanupResult> result = db_->cleanup_audio_files(std::nullopt, 150);
  EXPECT_EQ(
      ::testing::internal::GetCapturedStderr(),
      "Warning: kunde inte radera " + fs::canonical(rec / "folder.wav").string() + ": Is a directory (os error 21)\n");
  ASSERT_TRUE(result.ok()) << result.error();
  // Missing files are marked (not counted); the removal failure is skipped and the run goes on.
  EXPECT_EQ(result.value().deleted_ids,
            (std::vector<std::int64_t>{missing, not_dir, ids_["r1"], ids_["r2"], ids_["r3"], ids_["r4"]}));
  // Six ids are reported, but the two missing files freed nothing, so four deletions of 100 bytes
  // remain.
  EXPECT_EQ(result.value().deleted_count, 4u);
  EXPECT_EQ(result.value().freed_bytes, 400u);
  EXPECT_TRUE(fs::exists(rec / "busy.wav"));
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::exists(rec / "folder.wav"));
  // None of these four may be marked as deleted: their files are in use, outside, unresolvable or
  // still there.
  for (std::int64_t kept : {busy, out, looping, stuck}) {
    EXPECT_EQ(scalar("SELECT audio_deleted FROM recordings WHERE id = " + std::to_string(kept)), 0) << kept;
  }

  // Marked rows are never candidates again.
  Result<CleanupResult> again = db_->cleanup_audio_files(std::nullopt, std::nullopt);
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again.value().deleted_ids.empty());
}

TEST_F(Retention, NeverFollowsALink) {
  // The oldest row's file links to the newest recording's audio.
  fs::remove(paths_["r1"]);
  fs::create_symlink(paths_["r4"], paths_["r1"]);
  Result<CleanupResult> result = db_->cleanup_audio_files(std::nullopt, 250);
  ASSERT_TRUE(result.ok()) << result.error();
  // The link is left out of the total, so r2, r3 and r4 make 300 bytes and deleting r2 brings them
  // to 200, below 250. Had the link counted as another 100 bytes, r3 would have gone too.
  EXPECT_EQ(result.value().deleted_ids, ids({"r2"}));
  // Deleting through the link would have destroyed the newest recording while marking the oldest.
  EXPECT_EQ(read_file(paths_["r4"]), std::string(100, 'x'));
  EXPECT_TRUE(fs::is_symlink(paths_["r1"]));
  EXPECT_FALSE(db_->get_recording(ids_["r1"]).value().audio_deleted);
  EXPECT_FALSE(db_->get_recording(ids_["r4"]).value().audio_deleted);
}

TEST_F(Retention, FailureToMarkEndsTheRun) {
  exec("CREATE TRIGGER fail BEFORE UPDATE OF audio_deleted ON recordings WHEN OLD.id = " + std::to_string(ids_["r2"]) +
       " BEGIN SELECT RAISE(ABORT, 'locked'); END");
  // An age limit of 0 makes all four files candidates, so the run goes r1, r2 and so on until the
  // mark on r2 fails.
  Result<CleanupResult> result = db_->cleanup_audio_files(0, std::nullopt);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "locked");
  EXPECT_FALSE(fs::exists(paths_["r1"]));  // earlier deletions stay
  EXPECT_TRUE(db_->get_recording(ids_["r1"]).value().audio_deleted);
  // r3 was old enough to go, so its file being there shows that the run stopped at r2.
  EXPECT_TRUE(fs::exists(paths_["r3"]));
}

TEST_F(Retention, IgnoredMarkFailureDoesNotSpoilLaterMarks) {
  // The oldest row's file is gone, but marking it fails (the error is dropped); the deletions
  // that follow must still mark their rows.
  exec(
      "INSERT INTO recordings (filename, file_path, duration_sec, created_at, sync_status) VALUES "
      "('gone.wav', '" +
      (data_ / "recordings" / "gone.wav").string() + "', 1, '2000-01-01T00:00:00Z', 'local')");
  const std::int64_t gone = scalar("SELECT max(id) FROM recordings");
  // The trigger is tied to this one id, so the marks on r1 and r3 can succeed.
  exec("CREATE TRIGGER fail BEFORE UPDATE OF audio_deleted ON recordings WHEN OLD.id = " + std::to_string(gone) +
       " BEGIN SELECT RAISE(ABORT, 'locked'); END");
  Result<CleanupResult> result = db_->cleanup_audio_files(5, std::nullopt);
  ASSERT_TRUE(result.ok()) << result.error();
  // The missing row is not reported, since its mark was never stored. It can be picked up again by
  // a later run.
  EXPECT_EQ(result.value().deleted_ids, ids({"r1", "r3"}));
  EXPECT_EQ(result.value().deleted_count, 2u);
  EXPECT_FALSE(fs::exists(paths_["r1"]));
  EXPECT_TRUE(db_->get_recording(ids_["r1"]).value().audio_deleted);
  EXPECT_FALSE(db_->get_recording(gone).value().audio_deleted);
}

TEST_F(Retention, StorageUsageCountsRegularFilesAndTheDatabaseFiles) {
  const fs::path rec = data_ / "recordings";
  write_file(rec / "notes.txt", std::string(50, 'n'));
  fs::create_directories(rec / "sub");
  write_file(rec / "sub" / "deep.wav", std::string(1000, 'd'));
  fs::create_symlink(rec / "r1.wav", rec / "link.wav");
  Result<StorageUsage> usage = db_->storage_usage();
  ASSERT_TRUE(usage.ok()) << usage.error();
  // The four recordings and notes.txt make five files with 450 bytes. The file in the subfolder
  // and the link are not counted.
  EXPECT_EQ(usage.value().file_count, 5u);
  EXPECT_EQ(usage.value().recordings_bytes, 450u);
  const std::uint64_t db_size = fs::file_size(data_ / "whisper.db");
  EXPECT_EQ(usage.value().db_bytes, db_size);
  write_file(data_ / "whisper.db-wal", std::string(10, 'w'));
  write_file(data_ / "whisper.db-shm", std::string(5, 's'));
  // The two extra files stand in for SQLite's side files; their 10 and 5 bytes are added to the
  // size of the main file.
  EXPECT_EQ(db_->storage_usage().value().db_bytes, db_size + 15);

  fs::remove_all(rec);
  // A missing recordings folder is an error and is not reported as zero usage, so it cannot be
  // mistaken for an empty library.
  EXPECT_EQ(db_->storage_usage().error().rfind("Kunde inte läsa inspelningskatalogen: ", 0), 0u);
  EXPECT_EQ(db_->cleanup_audio_files(1, 1).error(),
            "Kunde inte normalisera inspelningskatalogen: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace vokt
