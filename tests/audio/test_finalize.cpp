// The finalization decision table, one row per case, against a real library.

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <nlohmann/json.hpp>

#include "audio/audio_commands.h"
#include "audio/session_finalize.h"
#include "audio/session_segments.h"
#include "database/locked_database.h"
#include "media/wav.h"
#include "recovery/recovery.h"
#include "test_support.h"

namespace vokt::audio {
namespace {

// One row of the decision table: the session's state before the tested call, the arguments of that
// call, and what must be left afterwards. The rows of kCases fill these fields by position, so a
// field added, removed or moved here needs the same change in each row and in the column header
// above them.
struct Case {
  const char* name;
  bool saved_at_stop;  // a first call saved the row as "processing"
  // Settles even while jobs are pending: ForcedWithJobsInterrupted has 2 jobs left and still ends
  // in a settled row, marked "interrupted".
  bool force;
  // Jobs still out when the tested call runs. Without force, a count above 0 means the call may
  // only save early or wait.
  std::uint64_t pending;
  // Seconds. Used only when wav_ready is true; otherwise the hand-over carries no duration at all,
  // which is not the same as a duration of 0.
  double duration;
  bool wav_ready;
  int segments;      // live segments before the call (and before a save at stop)
  int new_segments;  // live segments added after the save at stop
  bool cloud_streaming;
  bool flush_timed_out;
  bool cancelled;
  // Needs cancelled as well; the test asserts this before it sets the session up.
  bool interrupted;
  bool remove_row;  // the user deleted the row saved at stop
  // The event name passed in, which is not necessarily the one emitted: a discard, a cancel, a
  // removed row or an early save replaces it or sends nothing.
  const char* event;
  const char* expect_event;  // "" = no event
  int expect_rows;
  const char* expect_state;  // "-" = complete (absent)
  // Compared with the stored segments when one row is expected, and with segments_saved in the
  // payload when the event is "history-updated".
  int expect_db_segments;
  bool expect_wav_path;  // still unsettled afterwards
};

// GoogleTest finds this by argument lookup and prints the case by name in a failure, rather than
// as raw bytes.
std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.name; }

// Gives each case its own directories, library and session. Members are built in the order
// declared, so session_ can be taken from settling_, and env_, being first, is destroyed after the
// database and the session that use its directories.
class FinalizeTable : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    auto db = DatabaseManager::open(env_.data());
    ASSERT_TRUE(db) << db.error();
    db_ = make_locked_database(std::move(db).value());
    settling_->database = db_;
    // This counter is global to the process, so it is set for each test. It matches the generation
    // 5 that the test passes to hand_over and cancel.
    TRANSCRIPTION_GENERATION.store(5);
  }

  // The index sets times, text and speaker, so segments stay distinct and in order. For example,
  // segment(1) runs from 1 to 2 s and is spoken by "MÖTET", segment(2) from 2 to 3 s by "DU".
  Segment segment(int i) {
    Segment s;
    s.start_time = i;
    s.end_time = i + 1;
    s.text = "ord nummer " + std::to_string(i);
    s.speaker = i % 2 ? "MÖTET" : "DU";
    return s;
  }

  testing::TempEnv env_;
  testing::FakeApp app_;
  std::shared_ptr<LockedDatabase> db_;
  SharedSettling settling_ = make_settling();
  SharedSession session_ = settling_->session;
};

