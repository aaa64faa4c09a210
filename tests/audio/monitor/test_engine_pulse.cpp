// The whole engine against the test PulseAudio daemon: the PulseAudio back end, its endpoint
// meters and the monitor loop, recording Swedish speech from espeak-ng played into the fake
// microphone (sink "micfeed", source "fakemic") and into the meeting sink.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <iterator>
#include <regex>

#include "../../platform/audio/pulse/pulse_test_support.h"
#include "../../platform/audio/pulse/sample_cache.h"
#include "../test_support.h"
#include "audio/audio_commands.h"
#include "audio/monitor/monitor_loop.h"
#include "audio_meter/pulse_endpoint_meter.h"
#include "database/locked_database.h"
#include "monitor_test_support.h"
#include "platform/audio/pulse/pulse_backend.h"
#include "support/burst_analysis.h"
#include "support/engine_waits.h"

namespace vokt {
namespace {

using namespace std::chrono_literals;
namespace tp = testing::pulse;

double sox_rms(const std::filesystem::path& wav, int channel, double from = -1, double length = -1) {
  std::string command = "sox '" + wav.string() + "' -n";
  if (channel > 0) command += " remix " + std::to_string(channel);
  if (from >= 0) command += " trim " + std::to_string(from) + " " + std::to_string(length);
  command += " stat 2>&1";
  std::string out = tp::run(command);
  std::smatch m;
  static const std::regex rms("RMS\\s+amplitude:\\s+([0-9.eE+-]+)");
  if (!std::regex_search(out, m, rms)) return -1;
  return std::stod(m[1]);
}

double sox_length(const std::filesystem::path& wav) {
  std::string out = tp::run("soxi -D '" + wav.string() + "'");
  return out.empty() ? -1 : std::stod(out);
}

// Energy of a file or channel in amplitude² × seconds.
double energy(double rms, double seconds) { return rms * rms * seconds; }

std::filesystem::path speak(const std::filesystem::path& dir, const std::string& name, const std::string& text) {
  auto path = dir / (name + ".wav");
  tp::run("espeak-ng -v sv -w '" + path.string() + "' '" + text + "'");
  return path;
}

// An engine recording from the daemon that PULSE_SERVER names.
std::shared_ptr<audio::AudioEngineState> pulse_engine(std::shared_ptr<LockedDatabase> db,
                                                      std::shared_ptr<testing::RecordingTranscriber> transcriber) {
  audio::AudioServices services;
  services.backend = platform::pulse::make_pulse_backend();
  services.monitor_loop = audio::monitor::make_monitor_loop();
  services.make_meter = [] { return audio_meter::make_pulse_endpoint_meter(); };
  services.database = std::move(db);
  services.transcriber = std::move(transcriber);
  return audio::AudioEngineState::create(std::move(services));
}

// Points PULSE_SERVER (the engine, its meters, pactl and paplay) at a private daemon for its
// lifetime.
class ServerSwitch {
 public:
  explicit ServerSwitch(const std::string& server) : shared_(std::getenv("PULSE_SERVER")) {
    ::setenv("PULSE_SERVER", server.c_str(), 1);
  }
  ~ServerSwitch() { ::setenv("PULSE_SERVER", shared_.c_str(), 1); }
  ServerSwitch(const ServerSwitch&) = delete;
  ServerSwitch& operator=(const ServerSwitch&) = delete;

 private:
  std::string shared_;
};

// An engine with its own library on a private daemon that `script` sets up; PULSE_SERVER
// points at the daemon while it lives.
class PrivateEngine {
 public:
  PrivateEngine(const testing::TempEnv& env, const std::string& script) : daemon(env.root() / "pulse", script) {
    app.data_dir = env.data();
    db = make_locked_database(std::move(DatabaseManager::open(env.data())).value());
  }
  // Starts the daemon and the engine; true once the meeting loopback is bound.
  bool start(const std::function<void(audio::AudioEngineState&)>& configure = {}) {
    if (!daemon.start()) return false;
    server.emplace(daemon.server());
    state = pulse_engine(db, std::make_shared<testing::RecordingTranscriber>());
    if (configure) configure(*state);
    return audio::init_audio_engine(*state, std::nullopt, app) && app.wait_for("sys-device-changed", 10s);
  }

