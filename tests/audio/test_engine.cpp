// Recordings through the whole engine: commands, the recording driver, capture callbacks,
// processors, recorder, dispatch, finalization and the library, with the fake back end and a
// fake clock that moves with the pushed audio.

#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <numbers>
#include <set>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <nlohmann/json.hpp>

#include "audio/audio_commands.h"
#include "audio/capture.h"
#include "audio/session_segments.h"
#include "database/locked_database.h"
#include "recording_driver.h"
#include "recovery/recovery.h"
#include "support/engine_waits.h"
#include "support/fake_audio_backend.h"
#include "support/fake_clock.h"
#include "test_support.h"

namespace vokt::audio {
namespace {

using namespace std::chrono_literals;
using platform::SampleFormat;
using platform::StreamConfig;

// Speech-like: a 220 Hz tone with a 4 Hz syllable envelope, inside [from, to) seconds.
float burst(double t, double from, double to, double amplitude) {
  if (t < from || t >= to) return 0.0f;
  double envelope = 0.6 + 0.4 * std::sin(2.0 * std::numbers::pi * 4.0 * t);
  return static_cast<float>(amplitude * envelope * std::sin(2.0 * std::numbers::pi * 220.0 * t));
}

class Engine : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = DatabaseManager::open(env_.data());
    ASSERT_TRUE(db) << db.error();
    db_ = make_locked_database(std::move(db).value());
    transcriber_->produce_text = true;

    auto mic = backend_->add_input_device("Mikrofon", StreamConfig{2, 48000, SampleFormat::F32});
    auto speakers = backend_->add_output_device("Högtalare", StreamConfig{2, 44100, SampleFormat::I16});
    backend_->set_default_input(mic);
    backend_->set_default_output(speakers);
    state_ = AudioEngineState::create({backend_, clock_, run_recording_driver, db_, transcriber_});
    update_audio_settings(*state_, 0.01f, 800);
    set_cloud_mode(*state_, false, false);

    ASSERT_TRUE(init_audio_engine(*state_, std::nullopt, app_));
    sys_ = backend_->wait_for_stream("Högtalare", 5s);
    ASSERT_TRUE(sys_);
  }

  void TearDown() override {
    stop_audio_listener(*state_);
    EXPECT_TRUE(wait_for_engine_threads(10s));
  }

  // What the body of start_recording does around the engine.
  void start() {
    TRANSCRIPTION_GENERATION.fetch_add(1);
    auto key = start_recording_session(*state_, app_);
    ASSERT_TRUE(key);
    key_ = key.value();
    mic_ = backend_->wait_for_stream("Mikrofon", 5s);
    ASSERT_TRUE(mic_);
    for (int i = 0; i < 1000 && !state_->session->lock()->wav_writing(); ++i) std::this_thread::sleep_for(2ms);
    ASSERT_TRUE(state_->session->lock()->wav_writing());
  }

  // Pushes `seconds` of audio in 20 ms callbacks; the clock moves 20 ms after each pair of
  // callbacks has been handled by the processors.
  void play(double from, double seconds, double mic_from, double mic_to, double sys_from, double sys_to) {
    const int steps = static_cast<int>(std::lround(seconds / 0.02));
    for (int k = 0; k < steps; ++k) {
      double t0 = from + 0.02 * k;
      std::vector<float> mic(960 * 2);
      for (int i = 0; i < 960; ++i) {
        float v = burst(t0 + i / 48000.0, mic_from, mic_to, 0.3);
        mic[2 * i] = v;
        mic[2 * i + 1] = v;
      }
      std::vector<std::int16_t> sys(882 * 2);
      for (int i = 0; i < 882; ++i) {
        auto v = static_cast<std::int16_t>(burst(t0 + i / 44100.0, sys_from, sys_to, 0.3) * 32767.0f);
        sys[2 * i] = v;
        sys[2 * i + 1] = v;
      }
      if (!mic_->push_f32(mic)) {
        // The driver reopened the microphone (a restart right after a stop): take the new stream.
        mic_ = backend_->wait_for_stream("Mikrofon", 5s);
        ASSERT_TRUE(mic_ && mic_->push_f32(mic));
      }
      ASSERT_TRUE(sys_->push_i16(sys));
      ASSERT_TRUE(wait_capture_idle(*state_, 5s));
      clock_->advance(20ms);
    }
  }

