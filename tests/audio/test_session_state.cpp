// The recording's phases: the steps of a recording's life, what each leaves in the session, and
// that a step out of turn ends the process instead of corrupting the bookkeeping.

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio/session_state.h"

namespace vokt::audio {
namespace {

using Step = std::function<void(SessionState&)>;

const Step kOpen = [](SessionState& s) { s.open_file(); };
const Step kDrop = [](SessionState& s) { s.drop_file(); };
const Step kHandOver = [](SessionState& s) { s.hand_over("/tmp/session_1.wav", 12.5, 7); };
const Step kSaveEarly = [](SessionState& s) { s.saved_early(41, 2, "/lib/recordings/session_1.wav"); };
const Step kSettle = [](SessionState& s) { s.settle(); };
const Step kStart = [](SessionState& s) { s.start(1000, MonoTime{}, 8); };
const Step kWait = [](SessionState& s) { s.begin_start_wait(); };
const Step kFailWriting = [](SessionState& s) { s.fail_writing(); };

struct Path {
  const char* name;
  std::vector<Step> steps;
  SessionPhase phase;
  bool writing;  // wav_writing
  bool file;     // wav_path: a handed-over file not settled yet
  bool saved;    // saved_recording_id: that file's row was saved early
};

std::ostream& operator<<(std::ostream& os, const Path& p) { return os << p.name; }

class Lifecycle : public ::testing::TestWithParam<Path> {};

TEST_P(Lifecycle, EndsInItsPhase) {
  const Path& p = GetParam();
  SessionState s;
  for (const Step& step : p.steps) step(s);
  EXPECT_EQ(s.phase(), p.phase) << phase_name(s.phase());
  EXPECT_EQ(s.wav_writing(), p.writing);
  EXPECT_EQ(s.wav_path().has_value(), p.file);
  EXPECT_EQ(s.saved_recording_id().has_value(), p.saved);
}

// clang-format off
const Path kPaths[] = {
  {"Fresh",                      {},                                                 SessionPhase::Idle,       false, false, false},
  {"Writing",                    {kOpen},                                            SessionPhase::Recording,  true,  false, false},
  {"WriteFailed",                {kOpen, kDrop},                                     SessionPhase::Idle,       false, false, false},
  {"HandedOver",                 {kOpen, kHandOver},                                 SessionPhase::HandedOver, false, true,  false},
  {"SavedEarly",                 {kOpen, kHandOver, kSaveEarly},                     SessionPhase::Processing, false, true,  true},
  {"SettledAtOnce",              {kOpen, kHandOver, kSettle},                        SessionPhase::Settled,    false, false, false},
  {"SettledAfterProcessing",     {kOpen, kHandOver, kSaveEarly, kSettle},            SessionPhase::Settled,    false, false, false},
  {"NextStart",                  {kOpen, kHandOver, kSettle, kStart},                SessionPhase::Idle,       false, false, false},
  {"NextFile",                   {kOpen, kHandOver, kSettle, kStart, kOpen},         SessionPhase::Recording,  true,  false, false},
  {"FlagRaisedWithoutAStart",    {kOpen, kHandOver, kSettle, kOpen},                 SessionPhase::Recording,  true,  false, false},
  {"StartWhileStillWriting",     {kOpen, kWait, kStart},                             SessionPhase::Recording,  true,  false, false},
  {"TakenOverAfterTheStart",     {kOpen, kStart, kDrop, kOpen},                      SessionPhase::Recording,  true,  false, false},
  // An engine restarted during a recording: its recorder opens a file over an unsettled one.
  {"RestartOverAnUnsettledFile", {kOpen, kHandOver, kSaveEarly, kOpen},              SessionPhase::Recording,  true,  true,  true},
  {"OldFileSettlesMeanwhile",    {kOpen, kHandOver, kSaveEarly, kOpen, kSettle},     SessionPhase::Recording,  true,  false, false},
  {"OldFileSavedEarlyMeanwhile", {kOpen, kHandOver, kOpen, kSaveEarly},              SessionPhase::Recording,  true,  true,  true},
  {"NewFileJoinsTheSavedRow",    {kOpen, kHandOver, kSaveEarly, kOpen, kHandOver},   SessionPhase::Processing, false, true,  true},
  {"NewFileFailsOverTheOldOne",  {kOpen, kHandOver, kOpen, kDrop},                   SessionPhase::HandedOver, false, true,  false},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Session, Lifecycle, ::testing::ValuesIn(kPaths),
                         [](const ::testing::TestParamInfo<Path>& path_info) {
                           return std::string(path_info.param.name);
                         });

TEST(SessionState, HandOverAndSettleKeepTheGenerationsAndTheFile) {
  SessionState s;
  s.start(1000, MonoTime{}, 3);
  s.open_file();
  s.hand_over("/tmp/session_1.wav", std::nullopt, 7);  // the size could not be read
  EXPECT_FALSE(s.wav_ready());
  EXPECT_EQ(s.session_generation(), 7u);
  EXPECT_EQ(s.wav_path(), std::optional<std::string>("/tmp/session_1.wav"));
  s.saved_early(41, 2, "/lib/recordings/session_1.wav");
  EXPECT_EQ(s.wav_path(), std::optional<std::string>("/lib/recordings/session_1.wav"));
  EXPECT_EQ(s.segments_written, 2u);
  EXPECT_FALSE(s.settled_generation());
  s.settle();
  EXPECT_EQ(s.settled_generation(), std::optional<std::uint64_t>(7));
  EXPECT_EQ(s.segments_written, 0u);
  // The next start resets the recording's own values and keeps the settled generation.
  s.live_segments.push_back(Segment{});
  s.pending_transcriptions = 2;
  s.start(2000, MonoTime{}, 9);
  EXPECT_TRUE(s.live_segments.empty());
  EXPECT_EQ(s.pending_transcriptions, 0u);
  EXPECT_EQ(s.recording_generation, 9u);
  EXPECT_EQ(s.recording_serial, 2u);
  EXPECT_EQ(s.settled_generation(), std::optional<std::uint64_t>(7));
}

TEST(SessionState, CancelOutcomes) {
  struct Case {
    std::vector<std::uint64_t> pending_at_each_cancel;
    SessionOutcome outcome;
  };
  const Case cases[] = {
      {{}, SessionOutcome::Completed},       {{0}, SessionOutcome::Cancelled}, {{2}, SessionOutcome::Interrupted},
      {{2, 0}, SessionOutcome::Interrupted},  // a second cancel does not undo the cut-off
      {{0, 1}, SessionOutcome::Interrupted},
  };
  for (const Case& c : cases) {
    SessionState s;
    std::uint64_t generation = 1;
    for (std::uint64_t pending : c.pending_at_each_cancel) {
      s.pending_transcriptions = pending;
      s.cancel(++generation);
      EXPECT_EQ(s.pending_transcriptions, 0u);
      EXPECT_EQ(s.recording_generation, generation);
    }
    EXPECT_EQ(s.outcome(), c.outcome) << c.pending_at_each_cancel.size();
    s.start(1000, MonoTime{}, 9);
    EXPECT_EQ(s.outcome(), SessionOutcome::Completed);
  }
}

TEST(SessionState, StartWaitOutlastsTheHandOverUntilTheStartEndsIt) {
  SessionState s;
  s.open_file();
  s.begin_start_wait();
  s.hand_over("/tmp/session_1.wav", 4.0, 7);
  s.settle();
  EXPECT_TRUE(s.start_waiting());
  s.end_start_wait();
  EXPECT_FALSE(s.start_waiting());
}

// A file that could not be written stays the recorder's (still being recorded) until it is
// handed over or let go; the next file starts afresh.
TEST(SessionState, WritingFailedLastsUntilTheFileIsHandedOver) {
  const std::vector<Step> ends[] = {{kHandOver}, {kDrop}, {kStart, kDrop, kOpen}};
  for (const auto& end : ends) {
    SessionState s;
    kOpen(s);
    EXPECT_FALSE(s.writing_failed());
    kFailWriting(s);
    EXPECT_TRUE(s.writing_failed());
    EXPECT_TRUE(s.wav_writing());
    for (const Step& step : end) step(s);
    EXPECT_FALSE(s.writing_failed());
  }
}

// The start's key names the recording's first file; every other stamp of the run is fresh and
// later than any given before, also when the clock stands still or goes back.
TEST(SessionState, KeysAndFileStampsAreNeverGivenTwice) {
  SessionState s;
  EXPECT_EQ(s.next_file_stamp(500), 500u);  // no start yet: the clock's time
  const std::uint64_t key = s.fresh_stamp(400);
  EXPECT_EQ(key, 501u);
  s.start(key / 1000, MonoTime{}, 1, key);
  EXPECT_EQ(s.session_key, std::optional<std::uint64_t>(501));
  EXPECT_EQ(s.next_file_stamp(900), 501u);  // the first file carries the key
  EXPECT_EQ(s.next_file_stamp(501), 502u);  // a restarted engine's second file, the clock standing still
  EXPECT_EQ(s.next_file_stamp(2000), 2000u);
  const std::uint64_t next = s.fresh_stamp(2000);
  EXPECT_EQ(next, 2001u);
  s.start(next / 1000, MonoTime{}, 2, next);
  EXPECT_EQ(s.next_file_stamp(10), 2001u);
}

TEST(SessionStateDeathTest, StepsOutOfTurnEndTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    std::vector<Step> before;
    Step step;
  };
  const Case cases[] = {
      {"HandOverWithoutAFile", {}, kHandOver},
      {"SettleWithoutAFile", {}, kSettle},
      {"SettleTwice", {kOpen, kHandOver, kSettle}, kSettle},
      {"SecondFileWhileWriting", {kOpen}, kOpen},
      {"HandOverTwice", {kOpen, kHandOver}, kHandOver},
      {"DropWithoutAFile", {}, kDrop},
      {"SaveEarlyTwice", {kOpen, kHandOver, kSaveEarly}, kSaveEarly},
      {"StartOverAnUnsettledFile", {kOpen, kHandOver}, kStart},
      {"SaveEarlyBeforeTheHandOver", {kOpen}, kSaveEarly},
      {"DropAHandedOverFile", {kOpen, kHandOver}, kDrop},
      {"WaitWithoutARecording", {}, kWait},
      {"WritingFailsWithoutAFile", {}, kFailWriting},
      {"WritingFailsAfterTheHandOver", {kOpen, kHandOver}, kFailWriting},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionState s;
    for (const Step& step : c.before) step(s);
    EXPECT_DEATH(c.step(s), "ERROR: ");
  }
}

}  // namespace
}  // namespace vokt::audio
