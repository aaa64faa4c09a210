// The stereo session WAV as the recorder writes it, and the WAV writer's conversions.

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include "audio/session_recorder.h"
#include "database/locked_database.h"
#include "media/wav.h"
#include "support/engine_waits.h"
#include "support/fake_clock.h"
#include "test_support.h"

namespace vokt::audio {
namespace {

using namespace std::chrono_literals;
using media::check_and_repair_session_wav;
using media::kWavHeaderBytes;
using media::to_i16_finite;

std::int16_t sample_at(const std::vector<unsigned char>& bytes, std::size_t index) {
  std::size_t at = kWavHeaderBytes + 2 * index;
  return static_cast<std::int16_t>(bytes[at] | (bytes[at + 1] << 8));
}
std::uint32_t u32_at(const std::vector<unsigned char>& bytes, std::size_t at) {
  return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) | (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

class SessionWav : public ::testing::Test {
 protected:
  void SetUp() override {
    state_ = AudioEngineState::create({nullptr, clock_, nullptr});
    // Cloud streaming keeps a short file from being discarded; with no library in this test
    // the final save fails and the file stays where the recorder wrote it.
    state_->settings->lock()->cloud_streaming = true;
    generation_ = state_->engine_generation->fetch_add(1) + 1;
    spawn_session_recorder(recorder_inputs(app_, generation_, *state_, std::move(channel_.receiver), clock_));
  }
  void TearDown() override {
    state_->engine_generation->fetch_add(1);
    channel_.sender.reset();
    EXPECT_TRUE(wait_for_engine_threads(5s));
  }

  void start() {
    state_->is_recording->set(true);
    for (int i = 0; i < 500 && !state_->session->lock()->wav_writing(); ++i) std::this_thread::sleep_for(2ms);
    ASSERT_TRUE(state_->session->lock()->wav_writing());
  }
  void send(CaptureChannel channel, std::vector<float> samples) { channel_.sender.send({channel, std::move(samples)}); }
  std::vector<unsigned char> stop_and_read() {
    // Let the recorder take everything while recording (the final drain does not count a
    // microphone as seen).
    EXPECT_TRUE(wait_drained(channel_.core, std::chrono::milliseconds(5000)));
    state_->is_recording->set(false);
    EXPECT_TRUE(app_.wait_for("session-complete", 10s));
    auto files = testing::files_in(env_.tmp(), "session_");
    EXPECT_EQ(files.size(), 1u);
    return files.empty() ? std::vector<unsigned char>{} : testing::read_file(files[0]);
  }

  // The recorder's own warnings (without a library here every final save fails, and that is
  // told as "recording-failed").
  std::vector<testing::Event> recorder_warnings() const { return app_.events("audio-error"); }

  testing::TempEnv env_;
  testing::FakeApp app_;
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  std::shared_ptr<AudioEngineState> state_;
  ChannelPair<TaggedSamples> channel_ = make_channel<TaggedSamples>();
  std::uint64_t generation_ = 0;
};

TEST_F(SessionWav, LayoutByteForByte) {
  start();
  std::vector<float> mic(16000), sys(16000);
  for (std::size_t i = 0; i < 16000; ++i) {
    mic[i] = static_cast<float>(i % 100) / 100.0f;
    sys[i] = -static_cast<float>(i % 50) / 50.0f;
  }
  mic[0] = 1.5f;
  mic[1] = -1.0f;
  mic[2] = 0.5f;
  mic[3] = std::numeric_limits<float>::quiet_NaN();
  // Messages of different sizes on the two sides, as two processors send them side by side:
  // without capture times each channel's chunks follow each other, so they pair one to one.
  for (std::size_t w = 0; w < 16000; w += 2000) {
    for (std::size_t i = w; i < w + 2000; i += 400) send(CaptureChannel::Mic, {mic.begin() + i, mic.begin() + i + 400});
    for (std::size_t i = w; i < w + 2000; i += 1000)
      send(CaptureChannel::System, {sys.begin() + i, sys.begin() + i + 1000});
  }
  auto bytes = stop_and_read();
  ASSERT_EQ(bytes.size(), 44u + (16000u + 8000u) * 4u);

  const unsigned char header[44] = {'R', 'I', 'F', 'F', 0x24, 0x77, 0x01, 0x00, 'W', 'A',  'V',  'E',  'f',  'm',  't',
                                    ' ', 16,  0,   0,   0,    1,    0,    2,    0,   0x80, 0x3E, 0,    0,    0x00, 0xFA,
                                    0,   0,   4,   0,   16,   0,    'd',  'a',  't', 'a',  0x00, 0x77, 0x01, 0x00};
  EXPECT_EQ(std::memcmp(bytes.data(), header, 44), 0);
  EXPECT_EQ(sample_at(bytes, 0), 32767);
  EXPECT_EQ(sample_at(bytes, 2), -32767);
  EXPECT_EQ(sample_at(bytes, 4), 16383);
  EXPECT_EQ(sample_at(bytes, 6), 0);
  for (std::size_t i = 4; i < 16000; i += 37) {
    EXPECT_EQ(sample_at(bytes, 2 * i), to_i16_finite(mic[i])) << i;
    EXPECT_EQ(sample_at(bytes, 2 * i + 1), to_i16_finite(sys[i])) << i;
  }
  for (std::size_t i = 16000; i < 24000; ++i) {
    ASSERT_EQ(sample_at(bytes, 2 * i), 0);
    ASSERT_EQ(sample_at(bytes, 2 * i + 1), 0);
  }
  auto s = state_->session->lock();
  EXPECT_DOUBLE_EQ(s->wav_duration.value_or(-1.0), 1.5);
  EXPECT_TRUE(s->wav_ready());
  EXPECT_TRUE(s->diagnostics.levels_measured);
  EXPECT_FLOAT_EQ(s->diagnostics.mic_peak, 1.5f);  // the sample as received, before the 16-bit limit
  EXPECT_FLOAT_EQ(s->diagnostics.sys_peak, 0.98f);
  EXPECT_TRUE(s->diagnostics.mic_seen);
  EXPECT_FALSE(s->diagnostics.flush_timed_out);
  EXPECT_GE(s->diagnostics.flush_wait_ms, 250u);
  EXPECT_TRUE(recorder_warnings().empty());
}

TEST_F(SessionWav, LoneMicrophoneIsWrittenAgainstSilence) {
  start();
  send(CaptureChannel::Mic, std::vector<float>(20000, 0.25f));
  auto bytes = stop_and_read();
  ASSERT_EQ(bytes.size(), 44u + (20000u + 8000u) * 4u);
  for (std::size_t i = 0; i < 20000; ++i) {
    ASSERT_EQ(sample_at(bytes, 2 * i), to_i16_finite(0.25f));
    ASSERT_EQ(sample_at(bytes, 2 * i + 1), 0);
  }
  EXPECT_TRUE(recorder_warnings().empty());
}

TEST_F(SessionWav, SilentRecordingsWarn) {
  start();
  send(CaptureChannel::Mic, std::vector<float>(800, 0.0f));
  send(CaptureChannel::System, std::vector<float>(800, 0.0f));
  stop_and_read();
  auto errors = recorder_warnings();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].payload,
            "\"Inspelningen innehåller inget ljud. Kontrollera att rätt mikrofon är vald i Inställningar och att den "
            "inte är avstängd — inspelningen sparas, men den går inte att transkribera.\"");
}

TEST_F(SessionWav, SilentMicrophoneBesideMeetingAudioWarns) {
  start();
  send(CaptureChannel::Mic, std::vector<float>(800, 0.0f));
  send(CaptureChannel::System, std::vector<float>(800, 0.3f));
  stop_and_read();
  auto errors = recorder_warnings();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].payload,
            "\"Din mikrofonkanal spelade inte in något ljud — bara mötesljudet finns med. Kontrollera att "
            "mikrofonen inte är avstängd.\"");
}