  testing::TempEnv env_;
  testing::FakeApp app_;
  std::shared_ptr<LockedDatabase> db_;
  std::shared_ptr<testing::RecordingTranscriber> transcriber_ = std::make_shared<testing::RecordingTranscriber>();
  std::shared_ptr<platform::FakeAudioBackend> backend_ = std::make_shared<platform::FakeAudioBackend>();
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  std::shared_ptr<AudioEngineState> state_;
  std::shared_ptr<platform::FakeStreamControl> mic_;
  std::shared_ptr<platform::FakeStreamControl> sys_;
  // What the last start answered.
  std::string key_;
};

// The "session_key" of an event's payload; "-" when it has none.
std::string session_key_of(const testing::Event& event) {
  auto payload = nlohmann::json::parse(event.payload);
  auto key = payload.find("session_key");
  return key == payload.end() || key->is_null() ? "-" : key->get<std::string>();
}

// The id of the row an event carries; -1 when it has none.
std::int64_t row_id_of(const testing::Event& event) {
  auto payload = nlohmann::json::parse(event.payload);
  auto id = payload.find("id");
  return id == payload.end() || id->is_null() ? -1 : id->get<std::int64_t>();
}

double channel_rms(const std::vector<unsigned char>& wav, int channel, double from, double to) {
  double sum = 0;
  std::size_t n = 0;
  for (auto frame = static_cast<std::size_t>(from * 16000); frame < static_cast<std::size_t>(to * 16000); ++frame) {
    std::size_t at = 44 + frame * 4 + static_cast<std::size_t>(channel) * 2;
    if (at + 1 >= wav.size()) break;
    auto v = static_cast<std::int16_t>(wav[at] | (wav[at + 1] << 8)) / 32768.0;
    sum += v * v;
    ++n;
  }
  return n ? std::sqrt(sum / static_cast<double>(n)) : 0.0;
}

// The names of the process's threads, as /proc shows them to a system monitor.
std::multiset<std::string> thread_names() {
  std::multiset<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name)) names.insert(name);
  }
  return names;
}

TEST_F(Engine, EveryThreadOfARecordingCarriesItsName) {
  start();
  // A new thread carries its creator's name until it names itself.
  const auto all_named = [](const std::multiset<std::string>& names) {
    return names.contains("vokt-monitor") && names.contains("vokt-recorder") && names.contains("vokt-du") &&
           names.contains("vokt-motet");
  };
  std::multiset<std::string> names = thread_names();
  for (int i = 0; i < 2500 && !all_named(names); ++i) {
    std::this_thread::sleep_for(2ms);
    names = thread_names();
  }
  for (const char* name : {"vokt-monitor", "vokt-recorder", "vokt-du", "vokt-motet"}) {
    EXPECT_EQ(names.count(name), 1u) << name;
  }
  ASSERT_TRUE(stop_recording(*state_));
}

