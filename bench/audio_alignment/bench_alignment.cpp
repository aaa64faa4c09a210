// The two channels on one clock: one signal reaches both channels (a source remapped from the
// meeting sink's monitor is the microphone), a quiet tone that never stops with a loud burst at
// the start of every second, recorded by the whole engine on the sound server PULSE_SERVER names,
// run after run while the machine is loaded (bench/audio_alignment/run.sh starts the load).
//
// Per run: zeros the engine put into either channel, burst periods that are not one second
// (samples dropped or put in), the microphone's offset against the meeting channel at the first
// burst and how far it moves through the run. Over all runs: the spread of the settled offset
// between recordings. The peer is parecord of the same source in the same run: what the sound
// server itself lost.
//
// VOKT_ALIGN_RUNS (30), VOKT_ALIGN_SECONDS (30); VOKT_ALIGN_TRACE names a file that keeps the
// timing trace of all runs (tests/support/timing_trace.h) for the engine's tests.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "../support/spawn.h"
#include "audio/audio_commands.h"
#include "audio/monitor/monitor_loop.h"
#include "audio_meter/pulse_endpoint_meter.h"
#include "database/locked_database.h"
#include "platform/audio/pulse/client_config.h"
#include "platform/audio/pulse/pulse_backend.h"
#include "platform/audio/pulse/pulse_test_support.h"
#include "support/burst_analysis.h"
#include "support/engine_waits.h"
#include "support/fake_app.h"
#include "timing_recorder.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Recordings this run saved or threw away: one of the two ends every stop.
std::size_t recordings_ended(const vokt::testing::FakeApp& app) {
  return app.events("history-updated").size() + app.events("recording-discarded").size();
}

class DiscardingTranscriber : public vokt::audio::LocalTranscriber {
 public:
  void start(vokt::audio::TranscriptionJob job) override {
    std::error_code ec;
    fs::remove(job.wav_path, ec);
    job.pending.set_outcome(vokt::audio::TranscriptionOutcome::Empty);
    job.pending.complete();
  }
};

int env_int(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

using vokt::testing::channel_figures;
using vokt::testing::ChannelFigures;

// parecord of the same source as 16 kHz mono 16-bit: the bursts' periods there.
ChannelFigures peer_figures(const fs::path& raw) {
  std::vector<float> samples;
  if (FILE* f = std::fopen(raw.c_str(), "rb")) {
    std::int16_t buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, sizeof buffer[0], 4096, f)) > 0) {
      for (std::size_t i = 0; i < n; ++i) samples.push_back(static_cast<float>(buffer[i]) / 32768.0f);
    }
    std::fclose(f);
  }
  const std::size_t from = vokt::testing::first_sound(samples).value_or(samples.size());
  return channel_figures(samples, from, samples.size());
}

}  // namespace