TEST_F(SessionWav, StopGivesUpWaitingForSpeechAfterTwoSeconds) {
  start();
  send(CaptureChannel::System, std::vector<float>(800, 0.3f));
  state_->session->lock()->speech_pending.insert(999);  // a processor that never clears its mark
  ::testing::internal::CaptureStderr();
  stop_and_read();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("AUDIO: gav upp väntan på sista talbufferten efter 2000 ms\n"), std::string::npos) << err;
  auto s = state_->session->lock();
  EXPECT_TRUE(s->diagnostics.flush_timed_out);
  EXPECT_GE(s->diagnostics.flush_wait_ms, 2000u);
  EXPECT_LT(s->diagnostics.flush_wait_ms, 2100u);
}

TEST_F(SessionWav, EngineStopDuringARecordingHandsTheFileOver) {
  start();
  send(CaptureChannel::Mic, std::vector<float>(800, 0.3f));
  send(CaptureChannel::System, std::vector<float>(800, 0.3f));
  EXPECT_TRUE(wait_drained(channel_.core, std::chrono::milliseconds(5000)));
  state_->engine_generation->fetch_add(1);  // the recording flag is still set
  ASSERT_TRUE(app_.wait_for("session-complete", 10s));
  EXPECT_TRUE(wait_for_engine_threads(5s));  // and then the recorder ends
  auto s = state_->session->lock();
  EXPECT_FALSE(s->wav_writing());
  EXPECT_DOUBLE_EQ(s->wav_duration.value_or(-1.0), 0.55);
  EXPECT_TRUE(s->diagnostics.levels_measured);
}