// Builds the session as it stands after the hand-over, optionally runs a first call that saves the
// row early, applies the cancel and the pending count, and then makes the one call under test. The
// checks go from the event to the row, its segments and finally the session itself.
TEST_P(FinalizeTable, Decides) {
  const Case& c = GetParam();
  const auto wav = env_.tmp() / "session_1700000000000000.wav";
  // The stream is a temporary, so the file is written and closed by the end of this statement. The
  // content can be filler because the duration is passed to hand_over separately.
  std::ofstream(wav) << std::string(1000, 'x');
  {
    auto s = session_->lock();
    s->open_file();
    // An absent duration stands for a WAV whose size could not be read. Such a recording is not
    // known to be short, so ShortKeptWhenSizeUnread expects it to be kept.
    s->hand_over(wav.string(), c.wav_ready ? std::optional<double>(c.duration) : std::nullopt, 5);
    // The 250 ms must survive into created_at, which is checked below as 22:13:20.250.
    s->recording_start_ms = 1'700'000'000'250;
    for (int i = 0; i < c.segments; ++i) s->live_segments.push_back(segment(i));
    s->diagnostics.cloud_streaming = c.cloud_streaming;
    s->diagnostics.flush_timed_out = c.flush_timed_out;
    s->diagnostics.whisper_text = 2;
  }
  if (c.saved_at_stop) {
    // One job left makes the first call an early save instead of a final one. The rows that use
    // this path last 10 s, because a short recording with a known duration waits instead, as in
    // WaitShortReady.
    session_->lock()->pending_transcriptions = 1;
    finalize_session(app_, *settling_, false, "history-updated");
    ASSERT_EQ(app_.event_names(), std::vector<std::string>{"recording-processing"});
    app_.clear();
    auto s = session_->lock();
    ASSERT_TRUE(s->saved_recording_id());
    // Marks how many live segments are already in the database, so that a later call adds just the
    // rest. In SavedAppendsNewSegments 1 is written here and 2 follow, and the row must end with
    // 3, not 4.
    EXPECT_EQ(s->segments_written, static_cast<std::size_t>(c.segments));
    // Numbering continues after the first batch: with 1 segment saved and 2 new ones, these are
    // segments 1 and 2.
    for (int i = 0; i < c.new_segments; ++i) s->live_segments.push_back(segment(c.segments + i));
    if (c.remove_row) {
      auto id = *s->saved_recording_id();
      ASSERT_TRUE(db_->lock()->delete_recording(id));
    }
  }
  {
    auto s = session_->lock();
    // A cancel marks the session interrupted when it cuts transcriptions off.
    ASSERT_TRUE(c.cancelled || !c.interrupted) << "only a cancel interrupts";
    // The count is set before cancel because cancel reads it: 1 job left makes the session
    // interrupted, 0 leaves it merely cancelled. The case's own count is put in place only
    // afterwards.
    if (c.cancelled) {
      s->pending_transcriptions = c.interrupted ? 1 : 0;
      s->cancel(5);
    }
    s->pending_transcriptions = c.pending;
    EXPECT_EQ(s->cancelled(), c.cancelled);
    EXPECT_EQ(s->interrupted(), c.interrupted);
  }

  // The session lock was released with the block above. A discard needs a known short duration, no
  // segments, no cloud streaming and no flush timeout together. DiscardShortWithoutText meets them
  // all, and five neighbouring rows each break one, for example 3.0 s instead of 2.5 s, and expect
  // a saved row.
  finalize_session(app_, *settling_, c.force, c.event);

  auto names = app_.event_names();
  if (std::string(c.expect_event).empty()) {
    // The message is evaluated only when the check fails, so front() is never called on an empty
    // list.
    EXPECT_TRUE(names.empty()) << names.front();
  } else {
    // An ASSERT, because the next line indexes the list.
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0], c.expect_event);
  }
  auto rows = db_->lock()->list_recordings();
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows.value().size(), static_cast<std::size_t>(c.expect_rows));
  if (c.expect_rows == 1) {
    const Recording& row = rows.value()[0];
    if (std::string(c.expect_state) == "-") {
      EXPECT_FALSE(row.processing_state);
    } else {
      EXPECT_EQ(row.processing_state, std::optional<std::string>(c.expect_state));
    }
    EXPECT_EQ(row.created_at, "2023-11-14T22:13:20.250+00:00");
    EXPECT_EQ(row.filename, "session_1700000000000000.wav");
    // Looked up by the path stored in the row, so the check holds wherever the save has put the
    // file.
    EXPECT_TRUE(std::filesystem::exists(row.file_path));
    auto segments = db_->lock()->get_segments(*row.id);
    ASSERT_TRUE(segments);
    EXPECT_EQ(segments.value().size(), static_cast<std::size_t>(c.expect_db_segments));
  }
  // The session keeps its WAV path for as long as it is unsettled, which lets a later call finish
  // the work. Settling clears the path and records the generation given at the hand-over.
  EXPECT_EQ(session_->lock()->wav_path().has_value(), c.expect_wav_path);
  if (!c.expect_wav_path) {
    EXPECT_EQ(session_->lock()->settled_generation(), std::optional<std::uint64_t>(5));
  }
  if (std::string(c.expect_event) == "recording-discarded") {
    EXPECT_FALSE(std::filesystem::exists(wav));
    // The whole payload is compared as text. A discard row with a duration other than 2.5 would
    // get "?" here and fail until its text is added. The key is null because this test never
    // starts the session with one.
    EXPECT_EQ(app_.events()[0].payload, "{\"file_path\":\"" + wav.string() + "\",\"duration_sec\":" +
                                            (c.duration == 2.5 ? "2.5" : "?") + ",\"session_key\":null}");
  }
  if (std::string(c.expect_event) == "history-updated") {
    const std::string payload = app_.events("history-updated")[0].payload;
    // The count covers the whole row, not just this call: SavedFinishesComplete stores 1 segment
    // early and 1 now, and expects 2. The trailing comma keeps 1 from matching 10.
    EXPECT_NE(payload.find("\"segments_saved\":" + std::to_string(c.expect_db_segments) + ","), std::string::npos);
    EXPECT_NE(payload.find("\"whisper_text\":2,"), std::string::npos);
  }
}

