#pragma once
// The kill switch: the set of running recogniser processes, the transcription generation
// that makes older transcription work stale, and the cancel that raises it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_set>
#include <utility>

#include "audio/local_transcriber.h"

namespace vokt::audio {
struct AudioEngineState;
}

namespace vokt {

// The one process-wide transcription generation (declared beside the job interface).
using audio::TRANSCRIPTION_GENERATION;

inline std::uint64_t current_transcription_generation() { return TRANSCRIPTION_GENERATION.load(); }
// Raises the generation by one and answers the new value.
inline std::uint64_t raise_transcription_generation() { return TRANSCRIPTION_GENERATION.fetch_add(1) + 1; }

// Shared state: the ids of the recogniser processes running now. The shell registers one
// instance at start (`app.states().manage(std::make_shared<TranscriptionProcess>())`).
struct TranscriptionProcess {
  std::mutex mutex;
  std::unordered_set<std::uint32_t> pids;

  bool contains(std::uint32_t pid) {
    std::lock_guard lock(mutex);
    return pids.count(pid) != 0;
  }
  std::size_t size() {
    std::lock_guard lock(mutex);
    return pids.size();
  }
};

// SIGKILL to one registered recogniser; answers whether it was killed. Logs.
bool kill_sidecar_pid(std::uint32_t pid);

// Empties the set and kills every process that was in it, holding the set's mutex meanwhile.
// Answers (ids taken, ids killed).
std::pair<std::size_t, std::size_t> kill_all_sidecars(TranscriptionProcess& processes);

// Adds the id; takes it out again and answers false when the generation has moved on.
bool register_sidecar_pid(TranscriptionProcess& processes, std::uint32_t pid, std::uint64_t job_generation);

// Takes the id out of the set (the run does this once it has read the output to its end).
void remove_sidecar_pid(TranscriptionProcess& processes, std::uint32_t pid);

// The body of the command `cancel_transcription`: raises the generation, kills every
// recogniser, then calls `settle_session` (the recording session's settle on cancel).
// Answers the new generation; never fails.
std::uint64_t cancel_transcription(TranscriptionProcess& processes, const std::function<void()>& settle_session);

// The same with the audio engine's settle on cancel (`audio::settle_session_on_cancel`).
// Part of the library only when the audio engine is built.
std::uint64_t cancel_transcription(AppHandle& app, TranscriptionProcess& processes, audio::AudioEngineState& engine);

}  // namespace vokt