// stop_recording, then at once start_recording: its generation is raised before the recorder
// sees the stop, and it begins to wait for the hand-over only after the recorder's stop time.
// The file is still handed over under the generation the recording ran under.
TEST_F(SessionWav, StartArrivingAfterTheStopTimeKeepsTheRecordingsGeneration) {
  const std::uint64_t ran_under = TRANSCRIPTION_GENERATION.load();
  state_->session->lock()->recording_generation = ran_under;
  start();
  send(CaptureChannel::Mic, std::vector<float>(800, 0.3f));
  send(CaptureChannel::System, std::vector<float>(800, 0.3f));
  EXPECT_TRUE(wait_drained(channel_.core, std::chrono::milliseconds(5000)));
  auto files = testing::files_in(env_.tmp(), "session_");
  ASSERT_EQ(files.size(), 1u);
  {
    std::lock_guard guard(state_->settling->lock);  // the recorder finishes the file, then waits here
    TRANSCRIPTION_GENERATION.fetch_add(1);
    state_->is_recording->set(false);
    bool finalized = false;
    for (int i = 0; i < 5000 && !finalized; ++i) {
      auto bytes = testing::read_file(files[0]);
      finalized = bytes.size() >= 44 && u32_at(bytes, 40) != 0;
      if (!finalized) std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(finalized);
    state_->session->lock()->begin_start_wait();
  }
  ASSERT_TRUE(app_.wait_for("session-complete", 10s));
  auto s = state_->session->lock();
  EXPECT_EQ(s->session_generation(), ran_under);
  EXPECT_EQ(s->settled_generation(), std::optional<std::uint64_t>(ran_under));
  EXPECT_TRUE(s->diagnostics.levels_measured);
}

// A recognisable non-zero value for frame f of a channel.
float marker(std::size_t f, float base) { return base + static_cast<float>(f % 97) / 1000.0f; }

// Each channel lands at the frame its capture time maps to: a microphone opened half a second
// after the start begins at 0.5 s although its chunks arrive after everything else and with
// times rounded either way; a real gap in the meeting audio becomes silence of its length;
// nothing else is moved or padded.
TEST_F(SessionWav, ChannelsAreWrittenAtTheirCaptureTime) {
  const MonoTime t0 = clock_->now();
  state_->session->lock()->recording_start_mono = t0;
  start();
  auto at = [&](std::int64_t frame, int jitter_ms) {
    return t0 + std::chrono::microseconds(frame * 1000000 / 16000) + std::chrono::milliseconds(jitter_ms);
  };
  const std::size_t frames = 32000;  // 2 s
  for (std::size_t k = 0; k < frames / 800; ++k) {
    if (k >= 20 && k < 24) continue;  // 200 ms the meeting channel never delivered
    std::vector<float> chunk(800);
    for (std::size_t i = 0; i < 800; ++i) chunk[i] = marker(k * 800 + i, 0.2f);
    channel_.sender.send({CaptureChannel::System, chunk, at(static_cast<std::int64_t>(k * 800), 0)});
  }
  for (std::size_t k = 0; k < (frames - 8000) / 800; ++k) {
    std::vector<float> chunk(800);
    for (std::size_t i = 0; i < 800; ++i) chunk[i] = marker(k * 800 + i, 0.5f);
    const int rounding = k == 0 ? 0 : k % 2 ? 1 : -1;  // times rounded 0.9 ms either way
    channel_.sender.send(
        {CaptureChannel::Mic, chunk, at(static_cast<std::int64_t>(8000 + k * 800), 0) + rounding * 900us});
  }
  auto bytes = stop_and_read();
  ASSERT_EQ(bytes.size(), 44u + (frames + 8000u) * 4u);
  for (std::size_t f = 0; f < frames; ++f) {
    const std::int16_t left = f < 8000 ? 0 : to_i16_finite(marker(f - 8000, 0.5f));
    const std::int16_t right = f >= 16000 && f < 19200 ? 0 : to_i16_finite(marker(f, 0.2f));
    ASSERT_EQ(sample_at(bytes, 2 * f), left) << f;
    ASSERT_EQ(sample_at(bytes, 2 * f + 1), right) << f;
  }
}

// What the recorder has written reaches the file within a tenth of a second, not only when its
// 8 KiB buffer is full: a crash loses little.
// Each block is on disk once a flush period has passed since it was written, whether more audio
// follows or the feed falls quiet, and however the recorder's wake-ups fall.
TEST_F(SessionWav, WrittenAudioReachesTheFileWithinAFlushPeriod) {
  start();
  auto files = testing::files_in(env_.tmp(), "session_");
  ASSERT_EQ(files.size(), 1u);
  // A drained channel means the recorder took the block, not that it has written it yet.
  auto wait_for_size = [&](std::uintmax_t size) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::filesystem::file_size(files[0]) < size && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::filesystem::file_size(files[0]);
  };
  send(CaptureChannel::Mic, std::vector<float>(800, 0.25f));
  send(CaptureChannel::System, std::vector<float>(800, 0.25f));
  ASSERT_TRUE(wait_drained(channel_.core, std::chrono::milliseconds(5000)));
  clock_->advance(150ms);
  EXPECT_EQ(wait_for_size(44u + 800u * 4u), 44u + 800u * 4u);  // the feed went quiet
  send(CaptureChannel::Mic, std::vector<float>(800, 0.25f));
  clock_->advance(40ms);
  send(CaptureChannel::System, std::vector<float>(800, 0.25f));
  ASSERT_TRUE(wait_drained(channel_.core, std::chrono::milliseconds(5000)));
  clock_->advance(100ms);
  EXPECT_EQ(wait_for_size(44u + 1600u * 4u), 44u + 1600u * 4u);
  stop_and_read();
}

