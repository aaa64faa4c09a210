// CPU time of the whole audio engine per second of recorded audio: the PulseAudio back end,
// the monitor loop with its endpoint meters, both channel processors, the session recorder and
// the segment dispatch, while speech-like audio plays into the meeting sink and the fake
// microphone. Runs against the test daemon (PULSE_SERVER), with the PulseAudio transport the
// program chooses at its start; the players and parecord run with the daemon's defaults.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "../support/spawn.h"
#include "audio/audio_commands.h"
#include "audio/monitor/monitor_loop.h"
#include "audio_meter/pulse_endpoint_meter.h"
#include "database/locked_database.h"
#include "lib/core/app_handle.h"
#include "platform/audio/pulse/client_config.h"
#include "platform/audio/pulse/pulse_backend.h"
#include "support/engine_waits.h"

namespace {

using namespace std::chrono_literals;

class BenchApp : public vokt::AppHandle {
 public:
  std::filesystem::path data_dir;
  vokt::Result<std::filesystem::path> app_data_dir() const override { return data_dir; }
  void emit(std::string_view event, std::string) override {
    std::lock_guard lock(mutex_);
    if (event == "audio-amplitude") ++amplitudes;
    if (event == "history-updated" || event == "recording-discarded") saved = true;
  }
  vokt::StateRegistry& states() override { return registry_; }
  void post_to_main(std::function<void()> task) override { task(); }
  void spawn_blocking(std::function<void()> task) override { std::thread(std::move(task)).detach(); }
  int amplitude_events() {
    std::lock_guard lock(mutex_);
    return amplitudes;
  }
  bool is_saved() {
    std::lock_guard lock(mutex_);
    return saved;
  }
  void forget_saved() {
    std::lock_guard lock(mutex_);
    saved = false;
  }

 private:
  std::mutex mutex_;
  int amplitudes = 0;
  bool saved = false;
  vokt::StateRegistry registry_;
};

// Takes every segment and ends it at once (the recogniser is not part of this figure).
class DiscardingTranscriber : public vokt::audio::LocalTranscriber {
 public:
  void start(vokt::audio::TranscriptionJob job) override {
    std::error_code ec;
    std::filesystem::remove(job.wav_path, ec);
    job.pending.set_outcome(vokt::audio::TranscriptionOutcome::Empty);
    job.pending.complete();
    ++jobs;
  }
  std::atomic<int> jobs{0};
};

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto secs = [](const timeval& tv) { return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6; };
  return secs(usage.ru_utime) + secs(usage.ru_stime);
}

struct Figure {
  double cpu_per_sec = 0;  // CPU seconds per second of audio
  double wall = 0;
};

// parecord of both streams into files, over the same audio and as long.
Figure run_parecord(const std::filesystem::path& root, int seconds) {
  const auto rec0 = std::chrono::steady_clock::now();
  pid_t rec_meeting =
      vokt::bench::spawn({"parecord", "--latency-msec=20", "-d", "meeting.monitor", (root / "m.wav").string()});
  pid_t rec_mic = vokt::bench::spawn({"parecord", "--latency-msec=20", "-d", "fakemic", (root / "u.wav").string()});
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  kill(rec_meeting, SIGTERM);
  kill(rec_mic, SIGTERM);
  const double rec_wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - rec0).count();
  double rec_cpu = 0;
  for (pid_t pid : {rec_meeting, rec_mic}) {
    rusage usage{};
    int status = 0;
    wait4(pid, &status, 0, &usage);
    rec_cpu += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  }
  return {rec_cpu / rec_wall, rec_wall};
}

}  // namespace