TEST_F(Engine, ScriptedTenSecondRecording) {
  EXPECT_FALSE(session_busy(*state_));
  start();
  EXPECT_TRUE(session_busy(*state_));
  play(0.0, 10.0, 2.5, 4.5, 6.0, 8.0);
  {
    std::lock_guard hold(state_->settling->lock);  // keeps the recorder from handing the file over
    ASSERT_TRUE(stop_recording(*state_));
    EXPECT_TRUE(session_busy(*state_));
  }
  ASSERT_TRUE(app_.wait_for("history-updated", 10s));
  ASSERT_TRUE(app_.wait_for("session-complete", 10s));

  // Two segments, one per channel, each starting 2 s (the pre-roll) before its trigger.
  auto jobs = transcriber_->jobs();
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0].label, "DU");
  EXPECT_NEAR(jobs[0].start_sec, 0.54, 0.03);
  EXPECT_EQ(jobs[1].label, "MÖTET");
  EXPECT_NEAR(jobs[1].start_sec, 4.04, 0.03);
  EXPECT_EQ(jobs[1].wav_name.rfind("whisper_MÖTET_", 0), 0u);

  // The library row and its segments.
  auto rows = db_->lock()->list_recordings();
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows.value().size(), 1u);
  const Recording row = rows.value()[0];
  EXPECT_DOUBLE_EQ(row.duration_sec, 10.5);
  EXPECT_FALSE(row.processing_state);
  EXPECT_TRUE(row.has_segments);
  EXPECT_EQ(row.sync_status, "local");
  EXPECT_EQ(row.filename, "session_" + key_ + ".wav");  // the key start_recording answered
  auto segments = db_->lock()->get_segments(*row.id);
  ASSERT_TRUE(segments);
  ASSERT_EQ(segments.value().size(), 2u);
  EXPECT_EQ(segments.value()[0].speaker, "DU");
  EXPECT_EQ(segments.value()[0].text, "hej DU");
  EXPECT_NEAR(segments.value()[0].start_time, 0.54, 0.03);
  EXPECT_EQ(segments.value()[1].speaker, "MÖTET");
  EXPECT_NEAR(segments.value()[1].start_time, 4.04, 0.03);

  // "history-updated" carries the row with the session's figures.
  const std::string payload = app_.events("history-updated")[0].payload;
  EXPECT_EQ(payload.rfind("{\"id\":" + std::to_string(*row.id) + ",\"filename\":\"" + row.filename + "\"", 0), 0u);
  for (const std::string& part : std::vector<std::string>{
           "\"processing_state\":null,\"diagnostics\":{\"levels_measured\":true,", "\"vad_segments\":2,",
           "\"whisper_text\":2,", "\"segments_saved\":2,\"word_count\":4,",
           "\"flush_timed_out\":false,\"cloud_streaming\":false},\"session_key\":\"" + key_ + "\"}"}) {
    EXPECT_NE(payload.find(part), std::string::npos) << part << "\n" << payload;
  }

  // The session WAV: 10 s of both channels, each carrying its own burst, then 0.5 s of silence.
  auto wav = testing::read_file(row.file_path);
  ASSERT_EQ(wav.size(), 44u + 168000u * 4u);
  EXPECT_GT(channel_rms(wav, 0, 2.6, 4.4), 0.1);
  EXPECT_LT(channel_rms(wav, 1, 2.6, 4.4), 0.001);
  EXPECT_GT(channel_rms(wav, 1, 6.1, 7.9), 0.1);
  EXPECT_LT(channel_rms(wav, 0, 6.1, 7.9), 0.001);
  EXPECT_EQ(channel_rms(wav, 0, 10.0, 10.5), 0.0);
  EXPECT_TRUE(testing::files_in(env_.tmp(), "session_").empty());
  EXPECT_FALSE(session_busy(*state_));
}

TEST_F(Engine, QuickRestartHandsThePreviousSessionOverWhole) {
  transcriber_->hold = true;  // the first recording's job is still running at the restart
  start();
  play(0.0, 6.0, 0.5, 2.5, 99, 99);
  ASSERT_EQ(transcriber_->jobs().size(), 1u);
  ASSERT_TRUE(stop_recording(*state_));
  const std::string first_key = key_;
  start();  // at once: the recorder has not even seen the stop yet
  EXPECT_NE(key_, first_key);

  auto rows = db_->lock()->list_recordings();
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows.value().size(), 1u);
  const Recording first = rows.value()[0];
  EXPECT_EQ(first.processing_state, std::optional<std::string>("interrupted"));
  EXPECT_DOUBLE_EQ(first.duration_sec, 6.5);  // its own audio only, not joined with the next
  auto segments = db_->lock()->get_segments(*first.id);
  ASSERT_TRUE(segments);
  ASSERT_EQ(segments.value().size(), 1u);  // its live transcript is kept
  EXPECT_EQ(segments.value()[0].speaker, "DU");
  auto names = app_.event_names();
  EXPECT_NE(std::find(names.begin(), names.end(), "recording-settled"), names.end());

  // The stale job of the first recording changes nothing in the second.
  transcriber_->release_all();
  EXPECT_EQ(state_->session->lock()->pending_transcriptions, 0u);
  EXPECT_TRUE(state_->session->lock()->live_segments.empty());

  transcriber_->hold = false;
  play(6.0, 5.0, 99, 99, 6.5, 8.5);
  ASSERT_TRUE(stop_recording(*state_));
  ASSERT_TRUE(app_.wait_for("history-updated", 10s));
  rows = db_->lock()->list_recordings();
  ASSERT_EQ(rows.value().size(), 2u);
  const Recording second = rows.value()[0].id == first.id ? rows.value()[1] : rows.value()[0];
  EXPECT_NE(second.filename, first.filename);
  EXPECT_DOUBLE_EQ(second.duration_sec, 5.5);
  EXPECT_FALSE(second.processing_state);
  EXPECT_TRUE(app_.events("transcription-after-save").empty());

  // Each start's answer names its own file and comes back on every event of its own row.
  EXPECT_EQ(first.filename, "session_" + first_key + ".wav");
  EXPECT_EQ(second.filename, "session_" + key_ + ".wav");
  std::size_t row_events = 0;
  for (const char* name : {"recording-processing", "recording-settled", "history-updated"}) {
    for (const auto& event : app_.events(name)) {
      const std::int64_t id = row_id_of(event);
      ASSERT_TRUE(id == *first.id || id == *second.id) << event.payload;
      EXPECT_EQ(session_key_of(event), id == *first.id ? first_key : key_) << name;
      ++row_events;
    }
  }
  EXPECT_GE(row_events, 2u);
  EXPECT_EQ(session_key_of(app_.events("history-updated").back()), key_);
}