// The disk fills while recording: one "audio-error", the part written is finished at once in a
// form the recovery takes, nothing more is written or retried, and the user's stop hands the file
// over and is told like any other ("session-complete").
TEST_F(SessionWav, AFullDiskStopsTheRecordingOnceAndHandsItOverAtTheStop) {
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  rlimit small = old_limit;
  small.rlim_cur = 200000;  // about 0.8 s of session audio
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  start();
  for (int k = 0; k < 40 && app_.events("recording-failed").empty(); ++k) {
    send(CaptureChannel::Mic, std::vector<float>(1600, 0.25f));
    send(CaptureChannel::System, std::vector<float>(1600, 0.25f));
    ASSERT_TRUE(wait_drained(channel_.core, std::chrono::milliseconds(5000)));
    clock_->advance(100ms);
  }
  ASSERT_EQ(app_.events("recording-failed").size(), 1u);
  // The recording flag stays set: the recorder neither retries nor reports again.
  for (int k = 0; k < 20; ++k) {
    send(CaptureChannel::Mic, std::vector<float>(1600, 0.25f));
    send(CaptureChannel::System, std::vector<float>(1600, 0.25f));
  }
  ASSERT_TRUE(wait_drained(channel_.core, std::chrono::milliseconds(5000)));
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old_limit), 0);
  auto failed = app_.events("recording-failed");
  ASSERT_EQ(failed.size(), 1u);
  auto files = testing::files_in(env_.tmp(), "session_");
  ASSERT_EQ(files.size(), 1u);
  const std::string stamp = files[0].stem().string().substr(8);
  // The system's own words stay in the log.
  EXPECT_EQ(failed[0].payload,
            "{\"session_key\":\"" + stamp +
                "\",\"stage\":\"writing\",\"reason\":\"Ljudet kunde inte skrivas till disken. Kontrollera ledigt "
                "utrymme.\"}");
  EXPECT_EQ(app_.event_names(), std::vector<std::string>{"recording-failed"});
  EXPECT_TRUE(state_->session->lock()->writing_failed());
  auto check = check_and_repair_session_wav(files[0]);
  ASSERT_TRUE(check) << check.error();
  EXPECT_TRUE(check.value().is_recording);
  EXPECT_GT(check.value().duration_sec(), 0.5);
  const auto size_at_failure = std::filesystem::file_size(files[0]);

  // The user stops: the file is handed over as it was, and the stop is told.
  state_->is_recording->set(false);
  ASSERT_TRUE(app_.wait_for("session-complete", 10s));
  EXPECT_EQ(app_.events("session-complete")[0].payload, json_string(files[0].string()));
  EXPECT_EQ(app_.events("recording-failed").size(), 2u);  // and its save, without a library here
  EXPECT_TRUE(recorder_warnings().empty());
  EXPECT_EQ(std::filesystem::file_size(files[0]), size_at_failure);
  {
    auto s = state_->session->lock();
    EXPECT_FALSE(s->wav_writing());
    EXPECT_FALSE(s->writing_failed());
  }
  // And starts again: a new file.
  clock_->advance(1s);
  state_->session->lock()->recording_serial += 1;
  start();
  EXPECT_EQ(testing::files_in(env_.tmp(), "session_").size(), 2u);
  state_->is_recording->set(false);
  ASSERT_TRUE(app_.wait_for("session-complete", 10s, 2));
}