int main() {
  if (std::getenv("PULSE_SERVER") == nullptr) {
    std::fprintf(stderr, "PULSE_SERVER is not set: run under tests/harness/with-test-env.sh\n");
    return 1;
  }
  const int seconds = std::getenv("VOKT_BENCH_SECONDS") ? std::atoi(std::getenv("VOKT_BENCH_SECONDS")) : 20;
  const int rounds = std::getenv("VOKT_BENCH_ROUNDS") ? std::max(1, std::atoi(std::getenv("VOKT_BENCH_ROUNDS"))) : 3;
  char templ[] = "/tmp/vokt-bench-audio-XXXXXX";
  const std::filesystem::path root = mkdtemp(templ);
  std::filesystem::create_directories(root / "tmp");
  setenv("TMPDIR", (root / "tmp").c_str(), 1);
  // As the program does at its start, before any thread.
  if (auto chosen = vokt::platform::pulse::use_socket_transport(root / "tmp"); !chosen) {
    std::fprintf(stderr, "PulseAudio transport: %s\n", chosen.error().c_str());
  }

  // Speech-like signal: noise shaped by a syllable rhythm with pauses, different per channel.
  const auto meeting_wav = root / "meeting.wav";
  const auto mic_wav = root / "mic.wav";
  const std::string len = std::to_string(rounds * (2 * seconds + 8) + 10);  // engine and parecord in turn
  std::system(
      fmt::format("sox -n -r 48000 -c 2 -b 16 '{}' synth {} pinknoise tremolo 4 90 vol 0.3", meeting_wav.string(), len)
          .c_str());
  std::system(
      fmt::format("sox -n -r 44100 -c 2 -b 16 '{}' synth {} brownnoise tremolo 0.3 100 vol 0.4", mic_wav.string(), len)
          .c_str());

  BenchApp app;
  app.data_dir = root / "data";
  auto db = vokt::DatabaseManager::open(app.data_dir);
  if (!db) {
    std::fprintf(stderr, "database: %s\n", db.error().c_str());
    return 1;
  }
  auto transcriber = std::make_shared<DiscardingTranscriber>();

  vokt::audio::AudioServices services;
  services.backend = vokt::platform::pulse::make_pulse_backend();
  services.monitor_loop = vokt::audio::monitor::make_monitor_loop();
  services.make_meter = [] { return vokt::audio_meter::make_pulse_endpoint_meter(); };
  services.database = vokt::make_locked_database(std::move(db).value());
  services.transcriber = transcriber;
  auto state = vokt::audio::AudioEngineState::create(std::move(services));
  vokt::audio::update_audio_settings(*state, 0.01f, 800);
  vokt::audio::set_cloud_mode(*state, false, false);
  (void)vokt::audio::init_audio_engine(*state, std::nullopt, app);
  vokt::audio::set_mic_preview(*state, true);
  std::this_thread::sleep_for(3s);  // both null sinks deliver after up to 2 s

  pid_t meeting = vokt::bench::spawn({"paplay", "--latency-msec=20", "-d", "meeting", meeting_wav.string()});
  pid_t mic = vokt::bench::spawn({"paplay", "--latency-msec=20", "-d", "micfeed", mic_wav.string()});
  std::this_thread::sleep_for(500ms);

  // Engine and peer in turn, so that both see the same load; the best round of each counts.
  Figure best_engine{1e9, 0}, best_peer{1e9, 0};
  double amps_per_sec = 0;
  for (int round = 0; round < rounds; ++round) {
    app.forget_saved();
    vokt::audio::TRANSCRIPTION_GENERATION.fetch_add(1);
    (void)vokt::audio::start_recording_session(*state, app);
    const double cpu0 = cpu_seconds();
    const auto wall0 = std::chrono::steady_clock::now();
    const int amp0 = app.amplitude_events();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double cpu = cpu_seconds() - cpu0;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    const int amps = app.amplitude_events() - amp0;
    (void)vokt::audio::stop_recording(*state);
    for (int i = 0; i < 200 && !app.is_saved(); ++i) std::this_thread::sleep_for(50ms);
    std::printf("  round %d: engine %.2f ms per second of audio", round + 1, cpu / wall * 1000.0);
    if (cpu / wall < best_engine.cpu_per_sec) {
      best_engine = {cpu / wall, wall};
      amps_per_sec = amps / wall;
    }
    const Figure peer = run_parecord(root, seconds);
    std::printf(", parecord %.2f ms\n", peer.cpu_per_sec * 1000.0);
    if (peer.cpu_per_sec < best_peer.cpu_per_sec) best_peer = peer;
  }

  vokt::audio::stop_audio_listener(*state);
  vokt::audio::wait_for_engine_threads(10s);

  kill(meeting, SIGTERM);
  kill(mic, SIGTERM);
  waitpid(meeting, nullptr, 0);
  waitpid(mic, nullptr, 0);

  std::printf("audio engine, both channels recording, best of %d rounds of %d s of real capture:\n", rounds, seconds);
  std::printf("  CPU time per second of audio: %.2f ms (%.2f %% of one core)\n", best_engine.cpu_per_sec * 1000.0,
              best_engine.cpu_per_sec * 100.0);
  std::printf("  audio-amplitude events: %.1f per second; speech segments dispatched: %d; saved: %s\n", amps_per_sec,
              transcriber->jobs.load(), app.is_saved() ? "yes" : "no");
  std::printf("parecord of both streams into files, best round: %.2f ms per second of audio (%.2f %% of one core)\n",
              best_peer.cpu_per_sec * 1000.0, best_peer.cpu_per_sec * 100.0);
  std::printf("  ratio engine / parecord: %.2f\n",
              best_peer.cpu_per_sec > 0 ? best_engine.cpu_per_sec / best_peer.cpu_per_sec : 0.0);
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return 0;
}
