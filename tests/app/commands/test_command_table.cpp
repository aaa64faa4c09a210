// The command table: names, argument keys and types, the first failing argument, missing
// states, and which commands run as tasks.

#include <stdlib.h>

#include <optional>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "audio/engine_state.h"
#include "database/database_manager.h"
#include "database/locked_database.h"
#include "fake_app.h"
#include "temp_dir.h"

namespace vokt {
namespace {

using testing::FakeApp;
using ::testing::HasSubstr;
using testing::TempDir;


// One call and its expected answer. The arguments are raw JSON text, so a case can also hold
// broken JSON or something that is not an object.
struct Case {
  const char* command;
  const char* args;
  CommandReply::Kind kind;
  std::string text;  // the whole answer text
};

// Gives each test an application with a newly opened database and an audio engine among its
// states. GoogleTest makes a new fixture object for each test, so no rows carry over between
// tests, while the calls within one test share the database.
class CommandTableTest : public ::testing::Test {
 protected:
  // The test's folder is made with the fixture, before TMPDIR changes, so it lies in the ordinary
  // temporary folder and TMPDIR then points to a folder inside it.
  void SetUp() override {
    // Bodies that look at the temporary folder (recovery) see only this test's.
    const char* old = std::getenv("TMPDIR");
    // Copied at once, because the pointer from getenv may no longer be valid after the setenv
    // below.
    if (old != nullptr) old_tmpdir_ = old;
    std::filesystem::create_directories(dir.path() / "tmp");
    ::setenv("TMPDIR", (dir.path() / "tmp").c_str(), 1);
    app.data_dir = dir.path() / "data";
    auto manager = DatabaseManager::open(app.data_dir);
    // A failed assertion leaves SetUp here, so the value of a failed open is not used, and
    // GoogleTest then skips the test body.
    ASSERT_TRUE(manager) << manager.error();
    app.states().manage(make_locked_database(std::move(manager).value()));
    // An engine without devices; none of the cases below starts it.
    app.states().manage(audio::AudioEngineState::create());
  }