// The segments transcribed during a local recording are on disk beside its audio as they come.
// A kill leaves both files as they are at that moment; the next start's recovery gives the
// recovered row every turn. A normal save leaves no segments file.
TEST_F(Engine, SegmentsKeptBesideTheAudioLandInTheRowRecoveredAfterAKill) {
  start();
  play(0.0, 10.0, 2.5, 4.5, 6.0, 8.0);  // a turn in each channel, both transcribed
  ASSERT_EQ(transcriber_->jobs().size(), 2u);
  const auto wav = env_.tmp() / ("session_" + key_ + ".wav");
  const auto segments_file = env_.tmp() / ("session_" + key_ + ".segments.jsonl");
  ASSERT_TRUE(std::filesystem::exists(wav));
  const std::vector<Segment> kept = read_session_segments(segments_file);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].speaker, "DU");
  EXPECT_EQ(kept[1].speaker, "MÖTET");

  // The kill, once the recorder has caught up with the audio (it writes on its own thread and
  // flushes every 100 ms of the clock): what is on disk then is all the next start has.
  bool caught_up = false;
  for (int i = 0; i < 10000 && !caught_up; ++i) {
    std::error_code ec;
    caught_up = std::filesystem::file_size(wav, ec) >= 44u + 64000u * 9u;
    if (!caught_up) std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(caught_up) << std::filesystem::file_size(wav) << " bytes on disk";
  const auto next_tmp = env_.root() / "after-kill" / "tmp";
  std::filesystem::create_directories(next_tmp);
  std::filesystem::copy_file(wav, next_tmp / wav.filename());
  std::filesystem::copy_file(segments_file, next_tmp / segments_file.filename());
  auto next_library = DatabaseManager::open(env_.root() / "after-kill" / "data");
  ASSERT_TRUE(next_library) << next_library.error();
  recovery::RecoveryReport report;
  recovery::recover_leftover_session_files(next_library.value(), next_tmp, std::nullopt, report);
  EXPECT_EQ(report.recovered, 1u);
  auto recovered = next_library.value().list_recordings().value();
  ASSERT_EQ(recovered.size(), 1u);
  EXPECT_EQ(recovered[0].processing_state, std::optional<std::string>("recovered"));
  EXPECT_TRUE(recovered[0].has_segments);
  auto turns = next_library.value().get_segments(*recovered[0].id).value();
  ASSERT_EQ(turns.size(), 2u);
  EXPECT_EQ(turns[0].text, "hej DU");
  EXPECT_EQ(turns[1].text, "hej MÖTET");
  EXPECT_TRUE(testing::files_in(next_tmp, "session_").empty());

  // This run goes on and saves the recording the usual way: no segments file stays.
  ASSERT_TRUE(stop_recording(*state_));
  ASSERT_TRUE(app_.wait_for("history-updated", 10s));
  EXPECT_TRUE(testing::files_in(env_.tmp(), "session_").empty());
}

// A stop sent right after the start's reply (a double click) ends the recording like any other:
// fifty starts and stops without a pause, each one written, handed over and told once.
TEST_F(Engine, EveryStartEndsInItsEventsHoweverSoonItIsStopped) {
  constexpr std::size_t kPairs = 50;
  std::set<std::string> keys;
  for (std::size_t i = 0; i < kPairs; ++i) {
    TRANSCRIPTION_GENERATION.fetch_add(1);
    auto key = start_recording_session(*state_, app_);
    ASSERT_TRUE(key);
    keys.insert(key.value());
    ASSERT_TRUE(stop_recording(*state_));
  }
  ASSERT_EQ(keys.size(), kPairs);
  ASSERT_TRUE(app_.wait_for("session-complete", 60s, kPairs));
  ASSERT_TRUE(app_.wait_for("recording-discarded", 10s, kPairs));
  // Each start ended once, and the last one is settled.
  EXPECT_FALSE(session_busy(*state_));
  EXPECT_EQ(app_.events("session-complete").size(), kPairs);
  EXPECT_EQ(app_.events("recording-discarded").size(), kPairs);
  EXPECT_TRUE(app_.events("history-updated").empty());
  std::set<std::string> files;
  for (const auto& e : app_.events("session-complete")) files.insert(e.payload);
  EXPECT_EQ(files.size(), kPairs);
  // Each answered key is told back by its own discard, and names its own file.
  std::set<std::string> told;
  for (const auto& e : app_.events("recording-discarded")) told.insert(session_key_of(e));
  EXPECT_EQ(told, keys);
  for (const auto& key : keys) {
    EXPECT_EQ(
        std::count_if(files.begin(), files.end(),
                      [&](const std::string& f) { return f.find("session_" + key + ".wav") != std::string::npos; }),
        1)
        << key;
  }
  EXPECT_EQ(state_->session->lock()->phase(), SessionPhase::Settled);
}