// A new recording starts while the recorder is finishing the old file (its hand-over wait ran
// out): the file is no longer the session's and is saved as interrupted, or deleted when short.
class TakeOver : public SessionWav {
 protected:
  std::filesystem::path record_then_restart(std::size_t samples) {
    auto db = DatabaseManager::open(env_.data());
    EXPECT_TRUE(db) << db.error();
    db_ = make_locked_database(std::move(db).value());
    state_->settling->database = db_;  // before the recording: the recorder reads it at the end
    start();
    for (std::size_t i = 0; i < samples; i += 800) {
      send(CaptureChannel::Mic, std::vector<float>(800, 0.2f));
      send(CaptureChannel::System, std::vector<float>(800, 0.2f));
    }
    EXPECT_TRUE(wait_drained(channel_.core, std::chrono::milliseconds(5000)));
    auto files = testing::files_in(env_.tmp(), "session_");
    EXPECT_EQ(files.size(), 1u);
    const auto path = files.at(0);
    {
      std::lock_guard guard(state_->settling->lock);  // the recorder stops, finishes the file, then waits here
      state_->is_recording->set(false);
      bool finalized = false;
      for (int i = 0; i < 5000 && !finalized; ++i) {
        auto bytes = testing::read_file(path);
        finalized = bytes.size() >= 44 && u32_at(bytes, 40) != 0;
        if (!finalized) std::this_thread::sleep_for(1ms);
      }
      EXPECT_TRUE(finalized);
      clock_->advance(1s);                    // the new recording's file gets a later name
      TRANSCRIPTION_GENERATION.fetch_add(1);  // what start_recording does
      state_->is_recording->set(true);
    }
    // The old file leaves the folder (saved or deleted); the recorder goes back to idle and
    // starts a new file for the new recording.
    for (int i = 0; i < 5000 && std::filesystem::exists(path); ++i) std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(std::filesystem::exists(path));
    for (int i = 0; i < 5000 && testing::files_in(env_.tmp(), "session_").size() != 1; ++i) {
      std::this_thread::sleep_for(1ms);
    }
    for (int i = 0; i < 5000 && !state_->session->lock()->wav_writing(); ++i) std::this_thread::sleep_for(1ms);
    return path;
  }
  std::shared_ptr<LockedDatabase> db_;
};

TEST_F(TakeOver, LongFileIsSavedAsInterrupted) {
  const auto path = record_then_restart(48000);  // 3 s, 3.5 s with the pad
  ASSERT_TRUE(app_.wait_for("recording-settled", 10s));
  auto rows = db_->lock()->list_recordings();
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows.value().size(), 1u);
  EXPECT_EQ(rows.value()[0].filename, path.filename().string());
  EXPECT_EQ(rows.value()[0].processing_state, std::optional<std::string>("interrupted"));
  EXPECT_DOUBLE_EQ(rows.value()[0].duration_sec, 3.5);
  // The event carries the key of the recording the file belongs to: here the stamp of its name.
  const std::string payload = app_.events("recording-settled")[0].payload;
  const std::string stamp = path.stem().string().substr(8);
  const std::string key_part = ",\"session_key\":\"" + stamp + "\"}";
  EXPECT_EQ(payload.substr(payload.size() - key_part.size()), key_part);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(app_.events("session-complete").empty());
  auto s = state_->session->lock();
  EXPECT_FALSE(s->wav_path());
  EXPECT_FALSE(s->diagnostics.levels_measured);
  EXPECT_TRUE(s->wav_writing());  // the new recording's file
}

TEST_F(TakeOver, ShortFileIsDeleted) {
  record_then_restart(32000);  // 2.5 s with the pad
  ASSERT_TRUE(state_->session->lock()->wav_writing());
  EXPECT_TRUE(db_->lock()->list_recordings().value().empty());
  EXPECT_TRUE(app_.events("recording-settled").empty());
  EXPECT_TRUE(app_.events("session-complete").empty());
}

}  // namespace
}  // namespace vokt::audio