  tp::PrivateDaemon daemon;
  std::optional<ServerSwitch> server;
  testing::FakeApp app;
  std::shared_ptr<LockedDatabase> db;
  std::shared_ptr<audio::AudioEngineState> state;
};

class PulseEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tp::have_daemon()) GTEST_SKIP() << "PULSE_SERVER is not set: run under tests/harness/with-test-env.sh";
    mark_ = testing::LogCapture::instance().mark();
    app_.data_dir = env_.data();
    auto db = DatabaseManager::open(env_.data());
    ASSERT_TRUE(db) << db.error();
    db_ = make_locked_database(std::move(db).value());
    transcriber_->produce_text = true;

    state_ = pulse_engine(db_, transcriber_);
    audio::update_audio_settings(*state_, 0.01f, 800);
    audio::set_cloud_mode(*state_, false, false);
    ASSERT_TRUE(audio::init_audio_engine(*state_, std::nullopt, app_));
    ASSERT_TRUE(app_.wait_for("sys-device-changed", 5s));
    started_ = true;
  }
  void TearDown() override {
    if (!started_) return;
    audio::stop_audio_listener(*state_);
    EXPECT_TRUE(audio::wait_for_engine_threads(10s));
    tp::run("pactl set-default-sink meeting");
  }

  void start_recording() {
    audio::TRANSCRIPTION_GENERATION.fetch_add(1);
    ASSERT_TRUE(audio::start_recording_session(*state_, app_));
  }
  bool logged(const std::string& needle) { return testing::LogCapture::instance().has_since(mark_, needle); }

  testing::TempEnv env_;
  testing::FakeApp app_;
  std::shared_ptr<LockedDatabase> db_;
  std::shared_ptr<testing::RecordingTranscriber> transcriber_ = std::make_shared<testing::RecordingTranscriber>();
  std::shared_ptr<audio::AudioEngineState> state_;
  std::size_t mark_ = 0;
  bool started_ = false;
};