// The engine is restarted while a recording runs and its first file still waits for a
// transcription: the new recorder writes a file of its own, the first one is finished when its
// job ends, and the stop hands the new file over.
TEST_F(Engine, RestartDuringARecordingKeepsTheUnsettledFile) {
  transcriber_->hold = true;
  start();
  play(0.0, 6.0, 0.5, 2.5, 99, 99);
  ASSERT_EQ(transcriber_->jobs().size(), 1u);
  stop_audio_listener(*state_);  // the recording flag stays on
  ASSERT_TRUE(app_.wait_for("recording-processing", 10s));
  ASSERT_TRUE(wait_for_engine_threads(10s));
  ASSERT_TRUE(init_audio_engine(*state_, std::nullopt, app_));
  sys_ = backend_->wait_for_stream("Högtalare", 5s);
  ASSERT_TRUE(sys_);
  mic_ = backend_->wait_for_stream("Mikrofon", 5s);
  ASSERT_TRUE(mic_);
  for (int i = 0; i < 5000 && !state_->session->lock()->wav_writing(); ++i) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(state_->session->lock()->wav_writing());
  // The new recorder's file, beside the first file's segments (its row is not finished yet).
  const auto in_tmp = testing::files_in(env_.tmp(), "session_");
  EXPECT_EQ(std::count_if(in_tmp.begin(), in_tmp.end(), [](const auto& p) { return p.extension() == ".wav"; }), 1);

  transcriber_->hold = false;
  transcriber_->release_all();  // the first file's job ends: its row is finished
  ASSERT_TRUE(app_.wait_for("history-updated", 10s));
  EXPECT_TRUE(session_busy(*state_));

  play(6.0, 5.0, 99, 99, 6.5, 8.5);
  ASSERT_TRUE(stop_recording(*state_));
  ASSERT_TRUE(app_.wait_for("session-complete", 10s, 2));
  auto rows = db_->lock()->list_recordings();
  ASSERT_TRUE(rows);
  EXPECT_FALSE(rows.value().empty());
  for (const Recording& row : rows.value()) EXPECT_TRUE(std::filesystem::exists(row.file_path)) << row.file_path;
}

// One signal: tones spread over the speech band at incommensurate frequencies, so that the
// two channels' lag has one clear answer.
double probe(double t) {
  static const double freqs[] = {173.0,  311.7,  457.3,  631.1,  797.9,  1013.3,
                                 1249.7, 1511.9, 1789.1, 2113.7, 2467.3, 2903.9};
  double v = 0.0;
  for (std::size_t i = 0; i < std::size(freqs); ++i) v += 0.025 * std::sin(2.0 * std::numbers::pi * freqs[i] * t + i);
  return v;
}

// The lag of the right channel behind the left in [from, to) seconds, in frames (within ±50 ms).
long channel_lag(const std::vector<unsigned char>& wav, double from, double to) {
  auto sample = [&](std::size_t frame, int channel) {
    std::size_t at = 44 + frame * 4 + static_cast<std::size_t>(channel) * 2;
    return static_cast<std::int16_t>(wav[at] | (wav[at + 1] << 8)) / 32768.0;
  };
  const auto a = static_cast<std::size_t>(from * 16000);
  const auto b = static_cast<std::size_t>(to * 16000);
  long best = 0;
  double best_score = -2.0;
  for (long lag = -800; lag <= 800; ++lag) {
    double dot = 0, energy = 0, left_energy = 0;
    for (std::size_t n = a; n < b; ++n) {
      const double l = sample(n, 0);
      const double r = sample(static_cast<std::size_t>(static_cast<long>(n) + lag), 1);
      dot += l * r;
      energy += r * r;
      left_energy += l * l;
    }
    const double score = dot / std::sqrt(energy * left_energy + 1e-12);
    if (score > best_score) {
      best_score = score;
      best = lag;
    }
  }
  return best;
}