// clang-format off
const Case kCases[] = {
  // name                         saved  force pend dur   ready segs new  cloud  tout   cancel intr   rm     event                 expect                 rows state          dbsegs wav
  {"WaitShortReady",              false, false, 1,  2.5,  true,  0,  0,  false, false, false, false, false, "history-updated",   "",                     0, "-",           0, true},
  {"SaveAtStopLong",              false, false, 1,  10.0, true,  2,  0,  false, false, false, false, false, "history-updated",   "recording-processing", 1, "processing",  2, true},
  {"SaveAtStopShortNotReady",     false, false, 1,  0.0,  false, 0,  0,  false, false, false, false, false, "history-updated",   "recording-processing", 1, "processing",  0, true},
  {"SavedNoNewSegments",          true,  false, 1,  10.0, true,  1,  0,  false, false, false, false, false, "history-updated",   "",                     1, "processing",  1, true},
  {"SavedAppendsNewSegments",     true,  false, 2,  10.0, true,  1,  2,  false, false, false, false, false, "history-updated",   "",                     1, "processing",  3, true},
  {"DiscardShortWithoutText",     false, false, 0,  2.5,  true,  0,  0,  false, false, false, false, false, "history-updated",   "recording-discarded",  0, "-",           0, false},
  {"ShortKeptInCloudMode",        false, false, 0,  2.5,  true,  0,  0,  true,  false, false, false, false, "history-updated",   "history-updated",      1, "-",           0, false},
  {"ShortKeptAfterFlushTimeout",  false, false, 0,  2.5,  true,  0,  0,  false, true,  false, false, false, "history-updated",   "history-updated",      1, "-",           0, false},
  {"ShortKeptWhenSizeUnread",     false, false, 0,  0.0,  false, 0,  0,  false, false, false, false, false, "history-updated",   "history-updated",      1, "-",           0, false},
  {"ShortWithTextSaved",          false, false, 0,  2.5,  true,  1,  0,  false, false, false, false, false, "history-updated",   "history-updated",      1, "-",           1, false},
  {"ExactlyThreeSecondsSaved",    false, false, 0,  3.0,  true,  0,  0,  false, false, false, false, false, "history-updated",   "history-updated",      1, "-",           0, false},
  {"ForcedWithJobsInterrupted",   false, true,  2,  10.0, true,  1,  0,  false, false, false, false, false, "recording-settled", "recording-settled",    1, "interrupted", 1, false},
  {"SavedFinishesComplete",       true,  false, 0,  10.0, true,  1,  1,  false, false, false, false, false, "history-updated",   "history-updated",      1, "-",           2, false},
  {"SavedForcedInterrupted",      true,  true,  1,  10.0, true,  1,  0,  false, false, false, false, false, "recording-settled", "recording-settled",    1, "interrupted", 1, false},
  {"CancelledAfterSaveAtStop",    true,  false, 0,  10.0, true,  1,  0,  false, false, true,  true,  false, "recording-settled", "recording-settled",    1, "interrupted", 1, false},
  {"CancelOverridesEvent",        false, false, 0,  10.0, true,  1,  0,  false, false, true,  false, false, "history-updated",   "recording-settled",    1, "-",           1, false},
  {"RowRemovedBeforeLastJob",     true,  false, 0,  10.0, true,  1,  0,  false, false, false, false, true,  "history-updated",   "recording-removed",    0, "-",           0, false},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Finalize, FinalizeTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& case_info) {
                           // GoogleTest requires these names to be unique and free of spaces and
                           // punctuation.
                           return std::string(case_info.param.name);
                         });