TEST_F(PulseEngine, TenSecondsOfSpeechOnBothChannels) {
  auto meeting1 = speak(env_.root(), "meeting1", "Välkomna till mötet, vi börjar med budgeten.");
  auto mic = speak(env_.root(), "mic", "Jag håller med om det.");
  auto meeting2 = speak(env_.root(), "meeting2", "Bra, då går vi vidare till nästa punkt.");
  const double m1_len = sox_length(meeting1), mic_len = sox_length(mic), m2_len = sox_length(meeting2);
  ASSERT_GT(m1_len, 1.0);
  ASSERT_GT(mic_len, 1.0);
  ASSERT_GT(m2_len, 1.0);
  // The meeting pauses for under 4 s while the microphone speaks, so the loopback stays put.
  const double m1_at = 0.5, mic_at = m1_at + m1_len + 0.4, m2_at = mic_at + 2.6;
  ASSERT_LT(m2_at + m2_len, 10.0) << "speech too long for the recording";
  ASSERT_LT(m2_at - (m1_at + m1_len), 3.5);
  // The speech sounds from the server's cache: where it lies in the file is held against the
  // moment it was asked for, not against a player's start-up.
  tp::SampleCache samples;
  ASSERT_TRUE(samples.ready());
  ASSERT_TRUE(samples.upload("meeting1", meeting1));
  ASSERT_TRUE(samples.upload("mic", mic));
  ASSERT_TRUE(samples.upload("meeting2", meeting2));

  // The preview opens the microphone ahead of the recording: an idle null sink and the source
  // remapped from it need up to 2 s to deliver their first data.
  audio::set_mic_preview(*state_, true);
  for (int i = 0; i < 100 && !logged("DEBUG: Mic opened lazily on FakeMic"); ++i) std::this_thread::sleep_for(20ms);
  std::this_thread::sleep_for(2500ms);
  app_.clear();
  const auto cleared = std::chrono::steady_clock::now();
  start_recording();
  const auto t0 = std::chrono::steady_clock::now();
  auto at = [&](double secs) { std::this_thread::sleep_until(t0 + std::chrono::duration<double>(secs)); };
  // Each sound at its time in the script; its place is when it was asked for (a loaded machine
  // may wake the test late).
  auto sound = [&](double secs, const std::string& name, const std::string& sink) {
    at(secs);
    const auto asked = samples.play(name, sink);
    return asked ? std::chrono::duration<double>(*asked - t0).count() : -1.0;
  };
  const double m1_on = sound(m1_at, "meeting1", "meeting");
  const double mic_on = sound(mic_at, "mic", "micfeed");
  const double m2_on = sound(m2_at, "meeting2", "meeting");
  ASSERT_GE(std::min({m1_on, mic_on, m2_on}), 0.0) << "the server did not play a sound";
  // Until the last sound has ended; the stop itself is held against the moment it was made.
  at(std::max(10.0, m2_on + m2_len + 0.3));
  const std::size_t amplitude_events = app_.events("audio-amplitude").size();
  const auto counted_after =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - cleared);
  const double stopped_after = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  ASSERT_TRUE(audio::stop_recording(*state_));
  ASSERT_TRUE(app_.wait_for("history-updated", 20s));

  // Levels keep reaching the page, never more often than every 50 ms. (How many arrive in
  // ten seconds depends on the machine's load, so only a floor far below the nominal 200.)
  EXPECT_GE(amplitude_events, 20u);
  EXPECT_LE(amplitude_events, static_cast<std::size_t>(counted_after.count() / 50 + 1));
  EXPECT_FALSE(logged("Follow-the-audio: pinning"));

  // The library row.
  auto rows = db_->lock()->list_recordings();
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows.value().size(), 1u);
  const Recording row = rows.value()[0];
  // From the start to the stop, and the half second of silence the stop pads.
  EXPECT_NEAR(row.duration_sec, stopped_after + 0.5, 0.3);
  EXPECT_TRUE(row.has_segments);
  EXPECT_FALSE(row.processing_state);
  auto segments = db_->lock()->get_segments(*row.id);
  ASSERT_TRUE(segments);
  std::vector<std::string> speakers;
  for (const auto& s : segments.value()) speakers.push_back(s.speaker);
  EXPECT_NE(std::find(speakers.begin(), speakers.end(), "DU"), speakers.end());
  EXPECT_NE(std::find(speakers.begin(), speakers.end(), "MÖTET"), speakers.end());
  bool du = false, motet = false;
  for (const auto& job : transcriber_->jobs()) {
    du = du || job.label == "DU";
    motet = motet || job.label == "MÖTET";
  }
  EXPECT_TRUE(du && motet);

  // The stereo session WAV: left carries the microphone, right the meeting, each at its level.
  const std::filesystem::path wav = row.file_path;
  ASSERT_TRUE(std::filesystem::exists(wav));
  EXPECT_EQ(tp::run("soxi -c '" + wav.string() + "'"), "2");
  EXPECT_EQ(tp::run("soxi -r '" + wav.string() + "'"), "16000");
  const double length = sox_length(wav);
  const double mic_energy = energy(sox_rms(mic, 0), mic_len);
  const double meeting_energy = energy(sox_rms(meeting1, 0), m1_len) + energy(sox_rms(meeting2, 0), m2_len);
  const double left = energy(sox_rms(wav, 1), length);
  const double right = energy(sox_rms(wav, 2), length);
  EXPECT_NEAR(left / mic_energy, 1.0, 0.3) << "left " << left << " mic " << mic_energy;
  EXPECT_NEAR(right / meeting_energy, 1.0, 0.3) << "right " << right << " meeting " << meeting_energy;
  // Where only the meeting speaks the left channel is silent, and the other way round.
  EXPECT_LT(sox_rms(wav, 1, m1_on + 0.4, m1_len - 0.8), 0.002);
  EXPECT_GT(sox_rms(wav, 2, m1_on + 0.4, m1_len - 0.8), 0.02);
  EXPECT_LT(sox_rms(wav, 2, mic_on + 0.3, 1.0), 0.002);
  EXPECT_GT(sox_rms(wav, 1, mic_on + 0.3, 1.0), 0.02);
  EXPECT_LT(sox_rms(wav, 1, m2_on + 0.4, m2_len - 0.8), 0.002);
  EXPECT_GT(sox_rms(wav, 2, m2_on + 0.4, m2_len - 0.8), 0.02);
}