// One signal goes into both channels. The microphone's first block comes late and without a
// capture time (the sound server has not sent its timing yet); later the server loses 150 ms of
// the microphone and 120 ms of the meeting audio, each shown only by the capture times, and for
// 0.8 s a busy machine holds the microphone's times 15 ms late with nothing lost. The two
// channels of the written file stay within 5 ms of each other from the first second to the last.
TEST_F(Engine, OneSignalInBothChannelsKeepsOneOffsetThroughSkipsAndALateFirstBlock) {
  start();
  const MonoTime base = *state_->session->lock()->recording_start_mono;
  using Dur = MonoTime::duration;
  auto seconds = [&](MonoTime t) { return std::chrono::duration<double>(t - base).count(); };
  MonoTime mic_at = base + 35ms;  // capture time of the microphone's next frame
  MonoTime sys_at = base - 45ms;
  const int steps = 300;  // 6 s in 20 ms steps
  for (int k = 0; k < steps; ++k) {
    const MonoTime now = base + k * Dur(20ms);
    if (k == 60) mic_at += 150ms;  // lost samples, seen only in the capture times
    if (k == 150) sys_at += 120ms;
    if (k >= 3) {
      std::vector<float> mic(960 * 2);
      for (int i = 0; i < 960; ++i)
        mic[2 * i] = mic[2 * i + 1] = static_cast<float>(probe(seconds(mic_at) + i / 48000.0));
      std::optional<platform::CaptureTime> dated;
      if (k > 3) dated = mic_at;                       // the first block is placed by its arrival, 25 ms late
      if (k >= 200 && k < 240) dated = mic_at + 15ms;  // timing noise only
      ASSERT_TRUE(mic_->push_f32(mic, dated));
      mic_at += 20ms;
    }
    std::vector<std::int16_t> sys(882 * 2);
    for (int i = 0; i < 882; ++i) {
      sys[2 * i] = sys[2 * i + 1] = static_cast<std::int16_t>(probe(seconds(sys_at) + i / 44100.0) * 32767.0);
    }
    ASSERT_TRUE(sys_->push_i16(sys, sys_at));
    sys_at += 20ms;
    ASSERT_TRUE(wait_capture_idle(*state_, 5s));
    ASSERT_EQ(clock_->now(), now);
    clock_->advance(20ms);
  }
  ASSERT_TRUE(stop_recording(*state_));
  ASSERT_TRUE(app_.wait_for("history-updated", 10s));
  auto rows = db_->lock()->list_recordings();
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows.value().size(), 1u);
  auto wav = testing::read_file(rows.value()[0].file_path);
  ASSERT_GT(wav.size(), 44u + 6u * 64000u);
  for (double from = 1.0; from < 5.5; from += 0.5) {
    EXPECT_LE(std::abs(channel_lag(wav, from, from + 0.5)), 80) << "from " << from << " s";
  }
}

// Files may grow to `bytes` while it lives (a disk that fills up); writes past it fail.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &old_);
    rlimit small = old_;
    small.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &small);
  }
  ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &old_); }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_{};
};

// The session WAV stops growing at 3.5 s while both channels go on speaking: the speech open
// at that moment ends once as a segment of each channel, no more segments are cut for the rest
// of the recording, and the user's stop saves what was written and says so.
TEST_F(Engine, AFullDiskEndsTheRecordingsSpeechOnceAndTheStopIsTold) {
  start();
  {
    FileSizeLimit limit(44 + 64000 * 7 / 2);
    play(0.0, 5.0, 0.0, 30.0, 0.0, 30.0);
    ASSERT_TRUE(app_.wait_for("recording-failed", 10s));
    play(5.0, 15.0, 0.0, 30.0, 0.0, 30.0);
  }
  auto jobs = transcriber_->jobs();
  ASSERT_EQ(jobs.size(), 2u);
  std::set<std::string> labels{jobs[0].label, jobs[1].label};
  EXPECT_EQ(labels, (std::set<std::string>{"DU", "MÖTET"}));
  // Each runs to where the processors had got when they learnt of the failure.
  for (const auto& job : jobs) {
    EXPECT_GE(job.duration_sec, 3.4) << job.label;
    EXPECT_LE(job.duration_sec, 5.1) << job.label;
  }

  ASSERT_TRUE(stop_recording(*state_));
  ASSERT_TRUE(app_.wait_for("history-updated", 10s));
  ASSERT_TRUE(app_.wait_for("session-complete", 10s));
  EXPECT_EQ(transcriber_->jobs().size(), 2u);
  auto rows = db_->lock()->list_recordings();
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows.value().size(), 1u);
  EXPECT_NEAR(rows.value()[0].duration_sec, 3.5, 0.1);
  EXPECT_TRUE(rows.value()[0].has_segments);
  // Told once, at the moment of the failure, with the recording's key; the save is told as usual.
  auto failed = app_.events("recording-failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(session_key_of(failed[0]), key_);
  EXPECT_EQ(nlohmann::json::parse(failed[0].payload).at("stage"), "writing");
  EXPECT_TRUE(app_.events("audio-error").empty());
  EXPECT_EQ(session_key_of(app_.events("history-updated")[0]), key_);
  EXPECT_TRUE(testing::files_in(env_.tmp(), "session_").empty());
  EXPECT_FALSE(session_busy(*state_));
}