TEST(CancelSettling, CancelBeforeTheHandOverSettlesAtTheHandOver) {
  testing::TempEnv env;
  testing::FakeApp app;
  auto db = make_locked_database(std::move(DatabaseManager::open(env.data())).value());
  auto state = AudioEngineState::create({nullptr, nullptr, nullptr, db});
  state->session->lock()->pending_transcriptions = 2;  // jobs running, WAV not handed over yet
  // There is no WAV to save yet, so the cancel can only leave its mark on the session. It also
  // drops the 2 running jobs from the count, so the later finalization has nothing to wait for.
  settle_session_on_cancel(*state, app);
  {
    auto s = state->session->lock();
    EXPECT_TRUE(s->cancelled());
    EXPECT_TRUE(s->interrupted());
    EXPECT_EQ(s->pending_transcriptions, 0u);
  }
  EXPECT_TRUE(app.event_names().empty());
  // The recorder's hand-over then saves the row as interrupted, under "recording-settled".
  const auto wav = env.tmp() / "session_1700000000000000.wav";
  std::ofstream(wav) << std::string(100, 'x');
  {
    auto s = state->session->lock();
    s->open_file();
    s->hand_over(wav.string(), 10.0, s->session_generation());
  }
  {
    // The session lock is released before the settling lock is taken, and the latter is held for
    // the whole call.
    std::lock_guard lock(state->settling->lock);
    finalize_session(app, *state->settling, false, "history-updated");
  }
  // The caller asked for "history-updated", but the remembered cancel decides the name.
  EXPECT_EQ(app.event_names(), std::vector<std::string>{"recording-settled"});
  auto rows = db->lock()->list_recordings();
  ASSERT_EQ(rows.value().size(), 1u);
  EXPECT_EQ(rows.value()[0].processing_state, std::optional<std::string>("interrupted"));
}

