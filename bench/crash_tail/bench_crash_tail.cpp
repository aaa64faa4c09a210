// The tail of a recording lost at a SIGKILL. A child process runs the audio engine on the test
// PulseAudio daemon (a tone plays into the meeting sink and the fake microphone) and records;
// the parent kills it with SIGKILL after a few seconds, repairs the session WAV's header as the
// recovery at the next start does, and compares the file's length with the time from the
// recording's start to the kill.

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "../support/spawn.h"
#include "audio/audio_commands.h"
#include "audio/monitor/monitor_loop.h"
#include "database/locked_database.h"
#include "media/wav.h"
#include "platform/audio/pulse/pulse_backend.h"
#include "support/fake_app.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The child: records until it is killed. Writes the recording's start (steady clock, in
// nanoseconds) to `report` once the session WAV is being written.
[[noreturn]] void record(const fs::path& data_dir, int report) {
  vokt::testing::FakeApp app;
  app.data_dir = data_dir;
  auto db = vokt::DatabaseManager::open(app.data_dir);
  if (!db) _exit(3);
  app.states().manage<vokt::LockedDatabase>(vokt::make_locked_database(std::move(db).value()));
  vokt::audio::AudioServices services;
  services.backend = vokt::platform::pulse::make_pulse_backend();
  services.monitor_loop = vokt::audio::monitor::make_monitor_loop();
  auto state = vokt::audio::AudioEngineState::create(std::move(services));
  (void)vokt::audio::init_audio_engine(*state, std::nullopt, app);
  std::this_thread::sleep_for(2500ms);  // an idle null sink may take up to 2 s before its first data
  vokt::audio::TRANSCRIPTION_GENERATION.fetch_add(1);
  if (!vokt::audio::start_recording_session(*state, app)) _exit(4);
  std::optional<vokt::audio::MonoTime> start;
  for (int i = 0; i < 500; ++i) {
    {
      auto s = state->session->lock();
      if (s->wav_writing()) start = s->recording_start_mono;
    }
    if (start) break;
    std::this_thread::sleep_for(10ms);
  }
  if (!start) _exit(5);
  const long long ns = std::chrono::duration_cast<std::chrono::nanoseconds>(start->time_since_epoch()).count();
  if (write(report, &ns, sizeof(ns)) != sizeof(ns)) _exit(6);
  while (true) pause();
}

struct Trial {
  double ran = 0;   // seconds from the recording's start to the kill
  double kept = 0;  // seconds of audio in the repaired file
};

std::optional<Trial> trial(const fs::path& root, int index, std::chrono::milliseconds run_for) {
  const fs::path tmp = root / fmt::format("tmp{}", index);
  fs::create_directories(tmp);
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  std::fflush(stdout);  // the child's log lines flush stdout: it must not print ours again
  pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    setenv("TMPDIR", tmp.c_str(), 1);
    record(root / fmt::format("data{}", index), fds[1]);
  }
  close(fds[1]);
  long long start_ns = 0;
  const bool started = read(fds[0], &start_ns, sizeof(start_ns)) == sizeof(start_ns);
  close(fds[0]);
  if (started) std::this_thread::sleep_for(run_for);
  const auto killed = std::chrono::steady_clock::now();
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  if (!started) return std::nullopt;

  for (const auto& entry : fs::directory_iterator(tmp)) {
    if (entry.path().filename().string().rfind("session_", 0) != 0) continue;
    auto checked = vokt::media::check_and_repair_session_wav(entry.path());
    if (!checked) return std::nullopt;
    Trial t;
    t.ran = std::chrono::duration<double>(killed.time_since_epoch() - std::chrono::nanoseconds(start_ns)).count();
    t.kept = checked.value().duration_sec();
    return t;
  }
  return std::nullopt;
}

}  // namespace

int main() {
  if (std::getenv("PULSE_SERVER") == nullptr) {
    std::fprintf(stderr, "PULSE_SERVER is not set: run under tests/harness/with-test-env.sh\n");
    return 1;
  }
  const int rounds = std::getenv("VOKT_BENCH_ROUNDS") ? std::max(1, std::atoi(std::getenv("VOKT_BENCH_ROUNDS"))) : 6;
  char templ[] = "/tmp/vokt-bench-crash-XXXXXX";
  const fs::path root = mkdtemp(templ);
  const auto tone = root / "tone.wav";
  std::system(fmt::format("sox -n -r 48000 -c 2 -b 16 '{}' synth {} sine 440 vol 0.3", tone.string(), rounds * 12 + 10)
                  .c_str());
  pid_t meeting = vokt::bench::spawn({"paplay", "-d", "meeting", tone.string()});
  pid_t mic = vokt::bench::spawn({"paplay", "-d", "micfeed", tone.string()});

  std::vector<double> losses;
  for (int k = 0; k < rounds; ++k) {
    // Kill moments spread over the buffers' cycles.
    const auto run_for = std::chrono::milliseconds(3000 + 137 * k);
    auto t = trial(root, k, run_for);
    if (!t) {
      std::printf("  kill %d: no session WAV to measure\n", k + 1);
      continue;
    }
    losses.push_back(t->ran - t->kept);
    std::printf("  kill %d after %.3f s of recording: %.3f s in the file, %.3f s lost\n", k + 1, t->ran, t->kept,
                t->ran - t->kept);
  }
  kill(meeting, SIGTERM);
  kill(mic, SIGTERM);
  waitpid(meeting, nullptr, 0);
  waitpid(mic, nullptr, 0);
  std::error_code ec;
  fs::remove_all(root, ec);
  if (losses.empty()) return 1;
  std::sort(losses.begin(), losses.end());
  std::printf(
      "audio lost at a SIGKILL while recording, %zu kills: median %.3f s, worst %.3f s (goal: at most 0.300 s)\n",
      losses.size(), losses[losses.size() / 2], losses.back());
  return 0;
}