int main() {
  if (std::getenv("PULSE_SERVER") == nullptr) {
    std::fprintf(stderr, "PULSE_SERVER is not set: run under tests/harness/with-test-env.sh\n");
    return 1;
  }
  const int runs = env_int("VOKT_ALIGN_RUNS", 30);
  const int seconds = env_int("VOKT_ALIGN_SECONDS", 30);
  const char* trace_path = std::getenv("VOKT_ALIGN_TRACE");
  std::shared_ptr<vokt::bench::TimingRecorder> recorder;
  if (trace_path != nullptr) {
    recorder = std::make_shared<vokt::bench::TimingRecorder>(std::chrono::steady_clock::now());
    vokt::platform::pulse::set_timing_observer(recorder);
  }
  char templ[] = "/tmp/vokt-bench-align-XXXXXX";
  const fs::path root = mkdtemp(templ);
  fs::create_directories(root / "tmp");
  setenv("TMPDIR", (root / "tmp").c_str(), 1);
  if (auto chosen = vokt::platform::pulse::use_socket_transport(root / "tmp"); !chosen) {
    std::fprintf(stderr, "PulseAudio transport: %s\n", chosen.error().c_str());
  }
  const std::string server = vokt::testing::pulse::run("pactl info 2>/dev/null | sed -n 's/^Server Name: //p'");
  const std::string remap = vokt::testing::pulse::run(
      "pactl load-module module-remap-source source_name=alignmic master=meeting.monitor "
      "source_properties=device.description=AlignMic 2>/dev/null");
  if (remap.empty()) {
    std::fprintf(stderr, "could not load the remapped source\n");
    return 1;
  }

  // One second: 30 ms of a 1 kHz burst, then a quiet 440 Hz tone; the player plays a run's length.
  const fs::path second = root / "second.wav";
  const fs::path signal = root / "signal.wav";
  std::system(fmt::format("sox -n -r 48000 -c 2 -b 16 '{0}/burst.wav' synth 0.03 sine 1000 vol 0.6 && "
                          "sox -n -r 48000 -c 2 -b 16 '{0}/tone.wav' synth 0.97 sine 440 vol 0.05 && "
                          "sox '{0}/burst.wav' '{0}/tone.wav' '{1}' && sox '{1}' '{2}' repeat {3}",
                          root.string(), second.string(), signal.string(), seconds + 6)
                  .c_str());

  vokt::testing::FakeApp app;
  app.data_dir = root / "data";
  auto db = vokt::DatabaseManager::open(app.data_dir);
  if (!db) {
    std::fprintf(stderr, "database: %s\n", db.error().c_str());
    return 1;
  }
  vokt::audio::AudioServices services;
  services.backend = vokt::platform::pulse::make_pulse_backend();
  services.monitor_loop = vokt::audio::monitor::make_monitor_loop();
  services.make_meter = [] { return vokt::audio_meter::make_pulse_endpoint_meter(); };
  auto library = vokt::make_locked_database(std::move(db).value());
  services.database = library;
  services.transcriber = std::make_shared<DiscardingTranscriber>();
  auto state = vokt::audio::AudioEngineState::create(std::move(services));
  vokt::audio::update_audio_settings(*state, 0.01f, 800);
  vokt::audio::set_cloud_mode(*state, false, false);
  (void)vokt::audio::init_audio_engine(*state, std::string("AlignMic"), app);
  std::this_thread::sleep_for(3s);  // the meeting loopback is bound, its null sink delivers

  std::printf("alignment, one signal in both channels, %d runs of %d s, sound server: %s\n", runs, seconds,
              server.c_str());
  int bad_runs = 0;
  std::size_t total_zero_runs = 0, total_odd = 0, peer_odd = 0, peer_zero_runs = 0;
  double worst_in_run = 0.0, worst_first = 0.0;
  std::vector<double> settled;
  for (int run = 0; run < runs; ++run) {
    pid_t player = vokt::bench::spawn({"paplay", "--latency-msec=2000", "-d", "meeting", signal.string()});
    std::this_thread::sleep_for(3s);  // the player fills its deep buffer first
    const fs::path peer_raw = root / "peer.raw";
    pid_t peer = vokt::bench::spawn({"parecord", "--raw", "--latency-msec=20", "--rate=16000", "--channels=1",
                                     "--format=s16le", "-d", "alignmic", peer_raw.string()});
    const std::size_t saved_before = recordings_ended(app);
    vokt::audio::TRANSCRIPTION_GENERATION.fetch_add(1);
    if (recorder) recorder->mark("start");
    (void)vokt::audio::start_recording_session(*state, app);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    (void)vokt::audio::stop_recording(*state);
    if (recorder) recorder->mark("stop");
    for (int i = 0; i < 400 && recordings_ended(app) == saved_before; ++i) std::this_thread::sleep_for(50ms);
    kill(peer, SIGTERM);
    waitpid(peer, nullptr, 0);
    kill(player, SIGTERM);
    waitpid(player, nullptr, 0);

    if (recorder) recorder->write(trace_path, fmt::format("{}, {} runs of {} s", server, run + 1, seconds));

    auto rows = library->lock()->list_recordings();
    if (!rows || rows.value().empty()) {
      std::printf("  run %2d: no recording saved\n", run + 1);
      ++bad_runs;
      continue;
    }
    const vokt::Recording row = rows.value().front();
    const auto left = vokt::testing::wav_channel(row.file_path, 0);
    const auto right = vokt::testing::wav_channel(row.file_path, 1);
    (void)library->lock()->delete_recording(*row.id);
    std::error_code ec;
    fs::remove(row.file_path, ec);
    const vokt::testing::RecordingFigures rec = vokt::testing::recording_figures(left, right);
    const ChannelFigures& lf = rec.left;
    const ChannelFigures& rf = rec.right;
    const ChannelFigures pf = peer_figures(peer_raw);
    if (rec.offsets.empty()) {
      std::printf("  run %2d: no burst on both channels\n", run + 1);
      ++bad_runs;
      continue;
    }
    settled.push_back(rec.settled);
    worst_in_run = std::max(worst_in_run, rec.in_run());
    worst_first = std::max(worst_first, rec.worst());
    total_zero_runs += lf.zero_runs + rf.zero_runs;
    total_odd += lf.odd_periods + rf.odd_periods;
    peer_odd += pf.odd_periods;
    peer_zero_runs += pf.zero_runs;
    const bool ok = lf.zero_runs + rf.zero_runs == 0 && lf.odd_periods + rf.odd_periods == 0 && rec.in_run() <= 2.0 &&
                    rec.worst() <= 5.0;
    if (!ok) ++bad_runs;
    std::printf(
        "  run %2d: L-R first burst %+6.2f ms, %zu bursts %+6.2f..%+6.2f ms (settled %+6.2f, ±%.2f); inserted zeros "
        "L %zu (%zu runs) R %zu (%zu runs); odd periods L %zu R %zu; parecord odd periods %zu; mic sound from %.3f s%s\n",
        run + 1, rec.offsets.front(), rec.offsets.size(), rec.lo, rec.hi, rec.settled, rec.in_run(), lf.zeros,
        lf.zero_runs, rf.zeros, rf.zero_runs, lf.odd_periods, rf.odd_periods, pf.odd_periods,
        static_cast<double>(rec.left_from) / 16000.0, ok ? "" : "  <-- fails");
    if (std::getenv("VOKT_ALIGN_VERBOSE") != nullptr) {
      for (const auto& z : vokt::testing::zero_runs(left, rec.left_from, left.size()))
        std::printf("    L zeros at %.3f s: %zu\n", z.at / 16000.0, z.length);
      for (const auto& z : vokt::testing::zero_runs(right, 0, right.size()))
        std::printf("    R zeros at %.3f s: %zu\n", z.at / 16000.0, z.length);
      for (std::size_t i = 1; i < lf.onsets.size(); ++i)
        std::printf("    L period at %.3f: %zu\n", lf.onsets[i] / 16000.0, lf.onsets[i] - lf.onsets[i - 1]);
      for (std::size_t i = 1; i < rf.onsets.size(); ++i)
        std::printf("    R period at %.3f: %zu\n", rf.onsets[i] / 16000.0, rf.onsets[i] - rf.onsets[i - 1]);
    }
    std::fflush(stdout);
  }
  vokt::audio::stop_audio_listener(*state);
  vokt::audio::wait_for_engine_threads(10s);
  vokt::testing::pulse::run("pactl unload-module " + remap + " 2>/dev/null");

  double spread = 0.0;
  if (!settled.empty()) {
    const auto [lo, hi] = std::minmax_element(settled.begin(), settled.end());
    spread = (*hi - *lo) / 2.0;
    std::printf("settled L-R offset between recordings: %+.2f..%+.2f ms (±%.2f ms about its middle)\n", *lo, *hi,
                spread);
  }
  std::printf("worst move within a run: ±%.2f ms (goal ±2); worst |offset| from the first burst on: %.2f ms (goal 5)\n",
              worst_in_run, worst_first);
  std::printf(
      "engine: %zu runs of inserted zeros, %zu odd burst periods; parecord (peer): %zu zero runs, %zu odd "
      "periods; ratio of odd periods engine / peer: %s\n",
      total_zero_runs, total_odd, peer_zero_runs, peer_odd,
      peer_odd > 0 ? fmt::format("{:.2f}", static_cast<double>(total_odd) / peer_odd).c_str()
                   : (total_odd == 0 ? "0 / 0" : "inf (peer 0)"));
  std::printf("runs failing a goal: %d of %d\n", bad_runs, runs);
  std::error_code ec;
  fs::remove_all(root, ec);
  return bad_runs == 0 ? 0 : 2;
}
