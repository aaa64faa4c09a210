// The queue behind the audio engine's LocalTranscriber, with the engine's own session
// bookkeeping.

#include <chrono>

#include <gtest/gtest.h>

#include "audio/audio_commands.h"
#include "audio/engine_state.h"
#include "audio/transcription/kill_switch.h"
#include "audio/transcription/local_sidecar_transcriber.h"
#include "test_support.h"

namespace vokt::transcription {
namespace {

using namespace std::chrono_literals;
using testing::AppFolderTest;
using testing::wait_until;
namespace fs = std::filesystem;

// Pairs a transcriber registered with the app and a fresh engine state. Each test hands the
// transcriber a job tied to that engine's session, waits for the queue to empty and then reads the
// outcome from the session's counters and live segments.
class EngineAdapterTest : public AppFolderTest {
 protected:
  void SetUp() override {
    AppFolderTest::SetUp();
    install_standard();
    transcriber_ = register_local_transcription(app_);
    engine_ = audio::AudioEngineState::create();
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
  }
  void TearDown() override {
    // The base class is torn down while both captures still run, so what it prints is swallowed
    // too. Fetching the text afterwards ends the captures; gtest allows one capturer per stream,
    // so the next SetUp would abort otherwise.
    AppFolderTest::TearDown();
    ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();
  }

  audio::TranscriptionJob engine_job(const fs::path& wav) {
    const auto generation = audio::TRANSCRIPTION_GENERATION.load();
    // Raised by hand for the job about to be made. The tests expect it back at 0 once the job has
    // completed or been cancelled.
    engine_->session->lock()->pending_transcriptions += 1;
    audio::PendingTranscription pending(app_, engine_->settling, generation);
    // 2.0 is the length and 10.0 the start in seconds of the session, so the finished segment must
    // run from 10.0 to 10.0 + 2.0 = 12.0.
    return audio::TranscriptionJob{std::move(pending), &app_,      wav, wav.string(), "MÖTET",
                                   engine_->session,   generation, 2.0, 10.0};
  }

  std::shared_ptr<audio::AudioEngineState> engine_;
  std::shared_ptr<audio::LocalTranscriber> transcriber_;
};

TEST_F(EngineAdapterTest, TextReachesTheSessionAndTheSegmentCompletes) {
  auto transcriber = transcriber_;
  ASSERT_TRUE(transcriber);
  const fs::path wav = segment("engine", "out [a] Hej från mötet\nexit 0\n");
  transcriber->start(engine_job(wav));
  // The session lock below is held until the test ends, so it is taken after the jobs are done
  // with the session.
  ASSERT_TRUE(wait_for_transcription_jobs(20s));
  auto s = engine_->session->lock();
  EXPECT_EQ(s->pending_transcriptions, 0u);
  EXPECT_EQ(s->diagnostics.whisper_text, 1u);
  ASSERT_EQ(s->live_segments.size(), 1u);
  EXPECT_EQ(s->live_segments[0].text, "Hej från mötet");
  EXPECT_EQ(s->live_segments[0].speaker, "MÖTET");
  EXPECT_EQ(s->live_segments[0].start_time, 10.0);
  EXPECT_EQ(s->live_segments[0].end_time, 12.0);
  EXPECT_FALSE(fs::exists(wav));
}

TEST_F(EngineAdapterTest, FailureKeepsItsCodeInTheDiagnostics) {
  auto transcriber = transcriber_;
  const fs::path wav = segment("engine", "err nope\nexit 4\n");
  transcriber->start(engine_job(wav));
  ASSERT_TRUE(wait_for_transcription_jobs(20s));
  auto s = engine_->session->lock();
  EXPECT_EQ(s->pending_transcriptions, 0u);
  EXPECT_EQ(s->diagnostics.whisper_failed, 1u);
  EXPECT_EQ(s->diagnostics.whisper_error, std::optional<std::string>("exit_nonzero"));
  EXPECT_EQ(s->diagnostics.whisper_exit_code, std::optional<std::int32_t>(4));
}

TEST_F(EngineAdapterTest, CancelKillsTheRunAndSettlesTheSession) {
  auto transcriber = transcriber_;
  const fs::path reached = work_dir_ / "reached";
  const fs::path wav = segment("engine", "touch " + reached.string() + "\nhang\n");
  transcriber->start(engine_job(wav));
  auto processes = app_.states().get<TranscriptionProcess>();
  // Both conditions are needed: the file shows that the script is running, the size that its
  // process is registered and can be found by the cancel.
  ASSERT_TRUE(wait_until([&] { return fs::exists(reached) && processes->size() == 1; }));
  const auto before = audio::TRANSCRIPTION_GENERATION.load();
  EXPECT_EQ(cancel_transcription(app_, *processes, *engine_), before + 1);
  {
    // The count is 0 here already, before the queue has drained, so the cancel itself settles the
    // session. The block drops the lock before the wait for the jobs.
    auto s = engine_->session->lock();
    EXPECT_TRUE(s->cancelled());
    EXPECT_TRUE(s->interrupted());
    EXPECT_EQ(s->pending_transcriptions, 0u);
  }
  ASSERT_TRUE(wait_for_transcription_jobs(20s));
  auto s = engine_->session->lock();
  // The stale job changes no counter of the session.
  EXPECT_EQ(s->diagnostics.whisper_failed, 0u);
  EXPECT_TRUE(s->live_segments.empty());
}

}  // namespace
}  // namespace vokt::transcription