// Runs one statement on the library file beside the application's own connection.
void run_sql(const std::filesystem::path& db_file, const std::string& sql) {
  // The statements run here change the schema stored in the file, so a trigger created through
  // this connection also applies to the application's own.
  sqlite3* handle = nullptr;
  ASSERT_EQ(sqlite3_open(db_file.c_str(), &handle), SQLITE_OK);
  char* error = nullptr;
  // The error text stays null on success, hence the test before printing it; sqlite3_free accepts
  // null.
  EXPECT_EQ(sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(handle);
}

// The final save fails (a library that refuses new rows, or none at all): the page is told at
// once with the recording's key, nothing is told as saved, and the audio and the segments
// transcribed during the recording stay where the next start's recovery gives them to one row.
TEST(FinalizeFailure, FailedSaveIsToldAndTheAudioAndSegmentsAreRecoveredAtTheNextStart) {
  struct Case {
    const char* name;
    bool have_library;
    // Both triggers fail in the same way and differ only in this text, so the message is what must
    // lead to the "disken är full" reason.
    const char* refusal;  // what the library answers the insert
    bool disk_full;
  };
  for (const Case& c :
       {Case{"insert refused", true, "skrivskyddat", false}, Case{"disk full", true, "database or disk is full", true},
        Case{"no library", false, "", false}}) {
    SCOPED_TRACE(c.name);
    testing::TempEnv env;
    testing::FakeApp app;
    // Opened even for "no library", where the settling is given null instead, because the recovery
    // at the end needs a working library in all three cases.
    auto db = make_locked_database(std::move(DatabaseManager::open(env.data())).value());
    if (c.have_library) {
      // The text goes inside an SQL string, so it must not contain a single quote. The lock taken
      // for db_path() is held until run_sql returns.
      run_sql(db->lock()->db_path(), std::string("CREATE TRIGGER refuse BEFORE INSERT ON recordings BEGIN SELECT "
                                                 "RAISE(ABORT, '") +
                                         c.refusal + "'); END;");
    }
    constexpr std::uint64_t kKey = 1700000000000000;
    const auto wav = env.tmp() / "session_1700000000000000.wav";
    {
      // A proper header and 64000 * 4 = 256000 bytes of silence, in line with the 4.0 s handed
      // over below. The recovery gets only the directory, so the file itself has to be readable as
      // audio.
      std::vector<std::uint8_t> bytes = media::wav_header(2, 64000 * 4);
      bytes.resize(bytes.size() + 64000 * 4, 0);
      std::ofstream(wav, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    auto settling = make_settling(nullptr, nullptr, c.have_library ? db : nullptr);
    auto session = settling->session;
    // The key is in microseconds and the start time in milliseconds, hence the division.
    // Generation 0 must be the same in the appends and the hand-over that follow.
    session->lock()->start(kKey / 1000, MonoTime{}, 0, kKey);
    // Each append goes to the list in memory and to the segments file on disk. The second copy is
    // what outlives the failed save.
    append_live_segment(session, LiveSegment{0.5, 2.0, "Hej allihop", "DU"}, 0);
    append_live_segment(session, LiveSegment{2.5, 3.5, "Hej", "MÖTET"}, 0);
    {
      auto s = session->lock();
      s->open_file();
      s->hand_over(wav.string(), 4.0, 0);
    }
    {
      std::lock_guard lock(settling->lock);
      finalize_session(app, *settling, false, "history-updated");
    }
    auto failed = app.events("recording-failed");
    ASSERT_EQ(failed.size(), 1u);
    const auto event = nlohmann::json::parse(failed[0].payload);
    // The key is sent as a string, not as a JSON number.
    EXPECT_EQ(event.at("session_key"), "1700000000000000");
    EXPECT_EQ(event.at("stage"), "saving");
    EXPECT_EQ(event.at("reason"), c.disk_full ? "Inspelningen kunde inte sparas i biblioteket: disken är full. Frigör "
                                                "utrymme innan du spelar in igen."
                                              : "Inspelningen kunde inte sparas i biblioteket.");
    EXPECT_EQ(app.event_names(), std::vector<std::string>{"recording-failed"});
    EXPECT_TRUE(std::filesystem::exists(wav));
    const auto segments_file = session_segments_path(env.tmp(), kKey);
    EXPECT_EQ(read_session_segments(segments_file).size(), 2u);

    // The next start: the library works again and the recovery saves the audio with its text.
    if (c.have_library) run_sql(db->lock()->db_path(), "DROP TRIGGER refuse;");
    recovery::RecoveryReport report;
    recovery::recover_leftover_session_files(*db->lock(), env.tmp(), std::nullopt, report);
    EXPECT_EQ(report.recovered, 1u);
    auto rows = db->lock()->list_recordings().value();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0].has_segments);
    auto segments = db->lock()->get_segments(*rows[0].id).value();
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0].text, "Hej allihop");
    EXPECT_EQ(segments[1].speaker, "MÖTET");
    // Once the row holds the segments, their file must be gone.
    EXPECT_FALSE(std::filesystem::exists(segments_file));
  }
}

// A recogniser answer of the stopped recording that comes just as the next recording starts
// lands neither in the new recording's list nor in its segments file.
TEST(FinalizeSegments, AnAnswerOfTheLastRecordingNeverLandsInTheNext) {
  testing::TempEnv env;
  // No library is needed, since nothing is finalized here.
  auto settling = make_settling(nullptr, nullptr, nullptr);
  auto session = settling->session;
  constexpr std::uint64_t kFirst = 1700000000000000;
  constexpr std::uint64_t kNext = 1700000005000000;
  session->lock()->start(kFirst / 1000, MonoTime{}, 3, kFirst);
  append_live_segment(session, LiveSegment{0.5, 2.0, "första mötet", "DU"}, 3);
  // Starting the next recording empties the live list but leaves the first recording's file on
  // disk, as the last check shows.
  session->lock()->start(kNext / 1000, MonoTime{}, 4, kNext);

  // Carries generation 3 while the session is already at 4, and is dropped for that reason.
  append_live_segment(session, LiveSegment{2.5, 3.5, "första mötet, sent", "DU"}, 3);
  EXPECT_TRUE(session->lock()->live_segments.empty());
  // The file is created by the first accepted segment, not by start, so at this point it must not
  // exist.
  EXPECT_FALSE(std::filesystem::exists(session_segments_path(env.tmp(), kNext)));

  append_live_segment(session, LiveSegment{0.2, 1.0, "andra mötet", "MÖTET"}, 4);
  auto s = session->lock();
  ASSERT_EQ(s->live_segments.size(), 1u);
  EXPECT_EQ(s->live_segments[0].text, "andra mötet");
  ASSERT_EQ(read_session_segments(session_segments_path(env.tmp(), kNext)).size(), 1u);
  // Still 1 and not 2: the late answer is dropped altogether, not added to the file of its own
  // recording.
  EXPECT_EQ(read_session_segments(session_segments_path(env.tmp(), kFirst)).size(), 1u);
}

