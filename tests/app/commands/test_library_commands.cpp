// The library commands end to end through the command table, on a real database in a
// temporary folder.

#include <stdlib.h>

#include <fstream>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "database/database_manager.h"
#include "database/locked_database.h"
#include "fake_app.h"
#include "temp_dir.h"

namespace vokt {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using ::testing::ElementsAre;
using testing::FakeApp;
using ::testing::HasSubstr;
using testing::TempDir;

// Drives the library commands by name with JSON arguments and checks the reply, the database rows
// and the files on disk together. The fixture opens a database under a temporary data folder,
// points TMPDIR at a sibling folder and gives a fake app the data folder and the database; the
// tests put files in either folder, call a command and look at what moved. The same lock object is
// held by the app and by the fixture, so a test can break it and watch later commands refuse.
// SetUp must finish before a command is called.
constexpr const char* kDenied = "Åtkomst nekad: sökvägen ligger utanför appens datakatalog.";
constexpr const char* kPoisoned = "poisoned lock: another task failed inside";

void write_file(const fs::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

class LibraryCommandsTest : public ::testing::Test {
 protected:
  // Copies the old TMPDIR into a string before setenv replaces it, because the pointer from getenv
  // may not outlive that call. Sets had_tmpdir_ before the assertion, since TearDown also runs
  // after a failed SetUp.
  void SetUp() override {
    const char* old = std::getenv("TMPDIR");
    had_tmpdir_ = old != nullptr;
    if (had_tmpdir_) old_tmpdir_ = old;
    data = dir.path() / "data";
    tmp = dir.path() / "tmp";
    fs::create_directories(tmp);
    ::setenv("TMPDIR", tmp.c_str(), 1);
    // The app's data folder and the opened database must be the same folder: the commands judge
    // paths by data_dir, while the tests expect moved files in the database's "recordings" folder.
    app.data_dir = data;
    auto manager = DatabaseManager::open(data);
    ASSERT_TRUE(manager) << manager.error();
    db = make_locked_database(std::move(manager).value());
    app.states().manage(db);
  }

  void TearDown() override {
    if (had_tmpdir_) {
      ::setenv("TMPDIR", old_tmpdir_.c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

  // Puts the path in through json's dump, which adds the quotes and escapes, while `segments` goes
  // in raw and must already be JSON. Doubled braces are fmt's escape for a single one. The
  // filename "x" is a decoy: the saved name is expected to come from the path.
  static std::string recording_args(const fs::path& file, std::string_view segments) {
    return fmt::format(
        R"({{"recording":{{"filename":"x","file_path":{},"duration_sec":12.5,"created_at":"2026-12-16T08:00:00Z",)"
        R"("sync_status":"local","title":"ignored"}},"segments":{}}})",
        json(file.string()).dump(), segments);
  }

  // A failed command is recorded without stopping the test, and the caller gets a null JSON value.
  // Null has size 0, so an ASSERT on the size stops a test before it reads elements that are not
  // there.
  json ok_value(std::string_view command, std::string_view args) {
    CommandReply reply = call_command(app, command, args);
    EXPECT_EQ(reply.kind, CommandReply::Kind::Value) << command << ": " << reply.text;
    return reply.kind == CommandReply::Kind::Value ? json::parse(reply.text) : json();
  }

  // Answers the new row's id, or -1 when the reply has none, so callers can assert a positive id.
  // The content is 16 bytes, the figure the cleanup test expects freed.
  std::int64_t save_session(const std::string& name) {
    write_file(tmp / name, "RIFF....WAVEdata");
    json saved = ok_value("save_recording_to_db", recording_args(tmp / name, "[]"));
    return saved.value("id", std::int64_t{-1});
  }

  TempDir dir;
  fs::path data;
  fs::path tmp;
  FakeApp app;
  std::shared_ptr<LockedDatabase> db;

 private:
  bool had_tmpdir_ = false;
  std::string old_tmpdir_;
};

TEST_F(LibraryCommandsTest, SaveListReadUpdateAndDeleteARecording) {
  write_file(tmp / "session_1.wav", "RIFF....WAVEdata");
  // The segments come in two shapes, an object and an array that holds start, end, text and
  // speaker after two nulls. They are sent out of time order, 2 s before 0.5 s, and the read below
  // must give "första" first, so the order is by start time.
  json saved = ok_value(
      "save_recording_to_db",
      recording_args(tmp / "session_1.wav", R"([{"start_time":2,"end_time":3.5,"text":"andra","speaker":"MÖTET"},)"
                                            R"([null,null,0.5,1.5,"första","DU"]])"));
  ASSERT_TRUE(saved.is_object());
  const std::int64_t id = saved["id"].get<std::int64_t>();
  const fs::path stored = data / "recordings" / "session_1.wav";
  EXPECT_EQ(saved["filename"], "session_1.wav");
  EXPECT_EQ(saved["file_path"], stored.string());
  EXPECT_TRUE(fs::exists(stored));
  EXPECT_FALSE(fs::exists(tmp / "session_1.wav"));

  json list = ok_value("get_recordings", "{}");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["id"], id);
  EXPECT_EQ(list[0]["has_segments"], true);
  EXPECT_EQ(list[0]["duration_sec"], 12.5);

  json segments = ok_value("get_recording_segments", fmt::format(R"({{"recordingId":{}}})", id));
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_EQ(segments[0]["text"], "första");
  EXPECT_EQ(segments[1]["speaker"], "MÖTET");
  EXPECT_EQ(segments[1]["recording_id"], id);

  // Replaces the whole list: the two saved segments must give way to the single new one, not be
  // joined by it.
  CommandReply reply = call_command(app, "update_recording_segments",
                                    fmt::format(R"({{"recordingId":{},"segments":[{{"start_time":0,"end_time":1,)"
                                                R"("text":"ny","speaker":"TALARE 1"}}]}})",
                                                id));
  EXPECT_EQ(reply.text, "null");
  segments = ok_value("get_recording_segments", fmt::format(R"({{"recordingId":{}}})", id));
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_EQ(segments[0]["text"], "ny");

  // These five write different fields and answer null, so their effect is checked afterwards in a
  // single listing. That also shows that a later write does not wipe an earlier one.
  for (const auto& [command, args] : std::vector<std::pair<std::string, std::string>>{
           {"update_recording_status", fmt::format(R"({{"id":{},"status":"synced","cloudJobId":"job-1"}})", id)},
           {"save_analysis_to_db", fmt::format(R"({{"id":{},"analysis":"{{}}","template":"standard"}})", id)},
           {"save_cloud_transcript_to_db", fmt::format(R"({{"id":{},"transcript":"hej"}})", id)},
           {"save_cloud_segments_to_db", fmt::format(R"({{"id":{},"cloudSegments":"[]"}})", id)},
           {"save_speaker_map_to_db", fmt::format(R"({{"id":{},"speakerMap":"{{\"A\":\"Anna\"}}"}})", id)},
       }) {
    EXPECT_EQ(call_command(app, command, args).text, "null") << command;
  }
  list = ok_value("get_recordings", "{}");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["sync_status"], "synced");
  EXPECT_EQ(list[0]["cloud_job_id"], "job-1");
  EXPECT_EQ(list[0]["analysis_json"], "{}");
  EXPECT_EQ(list[0]["ai_template_used"], "standard");
  EXPECT_EQ(list[0]["cloud_transcript"], "hej");
  EXPECT_EQ(list[0]["cloud_segments"], "[]");
  EXPECT_EQ(list[0]["speaker_map"], R"({"A":"Anna"})");

  json usage = ok_value("get_storage_usage", "{}");
  EXPECT_EQ(usage["file_count"], 1);
  EXPECT_EQ(usage["recordings_bytes"], 16);
  EXPECT_EQ(ok_value("get_recordings_dir", "{}"), (data / "recordings").string());

  EXPECT_EQ(call_command(app, "delete_recording_db", fmt::format(R"({{"id":{}}})", id)).text, "null");
  EXPECT_TRUE(ok_value("get_recordings", "{}").empty());
  EXPECT_TRUE(ok_value("get_recording_segments", fmt::format(R"({{"recordingId":{}}})", id)).empty());
  EXPECT_FALSE(fs::exists(stored));
}

TEST_F(LibraryCommandsTest, EveryCommandRefusesAPathWithANulByte) {
  // Each path, read only up to its NUL byte, would name a real file the command may touch.
  fs::create_directories(data / "diarize_temp");
  write_file(data / "recordings" / "a.wav", "RIFF-a");
  write_file(data / "diarize_temp" / "meeting_1.wav", "RIFF-m");
  write_file(tmp / "session_1.wav", "RIFF-s");
  // The NUL is built as a one-character string because a literal that began with it would be read
  // as empty. The path of a.wav becomes "a.wav", NUL, "/x.wav", whose first part alone names the
  // real file.
  const auto nul = [](const fs::path& real) { return json(real.string() + std::string(1, '\0') + "/x.wav"); };
  struct Case {
    const char* command;
    std::string args;
    fs::path untouched;
  };
  const Case cases[] = {
      {"read_audio_file", json{{"path", nul(data / "recordings" / "a.wav")}}.dump(), data / "recordings" / "a.wav"},
      {"save_recording_to_db",
       fmt::format(R"({{"recording":{{"filename":"x","file_path":{},"duration_sec":1,"created_at":"c",)"
                   R"("sync_status":"local"}},"segments":[]}})",
                   nul(tmp / "session_1.wav").dump()),
       tmp / "session_1.wav"},
      {"extract_meeting_channel", json{{"path", nul(data / "recordings" / "a.wav")}}.dump(),
       data / "recordings" / "a.wav"},
      {"delete_diarize_temp", json{{"path", nul(data / "diarize_temp" / "meeting_1.wav")}}.dump(),
       data / "diarize_temp" / "meeting_1.wav"},
      {"upload_cloud_audio",
       json{{"path", nul(data / "recordings" / "a.wav")},
            {"url", "http://127.0.0.1:9/upload"},
            {"token", "t"},
            {"fields", json::array()},
            {"maxBytes", 1000},
            {"opusBitratePerChannel", 24000},
            {"wavWhenFits", true}}
           .dump(),
       data / "recordings" / "a.wav"},
  };
  for (const Case& c : cases) {
    // Makes sure the NUL survived into the arguments as an escape; without it the command would be
    // tested with an ordinary bad path and the case would prove nothing.
    ASSERT_NE(c.args.find("\\u0000"), std::string::npos) << c.command;
    CommandReply reply = call_command(app, c.command, c.args);
    EXPECT_EQ(reply.kind, CommandReply::Kind::Error) << c.command;
    EXPECT_EQ(reply.text, "Ogiltig sökväg: sökvägen innehåller ett NUL-tecken.") << c.command;
    EXPECT_TRUE(fs::exists(c.untouched)) << c.command;
  }
  EXPECT_EQ(ok_value("get_recordings", "{}"), json::array());
  EXPECT_EQ(std::distance(fs::directory_iterator(data / "diarize_temp"), fs::directory_iterator()), 1);
}

TEST_F(LibraryCommandsTest, RecordingsFolderIsAnsweredAsStoredWithBadBytesReplaced) {
  const fs::path odd = dir.path() / "m\xF6te";  // Latin-1 "möte": not UTF-8
  auto manager = DatabaseManager::open(odd);
  ASSERT_TRUE(manager) << manager.error();
  FakeApp other;
  other.data_dir = odd;
  other.states().manage(make_locked_database(std::move(manager).value()));
  CommandReply reply = call_command(other, "get_recordings_dir", "{}");
  ASSERT_EQ(reply.kind, CommandReply::Kind::Value) << reply.text;
  // The lone byte F6 is not valid UTF-8 and becomes EF BF BD, the encoding of U+FFFD, while the
  // letters around it stay. Without the replacement the reply could not be parsed as JSON text.
  EXPECT_EQ(json::parse(reply.text), (dir.path() / "m\xEF\xBF\xBDte" / "recordings").string());
}

TEST_F(LibraryCommandsTest, SaveMovesOnlyARegularFileFromTheDataOrTemporaryFolder) {
  write_file(dir.path() / "outside.wav", "RIFF");
  fs::create_directories(dir.path() / "tmp2");
  write_file(dir.path() / "tmp2" / "session_2.wav", "RIFF");  // sibling of tmp sharing its name's start
  fs::create_symlink(dir.path() / "outside.wav", tmp / "link.wav");
  struct Case {
    fs::path file;
    std::string error;
  };
  // The denial depends on the resolved location, not on how the path is spelled:
  // "tmp/../outside.wav" begins inside the temporary folder but ends outside it. "tmp2" shows that
  // folders must be compared by whole components, as "tmp" is a plain prefix of it. A missing file
  // gets the system's reason instead of the denial.
  const std::vector<Case> cases = {
      {dir.path() / "outside.wav", kDenied},
      {dir.path() / "tmp2" / "session_2.wav", kDenied},
      {tmp / "link.wav", kDenied},  // judged by where the link leads
      {tmp / ".." / "outside.wav", kDenied},
      {tmp, kDenied},   // the temporary folder itself is not a file
      {data, kDenied},  // nor is the data folder
      {tmp / "missing.wav", "Ogiltig sökväg: No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.string());
    CommandReply reply = call_command(app, "save_recording_to_db", recording_args(c.file, "[]"));
    EXPECT_EQ(reply.kind, CommandReply::Kind::Error);
    EXPECT_EQ(reply.text, c.error);
  }
  EXPECT_TRUE(fs::exists(dir.path() / "outside.wav"));
  EXPECT_TRUE(fs::is_symlink(tmp / "link.wav"));
  EXPECT_TRUE(fs::exists(dir.path() / "tmp2" / "session_2.wav"));
  EXPECT_TRUE(fs::is_directory(tmp));
  EXPECT_TRUE(ok_value("get_recordings", "{}").empty());

  // A file already in "recordings" may be saved again where it is.
  write_file(data / "recordings" / "import.wav", "RIFF");
  // Source and destination are the same path here, so the save must not remove the file as it
  // would after an ordinary move.
  json saved = ok_value("save_recording_to_db", recording_args(data / "recordings" / "import.wav", "[]"));
  EXPECT_EQ(saved["filename"], "import.wav");
  EXPECT_TRUE(fs::exists(data / "recordings" / "import.wav"));
}

// Being inside the right folder is not enough: these files lie in the data or temporary folder, or
// lead there, and get a different text from kDenied. A file directly in "recordings" can be saved,
// but not one in "recordings/sub", nor a link to a session file.
TEST_F(LibraryCommandsTest, SaveTakesOnlyASessionRecordingNeverTheLibraryOrItsCompanions) {
  const std::int64_t id = save_session("session_1.wav");
  ASSERT_GT(id, 0);
  write_file(data / "whisper.db-journal", "");
  write_file(data / "whisper.db-wal", "");
  write_file(data / "whisper.db-shm", "");
  fs::create_directories(data / "logs");
  write_file(data / "logs" / "vokt.log", "log");
  write_file(data / "mcp-session.json", "{}");
  write_file(data / "import.wav", "RIFF");
  fs::create_directories(data / "diarize_temp");
  write_file(data / "diarize_temp" / "meeting_1.wav", "RIFF");
  fs::create_directories(data / "recordings" / "sub");
  write_file(data / "recordings" / "sub" / "session_2.wav", "RIFF");
  write_file(tmp / "notes.txt", "text");
  write_file(tmp / "session_3.wav", "RIFF");
  fs::create_symlink(tmp / "session_3.wav", tmp / "session_4.wav");  // a link inside, to a file inside
  fs::create_symlink(data / "import.wav", dir.path() / "import-link.wav");
  const fs::path refused[] = {
      data / "whisper.db",
      data / "whisper.db-journal",
      data / "whisper.db-wal",
      data / "whisper.db-shm",
      data / "logs" / "vokt.log",
      data / "mcp-session.json",
      data / "import.wav",
      dir.path() / "import-link.wav",
      data / "diarize_temp" / "meeting_1.wav",
      data / "recordings" / "sub" / "session_2.wav",
      tmp / "notes.txt",
      tmp / "session_4.wav",
  };
  for (const fs::path& file : refused) {
    SCOPED_TRACE(file.string());
    CommandReply reply = call_command(app, "save_recording_to_db", recording_args(file, "[]"));
    EXPECT_EQ(reply.kind, CommandReply::Kind::Error);
    EXPECT_EQ(reply.text, "Åtkomst nekad: filen är ingen sessionsinspelning.");
    // symlink_status looks at the entry itself, so a removed link would be noticed even though its
    // target is still there.
    EXPECT_TRUE(fs::exists(fs::symlink_status(file)));
  }
  // The library still answers with its one recording, and a real session recording still goes in.
  json list = ok_value("get_recordings", "{}");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["id"], id);
  EXPECT_GT(save_session("session_5.wav"), id);
  EXPECT_FALSE(fs::exists(data / "recordings" / "whisper.db"));
}

// start_time is the string "0" where a number is needed. The arguments must be read in full before
// the file is moved, or a bad segment would leave a moved file without a row.
TEST_F(LibraryCommandsTest, ABadArgumentLeavesTheFileAndTheLibraryUntouched) {
  write_file(tmp / "session_3.wav", "RIFF");
  CommandReply reply =
      call_command(app, "save_recording_to_db", recording_args(tmp / "session_3.wav", R"([{"start_time":"0"}])"));
  EXPECT_EQ(reply.kind, CommandReply::Kind::Error);
  EXPECT_THAT(reply.text, HasSubstr("invalid args `segments` for command `save_recording_to_db`"));
  EXPECT_TRUE(fs::exists(tmp / "session_3.wav"));
  EXPECT_TRUE(ok_value("get_recordings", "{}").empty());
}

TEST_F(LibraryCommandsTest, CleanupEmitsStorageCleanedBeforeItAnswers) {
  const std::int64_t id = save_session("session_4.wav");
  ASSERT_GT(id, 0);

  app.timeline.clear();
  // The 16 stored bytes are under the limit of 1000000: nothing is deleted and no event is sent.
  EXPECT_EQ(call_command(app, "cleanup_audio_storage", R"({"maxTotalBytes":1000000})").text,
            R"({"deleted_count":0,"freed_bytes":0,"deleted_ids":[]})");
  EXPECT_THAT(app.timeline, ElementsAre("reply cleanup_audio_storage"));

  app.timeline.clear();
  // With a limit of 0 the 16 bytes are over it, so the one recording goes; event and reply must
  // carry the same JSON.
  CommandReply reply = call_command(app, "cleanup_audio_storage", R"({"maxTotalBytes":0})");
  ASSERT_EQ(reply.kind, CommandReply::Kind::Value) << reply.text;
  const std::string expected = fmt::format(R"({{"deleted_count":1,"freed_bytes":16,"deleted_ids":[{}]}})", id);
  EXPECT_EQ(reply.text, expected);
  EXPECT_THAT(app.timeline, ElementsAre("event storage-cleaned " + expected, "reply cleanup_audio_storage"));
  EXPECT_FALSE(fs::exists(data / "recordings" / "session_4.wav"));
  // Cleanup removes the audio but keeps the row, marked as deleted, so the recording stays in the
  // list.
  EXPECT_EQ(ok_value("get_recordings", "{}")[0]["audio_deleted"], true);

  // An event that cannot be sent does not cost the caller its result.
  const std::int64_t second = save_session("session_6.wav");
  app.emit_throws = true;
  reply = call_command(app, "cleanup_audio_storage", R"({"maxTotalBytes":0})");
  ASSERT_EQ(reply.kind, CommandReply::Kind::Value) << reply.text;
  // Lists the second id alone with 16 bytes: the first recording's audio is already gone and is
  // not counted again.
  EXPECT_EQ(reply.text, fmt::format(R"({{"deleted_count":1,"freed_bytes":16,"deleted_ids":[{}]}})", second));
}

TEST_F(LibraryCommandsTest, AHolderThatFailedPoisonsEveryLaterLibraryCommand) {
  save_session("session_5.wav");
  // A task that ends by an exception while it holds the database lock.
  std::thread task([this] {
    // The exception passes out of with_lock and must be caught here, since one that leaves a
    // thread's function ends the whole process.
    try {
      (void)db->with_lock([](DatabaseManager&) -> Status { throw std::runtime_error("boom"); });
    } catch (const std::runtime_error&) {
    }
  });
  task.join();
  ASSERT_TRUE(db->is_poisoned());

  app.timeline.clear();
  // The save names a file that does not exist, yet the poisoned lock is what it must report: the
  // lock is taken before the path is looked at. The ids need not exist for the same reason.
  for (const auto& [command, args] : std::vector<std::pair<const char*, const char*>>{
           {"get_recordings", "{}"},
           {"get_recording_segments", R"({"recordingId":1})"},
           {"delete_recording_db", R"({"id":1})"},
           {"get_storage_usage", "{}"},
           {"get_recordings_dir", "{}"},
           {"cleanup_audio_storage", R"({"maxTotalBytes":0})"},
           {"save_recording_to_db", R"({"recording":{"filename":"a","file_path":"/nonexistent","duration_sec":1,)"
                                    R"("created_at":"t","sync_status":"local"},"segments":[]})"},
       }) {
    CommandReply reply = call_command(app, command, args);
    EXPECT_EQ(reply.kind, CommandReply::Kind::Error) << command;
    EXPECT_EQ(reply.text, kPoisoned) << command;
  }
  // No event, and the recording and its file were not touched.
  for (const auto& line : app.timeline) EXPECT_THAT(line, ::testing::StartsWith("reply "));
  EXPECT_TRUE(fs::exists(data / "recordings" / "session_5.wav"));
  // Bad arguments are still reported as such: they are taken before the lock.
  EXPECT_THAT(call_command(app, "delete_recording_db", "{}").text, HasSubstr("missing required key id"));
}

TEST_F(LibraryCommandsTest, ABodyThatThrowsUnderTheLockIsAnsweredAndPoisonsIt) {
  write_file(data / "import.wav", "RIFF");
  app.data_dir_throws = true;  // the path rule asks for the data folder while the lock is held
  CommandReply reply = call_command(app, "save_recording_to_db", recording_args(data / "import.wav", "[]"));
  EXPECT_EQ(reply.kind, CommandReply::Kind::Error);
  EXPECT_EQ(reply.text, "Kommandot save_recording_to_db avbröts av ett internt fel: resolver broke");
  EXPECT_TRUE(db->is_poisoned());
  // Turned off so that the next refusal can come from the poisoned lock alone.
  app.data_dir_throws = false;
  EXPECT_EQ(call_command(app, "get_recordings").text, kPoisoned);
  EXPECT_TRUE(fs::exists(data / "import.wav"));
}

}  // namespace
}  // namespace vokt