TEST_F(Engine, CommandsFlipTheirCells) {
  EXPECT_FALSE(session_busy(*state_));
  set_mic_preview(*state_, true);
  EXPECT_TRUE(state_->mic_preview->get());
  set_live_diarize_mode(*state_, true);
  EXPECT_TRUE(state_->settings->get().live_diarize);
  EXPECT_EQ(debug_text(AudioSettings{}),
            "AudioSettings { vad_threshold: 0.008, silence_duration_ms: 800, cloud_streaming: false, "
            "merge_channels: false, live_diarize: false }");
  const auto before = state_->engine_generation->load();
  ASSERT_TRUE(init_audio_engine(*state_, std::string("USB"), app_));  // already running
  EXPECT_EQ(state_->engine_generation->load(), before);
  EXPECT_EQ(state_->input_device->get(), std::optional<std::string>("USB"));
  auto devices = get_audio_devices(*state_);
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_TRUE(devices[0].is_default);
  stop_audio_listener(*state_);
  EXPECT_EQ(state_->engine_generation->load(), before + 1);
  EXPECT_TRUE(wait_for_engine_threads(5s));
  EXPECT_FALSE(state_->engine_running->get());
  ASSERT_TRUE(init_audio_engine(*state_, std::nullopt, app_));
  EXPECT_EQ(state_->engine_generation->load(), before + 2);
}

// Detached engine threads may still be ending while the process exits; their bookkeeping must
// outlive them (a thread sanitizer build reports the destroyed condition variable otherwise).
TEST(EngineThreads, TheProcessMayExitWhileThreadsAreEnding) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        for (int i = 0; i < 64; ++i) {
          spawn_engine_thread("ending", "vokt-test",
                              [i] { std::this_thread::sleep_for(std::chrono::microseconds(20 * i)); });
        }
        std::this_thread::sleep_for(std::chrono::microseconds(600));
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// Two engines in one process: stopping one ends only its own loop, and each has its own session
// lock and recovery flag.
TEST(EngineState, EnginesSideBySideShareNothing) {
  struct Loop {
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0;
  };
  auto loops = std::make_shared<Loop>();
  // A monitor loop that runs until its engine's generation moves on.
  auto loop = [loops](AppHandle&, std::uint64_t generation, std::shared_ptr<AudioEngineState> state) {
    {
      std::lock_guard lock(loops->mutex);
      ++loops->running;
    }
    loops->changed.notify_all();
    while (state->engine_generation->load() == generation) std::this_thread::sleep_for(1ms);
    {
      std::lock_guard lock(loops->mutex);
      --loops->running;
    }
    loops->changed.notify_all();
  };
  auto wait_running = [&](int n) {
    std::unique_lock lock(loops->mutex);
    return loops->changed.wait_for(lock, 10s, [&] { return loops->running == n; });
  };
  testing::FakeApp app;
  auto first = AudioEngineState::create({nullptr, nullptr, loop});
  auto second = AudioEngineState::create({nullptr, nullptr, loop});
  ASSERT_TRUE(init_audio_engine(*first, std::nullopt, app));
  ASSERT_TRUE(init_audio_engine(*second, std::nullopt, app));
  ASSERT_TRUE(wait_running(2));
  EXPECT_EQ(first->engine_generation->load(), 1u);
  EXPECT_EQ(second->engine_generation->load(), 1u);

  stop_audio_listener(*first);
  ASSERT_TRUE(wait_running(1));
  EXPECT_EQ(first->engine_generation->load(), 2u);
  EXPECT_EQ(second->engine_generation->load(), 1u);
  EXPECT_TRUE(second->engine_running->get());

  {
    std::lock_guard held(first->settling->lock);
    std::unique_lock other(second->settling->lock, std::try_to_lock);
    EXPECT_TRUE(other.owns_lock());
  }
  first->recovery_done.store(true);
  EXPECT_FALSE(second->recovery_done.load());

  stop_audio_listener(*second);
  ASSERT_TRUE(wait_running(0));
  EXPECT_TRUE(wait_for_engine_threads(10s));
}

