// Segment dispatch, the end of transcription jobs, and the merged cloud chunker.

#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "audio/merged_chunker.h"
#include "audio/segment_dispatch.h"
#include "audio/session_finalize.h"
#include "lib/core/base64.h"
#include "support/fake_clock.h"
#include "test_support.h"

namespace vokt::audio {
namespace {

using namespace std::chrono_literals;

// These tests hand samples to dispatch_speech_segment and read the result from the recording
// transcriber, the app's events and the session's counters. One settling object is shared by the
// dispatch calls, the pending-job guards and the assertions, and session_ points into it, so
// settling_ must be declared first. The guards lock that session when they end, so a test must not
// hold the session lock while one goes out of scope. The chunker tests further down use a fixture
// of their own, with a clock that moves with the pushed samples.
class Dispatch : public ::testing::Test {
 protected:
  // The generation is a process-wide value, so it is set again before each test; the guards below
  // count as current with 3 and as stale with 2.
  void SetUp() override { TRANSCRIPTION_GENERATION.store(3); }
  testing::TempEnv env_;
  testing::FakeApp app_;
  std::shared_ptr<testing::RecordingTranscriber> transcriber_ = std::make_shared<testing::RecordingTranscriber>();
  SharedSettling settling_ = make_settling();
  SharedSession session_ = settling_->session;
  FakeClock clock_;
};

TEST_F(Dispatch, LocalSegmentBecomesAFileAndAJob) {
  dispatch_speech_segment(std::vector<float>(48000, 0.1f), "MÖTET", app_, settling_, transcriber_.get(), 1.25, false,
                          false, clock_);
  auto jobs = transcriber_->jobs();
  ASSERT_EQ(jobs.size(), 1u);
  // 48,000 samples of 2 bytes plus the 44-byte header; at 16 kHz the same samples make the 3.0 s
  // checked next.
  EXPECT_EQ(jobs[0].wav_bytes, 96044u);
  EXPECT_DOUBLE_EQ(jobs[0].duration_sec, 3.0);
  EXPECT_DOUBLE_EQ(jobs[0].start_sec, 1.25);
  EXPECT_EQ(jobs[0].generation, 3u);
  EXPECT_EQ(jobs[0].wav_name, segment_wav_name("MÖTET", clock_.unix_us()));
  // Spells out the bytes of the name, so a change in segment_wav_name itself is noticed too: the
  // label stays UTF-8 and the time is the fake clock's, in microseconds.
  EXPECT_EQ(jobs[0].wav_name, "whisper_M\xC3\x96TET_1700000000000000.wav");
  EXPECT_TRUE(app_.event_names().empty());
}

TEST_F(Dispatch, UnwritableTemporaryFolderFailsTheSegmentAtOnce) {
  ::chmod(env_.tmp().c_str(), 0500);
  if (::access((env_.tmp() / "x").c_str(), F_OK) == 0 || ::geteuid() == 0) {
    // root writes anywhere: point TMPDIR at a file instead
    ::chmod(env_.tmp().c_str(), 0700);
    // A path below a regular file can't be opened by any user, while permission bits alone don't
    // stop root.
    std::ofstream(env_.root() / "not-a-dir") << "x";
    ::setenv("TMPDIR", (env_.root() / "not-a-dir").c_str(), 1);
  }
  dispatch_speech_segment(std::vector<float>(16000, 0.1f), "DU", app_, settling_, transcriber_.get(), 0.0, false, false,
                          clock_);
  ::chmod(env_.tmp().c_str(), 0700);
  EXPECT_TRUE(transcriber_->jobs().empty());
  auto s = session_->lock();
  EXPECT_EQ(s->pending_transcriptions, 0u);
  // The segment still counts as detected although no job came of it, and the failure leaves
  // nothing pending that a settling session would wait for.
  EXPECT_EQ(s->diagnostics.vad_segments, 1u);
  EXPECT_EQ(s->diagnostics.whisper_failed, 1u);
  EXPECT_EQ(s->diagnostics.whisper_error, std::optional<std::string>("wav_write"));
}

TEST_F(Dispatch, CloudModes) {
  dispatch_speech_segment(std::vector<float>(8000, 0.5f), "DU", app_, settling_, transcriber_.get(), 2.0, true, false,
                          clock_);
  auto events = app_.events("cloud-chunk-ready");
  ASSERT_EQ(events.size(), 1u);
  const std::string& p = events[0].payload;
  // The WAV's 16,044 bytes as base64 text ("RIFF" begins with "UklG").
  EXPECT_EQ(p.rfind("{\"audio\":\"UklG", 0), 0u);
  // 16,044 divides evenly by 3, so the text is 5,348 * 4 = 21,392 characters without padding.
  EXPECT_EQ(nlohmann::json::parse(p).at("audio").get<std::string>().size(), 16044u / 3 * 4);
  // Compared as raw text, because parsing would hide the key order and the form of 2.0.
  EXPECT_NE(p.find("\",\"speaker\":\"DU\",\"start\":2.0,\"duration\":0.5}"), std::string::npos);

  dispatch_speech_segment(std::vector<float>(8000, 0.5f), "DU", app_, settling_, transcriber_.get(), 2.0, true, true,
                          clock_);
  // With both flags set the call emits nothing: the one event is from the call before. Neither
  // cloud call touches the local job counters.
  EXPECT_EQ(app_.events("cloud-chunk-ready").size(), 1u);
  EXPECT_EQ(session_->lock()->pending_transcriptions, 0u);
  EXPECT_EQ(session_->lock()->diagnostics.vad_segments, 0u);
}

// Keeps the bytes of the segment file the job was given.
class KeepingTranscriber : public LocalTranscriber {
 public:
  // Works synchronously, so the bytes can be compared as soon as dispatch returns. The file is
  // read before it is removed, and the pending guard is completed last.
  void start(TranscriptionJob job) override {
    bytes = testing::read_file(job.wav_path);
    std::error_code ec;
    std::filesystem::remove(job.wav_path, ec);
    job.pending.complete();
  }
  std::vector<unsigned char> bytes;
};

// Builds the header by hand rather than with the code under test, so that an error in the writer
// can't cancel itself out.
std::vector<unsigned char> expected_mono_wav(const std::vector<std::int16_t>& samples) {
  const auto data = static_cast<std::uint32_t>(samples.size() * 2);
  std::vector<unsigned char> b(44 + data, 0);
  // Writes the low n bytes of v, least significant first, whatever the byte order of the machine.
  auto put = [&](std::size_t at, std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(v >> (8 * i));
  };
  std::memcpy(&b[0], "RIFF", 4);
  put(4, 36 + data, 4);
  std::memcpy(&b[8], "WAVEfmt ", 8);
  put(16, 16, 4);
  put(20, 1, 2);
  put(22, 1, 2);
  put(24, 16000, 4);
  put(28, 32000, 4);
  put(32, 2, 2);
  put(34, 16, 2);
  std::memcpy(&b[36], "data", 4);
  put(40, data, 4);
  for (std::size_t i = 0; i < samples.size(); ++i) put(44 + 2 * i, static_cast<std::uint16_t>(samples[i]), 2);
  return b;
}

TEST(DispatchFiles, SegmentFileAndCloudChunkBytes) {
  testing::TempEnv env;
  testing::FakeApp app;
  auto keeper = std::make_shared<KeepingTranscriber>();
  FakeClock clock;
  const float inf = std::numeric_limits<float>::infinity();
  // Covers full scale, clipping, truncation and non-finite input: 0.5 * 32767 = 16383.5 becomes
  // 16383, 0.00003 becomes 0, and -1.5 clips to -32768 while -1.0 gives -32767.
  const std::vector<float> samples = {1.0f, -1.0f, -1.5f, 0.00003f, 0.5f, std::nanf(""), inf, -inf};

  dispatch_speech_segment(samples, "DU", app, make_settling(), keeper.get(), 0.0, false, false, clock);
  EXPECT_EQ(keeper->bytes, expected_mono_wav({32767, -32767, -32768, 0, 16383, 0, 32767, -32768}));

  dispatch_speech_segment(samples, "DU", app, make_settling(), keeper.get(), 0.0, true, false, clock);
  auto events = app.events("cloud-chunk-ready");
  ASSERT_EQ(events.size(), 1u);
  auto audio = nlohmann::json::parse(events[0].payload).at("audio").get<std::string>();
  // Differs from the segment file only in the last two samples: infinities become 0 here, but clip
  // to the ends of the range in the file.
  EXPECT_EQ(audio, base64_encode(expected_mono_wav({32767, -32767, -32768, 0, 16383, 0, 0, 0})));
}

TEST_F(Dispatch, JobEndsCountOnlyForTheCurrentGeneration) {
  session_->lock()->pending_transcriptions = 3;
  {
    PendingTranscription stale(app_, settling_, 2);
    stale.set_outcome(TranscriptionOutcome::Text);
  }
  EXPECT_EQ(session_->lock()->pending_transcriptions, 3u);
  EXPECT_EQ(session_->lock()->diagnostics.whisper_text, 0u);
  {
    // Neither guard is given an outcome, and each counts as failed when it is destroyed.
    PendingTranscription failed(app_, settling_, 3);
    failed.set_error_code("timeout");
    PendingTranscription second(app_, settling_, 3);
    second.set_error_code("exit_nonzero");
    second.set_exit_code(-1073741819);
    PendingTranscription moved = std::move(failed);  // completes once, through `moved`
  }
  auto s = session_->lock();
  // Three pending less the two current guards; the stale one and the moved-from one take nothing
  // off.
  EXPECT_EQ(s->pending_transcriptions, 1u);
  EXPECT_EQ(s->diagnostics.whisper_failed, 2u);
  // Either code is accepted, so the test doesn't depend on which of the two guards ends first.
  EXPECT_TRUE(s->diagnostics.whisper_error == std::optional<std::string>("timeout") ||
              s->diagnostics.whisper_error == std::optional<std::string>("exit_nonzero"));
}

TEST_F(Dispatch, TextAfterTheSessionWasSettledIsReported) {
  {
    auto s = session_->lock();
    s->open_file();
    s->hand_over("session_1.wav", 10.0, 3);
    s->settle();
    // One for each guard below, set after the session is settled so that both end late.
    s->pending_transcriptions = 2;
  }
  {
    PendingTranscription empty(app_, settling_, 3);
    empty.set_outcome(TranscriptionOutcome::Empty);
  }
  // A late job without text changes no transcript, so only its counter moves.
  EXPECT_TRUE(app_.events("transcription-after-save").empty());
  {
    PendingTranscription text(app_, settling_, 3);
    text.set_outcome(TranscriptionOutcome::Text);
  }
  auto events = app_.events("transcription-after-save");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload, "null");
  EXPECT_EQ(session_->lock()->diagnostics.whisper_empty, 1u);
}

class MergedChunks : public ::testing::Test {
 protected:
  // A block is 800 samples, 50 ms at 16 kHz. The clock moves before the samples go in, so a block
  // is seen at the time of its end.
  void push(float value, int blocks, float threshold = 0.01f) {
    for (int b = 0; b < blocks; ++b) {
      clock_.advance(50ms);
      for (int i = 0; i < 800; ++i) chunker_.push_sample(value, threshold, 800, app_, clock_);
    }
  }
  // Base64 text holds no quotation mark, so the first quote followed by a comma is the end of the
  // audio.
  std::vector<std::string> payload_tails() {
    std::vector<std::string> out;
    // What follows the audio's base64 text: the speaker, start and duration.
    for (const auto& e : app_.events("cloud-chunk-ready")) out.push_back(e.payload.substr(e.payload.find("\",") + 2));
    return out;
  }
  testing::FakeApp app_;
  FakeClock clock_;
  MergedCloudChunker chunker_{clock_.now()};
};

TEST_F(MergedChunks, ShortBurstWaitsForThreeSeconds) {
  push(0.0f, 60);  // 3 s of quiet
  push(0.2f, 40);  // 2 s burst: the chunk starts with the 2 s pre-roll
  push(0.0f, 16);  // 800 ms of pause is not yet over the silence time
  EXPECT_TRUE(app_.events("cloud-chunk-ready").empty());
  push(0.0f, 1);  // 850 ms, with more than 3 s in the chunk: it ends
  auto tails = payload_tails();
  ASSERT_EQ(tails.size(), 1u);
  // Speech is noticed at the end of block 61, at 3.05 s, and less the 2 s pre-roll that gives
  // 1.05. The chunk ends after block 117, at 5.85 s, hence 4.8 s.
  EXPECT_EQ(tails[0], "\"speaker\":\"MOLN\",\"start\":1.05,\"duration\":4.8}");
  EXPECT_FALSE(chunker_.in_speech());
}

TEST_F(MergedChunks, ContinuousSpeechFlushesOverFifteenSecondsWithOverlap) {
  push(0.2f, 400);  // 20 s
  auto tails = payload_tails();
  ASSERT_EQ(tails.size(), 1u);
  EXPECT_EQ(tails[0], "\"speaker\":\"MOLN\",\"start\":0.0,\"duration\":15.05}");
  // The flush comes at the first block past 15 s, and the next chunk keeps the last 24,000 samples
  // (1.5 s): 240,800 - 24,000 = 216,800.
  EXPECT_EQ(chunker_.chunk_start(), 15.05 * 16000 - 24000);
  EXPECT_EQ(chunker_.chunk().size(), 24000u + 4.95 * 16000);
}

TEST_F(MergedChunks, SpeechInTheFirstTwoSecondsStartsAtSampleZero) {
  push(0.0f, 10);  // 0.5 s of quiet
  push(0.2f, 1);
  ASSERT_TRUE(chunker_.in_speech());
  // Only 0.55 s has been heard, less than the pre-roll, so the start stops at 0 instead of
  // wrapping below it.
  EXPECT_EQ(chunker_.chunk_start(), 0u);
  EXPECT_EQ(chunker_.chunk().size(), 11u * 800u);
  push(0.2f, 50);
  push(0.0f, 17);  // over 800 ms of pause with 3.9 s in the chunk
  auto tails = payload_tails();
  ASSERT_EQ(tails.size(), 1u);
  EXPECT_EQ(tails[0], "\"speaker\":\"MOLN\",\"start\":0.0,\"duration\":3.9}");
}

TEST_F(MergedChunks, LevelAtThresholdOrNaNIsQuiet) {
  // 0.25 is exact in binary, so the level can equal the threshold without rounding; equal is not
  // loud enough.
  push(0.25f, 20, 0.25f);  // a level of exactly 0.25
  push(std::numeric_limits<float>::quiet_NaN(), 20, 0.25f);
  EXPECT_FALSE(chunker_.in_speech());
  // One block just above the threshold is enough, which also shows that the NaN blocks left
  // nothing behind in the measured level.
  push(0.2501f, 1, 0.25f);
  EXPECT_TRUE(chunker_.in_speech());
}

}  // namespace
}  // namespace vokt::audio