  // The environment belongs to the whole process, so later tests would otherwise look in a folder
  // that has been removed. A variable that was not set is removed again, which is not the same as
  // setting it to empty text. This runs even after a failed SetUp.
  void TearDown() override {
    if (old_tmpdir_) {
      ::setenv("TMPDIR", old_tmpdir_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

  // Declared before the application and so destroyed after it: the states, with the database among
  // them, go before the folder is removed.
  TempDir dir;
  FakeApp app;
  std::optional<std::string> old_tmpdir_;
};

// The arguments were taken and the body ran: whatever it answered, it is not an argument or
// state error (and in a build without the body's component it is the not-available text).
const std::string kBodyRan = "<body ran>";

// Limits and number forms decide many rows. The largest i64 is 9223372036854775807, so one more is
// refused as an invalid value; the same holds for u32 with 4294967296. A number written as 7.0 or
// 1e3 counts as floating point even though it is whole, and an integer argument refuses it, while
// a float argument such as the threshold takes the integer 1.
TEST_F(CommandTableTest, ArgumentsAreTakenByCamelCaseKeyAndTypeAndTheFirstFailureAnswers) {
  using K = CommandReply::Kind;
  // A row with two mistakes fixes which one is reported: {"status":3} lacks the id and has a
  // status of the wrong type, and the answer names the id. The rows run in order on a database
  // that starts out empty, hence the empty list and the zero counts. For the same reason the id -5
  // gets a database error, which shows that the reader let the negative number through, and a
  // status update for id 1 answers null without such a row.
  const std::vector<Case> cases = {
      // missing key, and the snake_case spelling counts as missing
      {"get_recording_segments", R"({"recording_id":1})", K::Error,
       "invalid args `recordingId` for command `get_recording_segments`: command get_recording_segments missing "
       "required key recordingId"},
      {"get_recording_segments", R"({})", K::Error,
       "invalid args `recordingId` for command `get_recording_segments`: command get_recording_segments missing "
       "required key recordingId"},
      {"get_recording_segments", R"({"recordingId":7})", K::Value, "[]"},
      // wrong types for a signed integer
      {"get_recording_segments", R"({"recordingId":"7"})", K::Error,
       "invalid args `recordingId` for command `get_recording_segments`: invalid type: string \"7\", expected i64"},
      {"get_recording_segments", R"({"recordingId":7.0})", K::Error,
       "invalid args `recordingId` for command `get_recording_segments`: invalid type: floating point `7.0`, "
       "expected i64"},
      {"get_recording_segments", R"({"recordingId":1e3})", K::Error,
       "invalid args `recordingId` for command `get_recording_segments`: invalid type: floating point `1000.0`, "
       "expected i64"},
      {"delete_recording_db", R"({"id":9223372036854775808})", K::Error,
       "invalid args `id` for command `delete_recording_db`: invalid value: integer `9223372036854775808`, "
       "expected i64"},
      {"delete_recording_db", R"({"id":-5})", K::Error, "Query returned no rows"},  // the body ran
      // optional text: absent or null is no value; another type is refused
      {"update_recording_status", R"({"id":1,"status":"synced"})", K::Value, "null"},
      {"update_recording_status", R"({"id":1,"status":"synced","cloudJobId":null})", K::Value, "null"},
      {"update_recording_status", R"({"id":1,"status":"synced","cloudJobId":5})", K::Error,
       "invalid args `cloudJobId` for command `update_recording_status`: invalid type: integer `5`, expected a "
       "string"},
      // the first failing argument in the command's order is named
      {"update_recording_status", R"({"status":3})", K::Error,
       "invalid args `id` for command `update_recording_status`: command update_recording_status missing required "
       "key id"},
      {"save_analysis_to_db", R"({"id":1,"analysis":null,"template":"x"})", K::Error,
       "invalid args `analysis` for command `save_analysis_to_db`: invalid type: null, expected a string"},
      // unsigned: negative or fractional refused, an integer for a float accepted
      {"update_audio_settings", R"({"threshold":0.01,"silenceMs":-1})", K::Error,
       "invalid args `silenceMs` for command `update_audio_settings`: invalid value: integer `-1`, expected u64"},
      {"update_audio_settings", R"({"threshold":0.01,"silenceMs":1.5})", K::Error,
       "invalid args `silenceMs` for command `update_audio_settings`: invalid type: floating point `1.5`, expected "
       "u64"},
      {"update_audio_settings", R"({"threshold":"loud","silenceMs":800})", K::Error,
       "invalid args `threshold` for command `update_audio_settings`: invalid type: string \"loud\", expected f32"},
      {"update_audio_settings", R"({"threshold":1,"silenceMs":800})", K::Error, kBodyRan},
      {"update_audio_settings", R"({"threshold":0.008,"silence_ms":800})", K::Error,
       "invalid args `silenceMs` for command `update_audio_settings`: command update_audio_settings missing "
       "required key silenceMs"},
      // optional unsigned limits
      {"cleanup_audio_storage", R"({})", K::Value, R"({"deleted_count":0,"freed_bytes":0,"deleted_ids":[]})"},
      {"cleanup_audio_storage", R"({"maxAgeDays":null,"maxTotalBytes":null})", K::Value,
       R"({"deleted_count":0,"freed_bytes":0,"deleted_ids":[]})"},
      {"cleanup_audio_storage", R"({"maxAgeDays":-3})", K::Error,
       "invalid args `maxAgeDays` for command `cleanup_audio_storage`: invalid value: integer `-3`, expected u32"},
      {"cleanup_audio_storage", R"({"maxAgeDays":4294967296})", K::Error,
       "invalid args `maxAgeDays` for command `cleanup_audio_storage`: invalid value: integer `4294967296`, "
       "expected u32"},
      {"cleanup_audio_storage", R"({"maxAgeDays":30,"maxTotalBytes":2.5})", K::Error,
       "invalid args `maxTotalBytes` for command `cleanup_audio_storage`: invalid type: floating point `2.5`, "
       "expected u64"},
      // booleans
      {"set_cloud_mode", R"({"cloudStreaming":1,"mergeChannels":false})", K::Error,
       "invalid args `cloudStreaming` for command `set_cloud_mode`: invalid type: integer `1`, expected a boolean"},
      {"set_cloud_mode", R"({"cloudStreaming":true})", K::Error,
       "invalid args `mergeChannels` for command `set_cloud_mode`: command set_cloud_mode missing required key "
       "mergeChannels"},
      {"init_audio_engine", R"({"device":["a"]})", K::Error,
       "invalid args `device` for command `init_audio_engine`: invalid type: sequence, expected a string"},
      // text, and arguments that are not an object
      {"greet", R"({"name":"MÖTET"})", K::Value, "\"Hello, MÖTET! Welcome to Vokt.\""},
      {"greet", R"({"name":{}})", K::Error,
       "invalid args `name` for command `greet`: invalid type: map, expected a string"},
      {"greet", R"([])", K::Error,
       "invalid args `name` for command `greet`: the call's arguments are not a JSON object"},
      {"greet", R"({"name":)", K::Error,
       "invalid args `name` for command `greet`: the call's arguments are not a JSON object"},
      {"mcp_write_session", R"({})", K::Error,
       "invalid args `session` for command `mcp_write_session`: command mcp_write_session missing required key "
       "session"},
      // names are matched exactly
      {"Greet", R"({"name":"a"})", K::Error, "Command Greet not found"},
      {"get_recordings ", R"({})", K::Error, "Command get_recordings  not found"},
      {"", R"({})", K::Error, "Command  not found"},
      // task commands take their arguments the same way
      {"recover_recordings", R"({})", K::Error, kBodyRan},
      {"recover_recordings", R"({"marker":null})", K::Error, kBodyRan},
      {"recover_recordings", R"({"marker":{"started_at":5}})", K::Error, kBodyRan},
      {"delete_diarize_temp", R"({"path":7})", K::Error,
       "invalid args `path` for command `delete_diarize_temp`: invalid type: integer `7`, expected a string"},
      {"upload_cloud_audio", R"({"path":"a","url":"u","token":"t"})", K::Error,
       "invalid args `fields` for command `upload_cloud_audio`: command upload_cloud_audio missing required key "
       "fields"},
      {"upload_cloud_audio", R"({"path":"a","url":"u","token":"t","fields":[["a"]]})", K::Error,
       "invalid args `fields` for command `upload_cloud_audio`: invalid length 1, expected a tuple of size 2"},
      {"upload_cloud_audio",
       R"({"path":"a","url":"u","token":"t","fields":[["a","b"]],"maxBytes":10,"opusBitratePerChannel":-1})", K::Error,
       "invalid args `opusBitratePerChannel` for command `upload_cloud_audio`: invalid value: integer `-1`, "
       "expected u32"},
      {"upload_cloud_audio",
       R"({"path":"a","url":"u","token":"t","fields":[],"maxBytes":10,"maxMinutes":90,"opusBitratePerChannel":24000,"wavWhenFits":true,"requestTimeoutSecs":null})",
       K::Error, kBodyRan},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    CommandReply reply = call_command(app, c.command, c.args);
    // What the body answers here is left open, so the kind written in such a row is not compared
    // either; only the two errors that come before the body are ruled out.
    if (c.text == kBodyRan) {
      EXPECT_THAT(reply.text, ::testing::Not(HasSubstr("invalid args")));
      EXPECT_THAT(reply.text, ::testing::Not(HasSubstr("state not managed")));
      continue;
    }
    // A failed EXPECT does not end the loop, so one run shows all the rows that differ.
    EXPECT_EQ(reply.kind, c.kind);
    EXPECT_EQ(reply.text, c.text);
  }
}

// Structured arguments are refused with a reason of their own behind the common prefix. Only the
// prefix and the telling part of the reason are compared, which leaves the remaining wording free.
TEST_F(CommandTableTest, RecordArgumentsAreWrappedInTheArgumentError) {
  // The table above passes 5 for the same field and reaches the body; a start time below zero does
  // not.
  CommandReply reply = call_command(app, "recover_recordings", R"({"marker":{"started_at":-1}})");
  EXPECT_EQ(reply.kind, CommandReply::Kind::Error);
  EXPECT_THAT(reply.text, HasSubstr("invalid args `marker` for command `recover_recordings`: "));

  // The segment holds the key text twice. It has to be refused, not settled by letting one of the
  // two values win.
  reply = call_command(
      app, "update_recording_segments",
      R"({"recordingId":1,"segments":[{"start_time":0,"end_time":1,"text":"a","speaker":"DU","text":"b"}]})");
  EXPECT_EQ(reply.kind, CommandReply::Kind::Error);
  EXPECT_THAT(reply.text, HasSubstr("invalid args `segments` for command `update_recording_segments`: "));
  EXPECT_THAT(reply.text, HasSubstr("duplicate field `text`"));

  // The recording holds a filename and nothing else, and file_path is the missing field that gets
  // named.
  reply = call_command(app, "save_recording_to_db", R"({"recording":{"filename":"a.wav"},"segments":[]})");
  EXPECT_EQ(reply.kind, CommandReply::Kind::Error);
  EXPECT_THAT(reply.text, HasSubstr("invalid args `recording` for command `save_recording_to_db`: "));
  EXPECT_THAT(reply.text, HasSubstr("missing field `file_path`"));
}

// The number of spawned tasks is compared before and after a call, which tells whether the command
// went to the pool. The answers themselves are not looked at, so it does not matter that some of
// these calls fail.
TEST_F(CommandTableTest, OnlyTheTaskCommandsRunOnThePool) {
  // Even upload_cloud_audio, called here without its required arguments, has to count as a task: a
  // call that fails on its arguments goes through the pool like one that succeeds.
  const std::vector<std::pair<const char*, const char*>> tasks = {
      {"recover_recordings", "{}"},
      // It may wait for the previous recording's hand-over: never on the main thread.
      {"start_recording", "{}"},
      {"cancel_transcription", "{}"},
      {"upload_cloud_audio", "{}"},
      {"delete_diarize_temp", R"({"path":"x"})"},
      {"extract_meeting_channel", R"({"path":"x"})"},
  };
  for (const auto& [command, args] : tasks) {
    // Read anew for each command, so that exactly one task is demanded per call, not none and not
    // a second one.
    int before = app.tasks_spawned;
    (void)call_command(app, command, args);
    EXPECT_EQ(app.tasks_spawned, before + 1) << command;
  }
  int before = app.tasks_spawned;
  // The name is there for greet, which requires it. Greet with a capital letter does not exist, so
  // this also covers an unknown command, which must be answered without a task.
  for (const char* command : {"greet", "get_recordings", "stop_recording", "get_storage_usage", "Greet"}) {
    (void)call_command(app, command, R"({"name":"a"})");
  }
  EXPECT_EQ(app.tasks_spawned, before);
  // call_command notes "unanswered" when no reply has come by the time the tasks are joined, so
  // this demands an answer to the calls of both groups.
  for (const auto& line : app.timeline) EXPECT_THAT(line, ::testing::Not(HasSubstr("unanswered")));
}

// The application starts without any states, and the loop passes no arguments. Commands with
// required arguments therefore have two reasons to fail, and the missing state has to be the one
// reported.
TEST(CommandTableMissingState, NamesTheKeyAndTheCommandBeforeAnyArgumentIsRead) {
  TempDir dir;
  FakeApp app;
  app.data_dir = dir.path();
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"get_recordings", "state"},
      {"save_recording_to_db", "state"},  // state comes before the (missing)
                                          // arguments
      {"get_recording_segments", "state"},
      {"cleanup_audio_storage", "state"},
      {"get_recordings_dir", "state"},
      {"session_busy", "monitor"},
      {"update_audio_settings", "state"},
      {"start_recording", "state"},
      {"cancel_transcription", "state"},  // the TranscriptionProcess, before the engine
  };
  for (const auto& [command, key] : cases) {
    CommandReply reply = call_command(app, command, "{}");
    EXPECT_EQ(reply.kind, CommandReply::Kind::Error);
    // For session_busy the text begins with "state not managed for field `monitor` on command
    // `session_busy`".
    EXPECT_EQ(reply.text, fmt::format("state not managed for field `{}` on command `{}`: the state has to be handed "
                                      "to the shell before this command is used",
                                      key, command));
  }
  // With the engine there, the next state in the order is named.
  app.states().manage(audio::AudioEngineState::create());
  EXPECT_EQ(call_command(app, "start_recording").text,
            "state not managed for field `proc` on command `start_recording`: the state has to be handed to the "
            "shell before this command is used");
  // The same call failed in the loop. With the engine as its only missing state now there, the
  // body runs and finds no session in a newly created engine.
  EXPECT_EQ(call_command(app, "session_busy").text, "false");
}

}  // namespace
}  // namespace vokt