using testing::wav_channel;

// Frames from `from` on where a tone starts after at least 0.2 s of silence.
std::vector<std::size_t> onsets(const std::vector<float>& samples, std::size_t from) {
  std::vector<std::size_t> out;
  std::size_t quiet = 0;
  for (std::size_t i = from; i < samples.size(); ++i) {
    if (std::fabs(samples[i]) > 0.1f) {
      if (quiet >= 3200) out.push_back(i);
      quiet = 0;
    } else {
      ++quiet;
    }
  }
  return out;
}

// The longest run of exact zeros inside [from, to).
std::size_t longest_zero_run(const std::vector<float>& samples, std::size_t from, std::size_t to) {
  std::size_t longest = 0, run = 0;
  for (std::size_t i = from; i < std::min(to, samples.size()); ++i) {
    run = samples[i] == 0.0f ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

// Bursts of tone reach the meeting loopback and the lazily opened microphone at the same
// instant: across a minute the two channels keep one offset, and no tone has a hole of
// silence. The microphone of this daemon listens to the meeting sink, so one player feeds both
// channels and a busy machine cannot move one against the other.
TEST(PulseAlignment, ChannelsStayAlignedOverAMinute) {
  if (!tp::have_daemon()) GTEST_SKIP() << "PULSE_SERVER is not set: run under tests/harness/with-test-env.sh";
  testing::TempEnv env;
  PrivateEngine e(env,
                  "load-module module-null-sink sink_name=meeting sink_properties=device.description=Meeting\n"
                  "load-module module-remap-source source_name=fakemic master=meeting.monitor "
                  "source_properties=device.description=FakeMic\n"
                  "set-default-sink meeting\nset-default-source fakemic\n");
  ASSERT_TRUE(e.start([](audio::AudioEngineState& state) {
    audio::update_audio_settings(state, 0.01f, 800);
    audio::set_cloud_mode(state, false, false);
  }));
  audio::TRANSCRIPTION_GENERATION.fetch_add(1);
  ASSERT_TRUE(audio::start_recording_session(*e.state, e.app));
  // 30 times: 1 s of a 1 kHz tone, then 1 s of silence, from one player with a deep buffer.
  const std::filesystem::path bursts = env.root() / "bursts.wav";
  tp::run("sox -n -r 48000 -c 2 -b 16 '" + bursts.string() + "' synth 1 sine 1000 vol 0.5 pad 0 1 repeat 29");
  ASSERT_NEAR(sox_length(bursts), 60.0, 0.01);
  tp::Player({"paplay", "--latency-msec=2000", "-d", "meeting", bursts.string()}).wait();
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(audio::stop_recording(*e.state));
  ASSERT_TRUE(e.app.wait_for("session-complete", 30s));
  ASSERT_TRUE(e.app.wait_for("history-updated", 30s));
  audio::stop_audio_listener(*e.state);
  EXPECT_TRUE(audio::wait_for_engine_threads(10s));

  auto rows = e.db->lock()->list_recordings();
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows.value().size(), 1u);
  const auto left = wav_channel(rows.value()[0].file_path, 0);
  const auto right = wav_channel(rows.value()[0].file_path, 1);
  // The lazily opened microphone may start in the middle of one of the first bursts: the
  // bursts from the fourth second on are compared (28 of them).
  const auto on_left = onsets(left, 4 * 16000);
  const auto on_right = onsets(right, 4 * 16000);
  ASSERT_GE(on_left.size(), 27u);
  ASSERT_GE(on_right.size(), 27u);
  std::vector<double> offsets_ms;
  for (std::size_t l : on_left) {
    for (std::size_t r : on_right) {
      if (l + 8000 > r && r + 8000 > l) offsets_ms.push_back((static_cast<double>(l) - r) / 16.0);
    }
    // Inside each burst the tone is whole on both channels.
    EXPECT_LT(longest_zero_run(left, l, l + 15000), 8u) << "left burst at " << l;
  }
  for (std::size_t r : on_right) EXPECT_LT(longest_zero_run(right, r, r + 15000), 8u) << "right burst at " << r;
  ASSERT_GE(offsets_ms.size(), 27u);
  const auto [lo, hi] = std::minmax_element(offsets_ms.begin(), offsets_ms.end());
  EXPECT_LE(*hi - *lo, 5.0) << "offsets from " << *lo << " to " << *hi << " ms";
  // One signal feeds both: the channels stay within 5 ms of each other, also after the server's
  // first timing estimate of the microphone was corrected.
  EXPECT_LE(std::max(std::fabs(*lo), std::fabs(*hi)), 5.0) << "offsets from " << *lo << " to " << *hi << " ms";
}

// The sound server dies for a few seconds during a recording. Once the engine has its streams
// back, what it records sits where the recording's clock says: the outage stays in the file as
// silence instead of pulling everything after it earlier.
TEST(PulseOutage, AudioAfterAnOutageKeepsItsPlaceInTime) {
  if (!tp::have_daemon()) GTEST_SKIP() << "PULSE_SERVER is not set: run under tests/harness/with-test-env.sh";
  testing::TempEnv env;
  const std::size_t mark = testing::LogCapture::instance().mark();
  auto count = [&](const std::string& needle) {
    return static_cast<std::size_t>(testing::LogCapture::instance().count_since(mark, needle));
  };
  PrivateEngine e(env,
                  "load-module module-null-sink sink_name=meeting sink_properties=device.description=Meeting\n"
                  "load-module module-null-sink sink_name=micfeed sink_properties=device.description=MicFeed\n"
                  "load-module module-remap-source source_name=fakemic master=micfeed.monitor "
                  "source_properties=device.description=FakeMic\n"
                  "set-default-sink meeting\nset-default-source fakemic\n");
  ASSERT_TRUE(e.start());

  auto burst = tp::tone_file(env.root(), 1000, 0.5, 0.5);
  auto cache = std::make_unique<tp::SampleCache>();
  ASSERT_TRUE(cache->ready());
  ASSERT_TRUE(cache->upload("burst", burst));
  audio::TRANSCRIPTION_GENERATION.fetch_add(1);
  ASSERT_TRUE(audio::start_recording_session(*e.state, e.app));
  // Both streams deliver before the first burst.
  auto wait_log = [&](const std::string& needle, std::size_t n, std::chrono::seconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (count(needle) < n && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
    return count(needle) >= n;
  };
  ASSERT_TRUE(wait_log("DEBUG: Mic opened lazily on FakeMic", 1, 10s));
  std::this_thread::sleep_for(3s);
  // When the burst was asked for on each channel (meeting, microphone), once it has sounded.
  using Asked = std::array<std::optional<tp::SampleCache::Time>, 2>;
  auto play_both = [&] {
    Asked asked{cache->play("burst", "meeting"), cache->play("burst", "micfeed")};
    std::this_thread::sleep_for(1s);
    return asked;
  };
  const Asked first = play_both();
  ASSERT_TRUE(first[0] && first[1]) << "the server did not play the burst";

  cache.reset();
  e.daemon.kill();
  std::this_thread::sleep_for(3s);
  ASSERT_TRUE(e.daemon.start());
  cache = std::make_unique<tp::SampleCache>();
  ASSERT_TRUE(cache->ready());
  ASSERT_TRUE(cache->upload("burst", burst));
  // The engine finds its streams again (the microphone at its next check, the meeting channel
  // at its next bind) and both deliver again.
  ASSERT_TRUE(wait_log("DEBUG: Mic opened lazily on FakeMic", 2, 30s));
  ASSERT_TRUE(wait_log("DEBUG: System stream started on Meeting", 2, 30s));
  std::this_thread::sleep_for(3s);
  const Asked second = play_both();
  ASSERT_TRUE(second[0] && second[1]) << "the server did not play the burst";
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(audio::stop_recording(*e.state));
  ASSERT_TRUE(e.app.wait_for("session-complete", 30s));
  audio::stop_audio_listener(*e.state);
  EXPECT_TRUE(audio::wait_for_engine_threads(10s));

  auto files = testing::files_in(env.tmp(), "session_");
  std::filesystem::path wav;
  if (files.empty()) {
    auto rows = e.db->lock()->list_recordings();
    ASSERT_TRUE(rows && rows.value().size() == 1u);
    wav = rows.value()[0].file_path;
  } else {
    wav = files[0];
  }
  for (int channel : {0, 1}) {
    SCOPED_TRACE(channel == 0 ? "microphone" : "meeting");
    const std::size_t sink = channel == 0 ? 1 : 0;
    const double wall = std::chrono::duration<double>(*second[sink] - *first[sink]).count();
    const auto samples = wav_channel(wav, channel);
    const auto found = onsets(samples, 0);
    ASSERT_EQ(found.size(), 2u);
    const double in_file = (static_cast<double>(found[1]) - static_cast<double>(found[0])) / 16000.0;
    // Leaving the outage out of the file would cost seconds.
    EXPECT_NEAR(in_file, wall, 0.5);
  }
}

TEST_F(PulseEngine, SwitchingTheDefaultSinkMovesTheCapture) {
  start_recording();
  std::this_thread::sleep_for(500ms);
  app_.clear();
  tp::run("pactl set-default-sink micfeed");
  ASSERT_TRUE(app_.wait_for("sys-device-changed", 5s));
  EXPECT_EQ(app_.events("sys-device-changed")[0].payload, "\"MicFeed\"");
  EXPECT_TRUE(
      logged("DEBUG: Rebinding system loopback (failed=false, old=Meeting, pinned=None, "
             "default=Some(\"MicFeed\"))"));
  EXPECT_TRUE(logged("DEBUG: System stream started on MicFeed"));

  // What plays into the new default now reaches the meeting channel.
  auto tone = tp::tone_file(env_.root(), 440, 0.3, 2);
  auto player = tp::play("micfeed", tone);
  bool heard = false;
  for (int i = 0; i < 60 && !heard; ++i) {
    std::this_thread::sleep_for(50ms);
    for (const auto& e : app_.events("audio-amplitude")) {
      auto pos = e.payload.find("\"system\":");
      if (pos != std::string::npos && std::stod(e.payload.substr(pos + 9)) > 0.1) heard = true;
    }
  }
  EXPECT_TRUE(heard);
  player->wait();
  ASSERT_TRUE(audio::stop_recording(*state_));
  ASSERT_TRUE(app_.wait_for("session-complete", 20s));
}

}  // namespace
}  // namespace vokt