// A thread that sleeps long while nothing happens is woken by its receiver's waker without a
// message, whether the wake comes during its wait or just before it.
TEST(EngineBell, AWakerEndsALongReceiveWithoutAMessage) {
  auto channel = make_channel<int>();
  EngineBell bell;
  auto token = bell.listen(channel.receiver.waker());
  const auto began = std::chrono::steady_clock::now();
  int out = 0;
  bell.ring();
  EXPECT_EQ(channel.receiver.recv_for(60s, out), RecvStatus::Timeout);
  auto waiting = std::async(std::launch::async, [&] { return channel.receiver.recv_for(60s, out); });
  bell.ring();
  EXPECT_EQ(waiting.get(), RecvStatus::Timeout);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 30s) << "a wait ran to its time-out";
  // Messages are not lost to a wake.
  bell.ring();
  ASSERT_TRUE(channel.sender.send(5));
  EXPECT_EQ(channel.receiver.recv_for(60s, out), RecvStatus::Message);
  EXPECT_EQ(out, 5);
  // A waker outlives neither its token nor its receiver.
  int rung = 0;
  auto counted = bell.listen([&] { ++rung; });
  token.reset();
  channel.receiver.close();
  bell.ring();
  EXPECT_EQ(rung, 1);
  counted.reset();
  bell.ring();
  EXPECT_EQ(rung, 1);
}

// Every command that changes what the engine's threads must do rings the bell, so that an idle
// loop acts on it at once.
TEST(EngineBell, EveryCommandThatChangesTheEnginesWorkRingsIt) {
  testing::FakeApp app;
  auto state = AudioEngineState::create({nullptr, nullptr, [](AppHandle&, std::uint64_t, auto) {}});
  ASSERT_TRUE(init_audio_engine(*state, std::nullopt, app));
  std::atomic<int> rings{0};
  auto token = state->bell->listen([&] { ++rings; });
  const std::pair<const char*, std::function<void()>> commands[] = {
      {"preview on", [&] { set_mic_preview(*state, true); }},
      {"preview off", [&] { set_mic_preview(*state, false); }},
      {"start", [&] { EXPECT_TRUE(start_recording_session(*state, app)); }},
      {"stop", [&] { EXPECT_TRUE(stop_recording(*state)); }},
      {"another microphone", [&] { EXPECT_TRUE(init_audio_engine(*state, std::string("USB"), app)); }},
      {"stop of the engine", [&] { stop_audio_listener(*state); }},
  };
  for (const auto& [what, command] : commands) {
    SCOPED_TRACE(what);
    const int before = rings.load();
    command();
    EXPECT_EQ(rings.load(), before + 1);
  }
  EXPECT_TRUE(wait_for_engine_threads(10s));
}

TEST(EngineState, SessionOperations) {
  SessionState plain;
  EXPECT_EQ(plain.offset_secs(1'700'000'000'000), 0.0);  // no recording start
  plain.recording_start_ms = 1'700'000'000'000;
  EXPECT_EQ(plain.offset_secs(1'699'999'999'000), 0.0);  // earlier than the start
  EXPECT_EQ(plain.offset_secs(1'700'000'002'250), 2.25);

  auto session = std::make_shared<SessionCell>();
  bool mark = false;
  session_set_speech_pending(session, 7, true, mark);
  EXPECT_TRUE(mark);
  EXPECT_EQ(session->lock()->speech_pending, std::set<std::uint64_t>{7});
  {
    // The same value again must not touch the session: it returns while the session is held.
    auto held = std::make_optional(session->lock());
    auto again = std::async(std::launch::async, [&] { session_set_speech_pending(session, 7, true, mark); });
    EXPECT_EQ(again.wait_for(2s), std::future_status::ready);
    held.reset();
    again.get();
  }
  session_set_speech_pending(session, 7, false, mark);
  EXPECT_FALSE(mark);
  EXPECT_TRUE(session->lock()->speech_pending.empty());

  AudioSettings settings;
  settings.vad_threshold = 0.01f;
  settings.silence_duration_ms = 800;
  EXPECT_EQ(debug_text(settings),
            "AudioSettings { vad_threshold: 0.01, silence_duration_ms: 800, cloud_streaming: false, "
            "merge_channels: false, live_diarize: false }");
}

}  // namespace
}  // namespace vokt::audio