// A saved, a discarded and a deleted recording leave no segments file behind.
TEST(FinalizeSegments, TheFileGoesWhenTheRecordingIsSavedDiscardedOrDeleted) {
  for (const char* how : {"saved", "discarded", "deleted"}) {
    SCOPED_TRACE(how);
    testing::TempEnv env;
    testing::FakeApp app;
    auto db = make_locked_database(std::move(DatabaseManager::open(env.data())).value());
    auto settling = make_settling(nullptr, nullptr, db);
    auto session = settling->session;
    constexpr std::uint64_t kKey = 1700000000000000;
    const auto wav = env.tmp() / "session_1700000000000000.wav";
    std::ofstream(wav) << std::string(1000, 'x');
    const std::string kind = how;
    session->lock()->start(kKey / 1000, MonoTime{}, 5, kKey);
    append_live_segment(session, LiveSegment{0.5, 2.0, "Hej", "DU"}, 5);
    const auto segments_file = session_segments_path(env.tmp(), kKey);
    ASSERT_TRUE(std::filesystem::exists(segments_file));
    {
      auto s = session->lock();
      if (kind == "discarded") s->live_segments.clear();  // a short recording whose text never came
      s->open_file();
      // 2.0 s with no segments leads to the discard, 10.0 s to a saved row.
      s->hand_over(wav.string(), kind == "discarded" ? 2.0 : 10.0, 5);
      if (kind == "deleted") s->pending_transcriptions = 1;
    }
    // Held over both finalize calls, until the end of this round of the loop.
    std::lock_guard lock(settling->lock);
    if (kind == "deleted") {
      finalize_session(app, *settling, false, "history-updated");  // saved early as "processing"
      // A wait of zero only looks at events already sent, so finalize_session must emit before it
      // returns.
      ASSERT_TRUE(app.wait_for("recording-processing", std::chrono::seconds(0)));
      ASSERT_TRUE(std::filesystem::exists(segments_file));  // still needed until the final save
      ASSERT_TRUE(db->lock()->delete_recording(*session->lock()->saved_recording_id()));
      // The last job is done, so the next call is the final one and finds its row gone.
      session->lock()->pending_transcriptions = 0;
    }
    finalize_session(app, *settling, false, "history-updated");
    const char* expected = kind == "saved"       ? "history-updated"
                           : kind == "discarded" ? "recording-discarded"
                                                 : "recording-removed";
    EXPECT_TRUE(app.wait_for(expected, std::chrono::seconds(0)));
    EXPECT_FALSE(std::filesystem::exists(segments_file));
  }
}

TEST(FinalizeHelpers, TimesAndWords) {
  // Milliseconds are written only when they are not zero: 250 gives ".250", 0 gives no fraction.
  EXPECT_EQ(rfc3339_utc_ms(1'741'079'702'250), "2025-03-04T09:15:02.250+00:00");
  EXPECT_EQ(rfc3339_utc_ms(1'741'079'702'000), "2025-03-04T09:15:02+00:00");
  // The no-break space separates words like the tab does, giving "hej", "på" and "dig"; leading
  // and trailing blanks add none. An ideographic space alone counts as no word.
  EXPECT_EQ(count_words("  hej\tpå\u00a0dig\n"), 3u);
  EXPECT_EQ(count_words("\u3000"), 0u);
  EXPECT_EQ(count_words(""), 0u);
}

}  // namespace
}  // namespace vokt::audio
