/*
 * Stops running recogniser processes on demand and keeps cancelled work from going on. A run adds
 * its process id to a mutex-guarded set and takes it out before waiting for the child, while a
 * cancel raises the generation and then kills whatever is in the set. The generation covers the
 * gap between starting a process and registering it.
 */
#include "audio/transcription/kill_switch.h"

#include <signal.h>
#include <sys/types.h>

#include <cerrno>
#include <climits>
#include <vector>

#include "audio/transcription/child_process.h"
#include "lib/logging/log_line.h"

namespace vokt {

bool kill_sidecar_pid(std::uint32_t pid) {
  log_linef("[KillSwitch] Killing whisper-cli process PID={}", pid);
  int err = 0;
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) {
    // 0 and values that turn negative as a pid_t would reach a whole process group.
    err = EINVAL;
  } else if (transcription::child_has_ended_unreaped(static_cast<pid_t>(pid))) {
    // Our child already ended on its own; it is only waiting to be reaped.
    err = ESRCH;
  } else if (::kill(static_cast<pid_t>(pid), SIGKILL) != 0) {
    err = errno;
  }
  if (err == 0) return true;
  log_errf("[KillSwitch] Kunde inte döda PID={} (Some({}))", pid, err);
  return false;
}

std::pair<std::size_t, std::size_t> kill_all_sidecars(TranscriptionProcess& processes) {
  // Held through the kills: a run must pass remove_sidecar_pid before it waits for its child, so
  // it cannot reap the child and free the id while the id is being signalled here.
  std::lock_guard lock(processes.mutex);
  std::vector<std::uint32_t> taken(processes.pids.begin(), processes.pids.end());
  processes.pids.clear();
  std::size_t killed = 0;
  for (std::uint32_t pid : taken) {
    if (kill_sidecar_pid(pid)) ++killed;
  }
  return {taken.size(), killed};
}

bool register_sidecar_pid(TranscriptionProcess& processes, std::uint32_t pid, std::uint64_t job_generation) {
  {
    // Inserting before reading the generation closes the race with a cancel: either the cancel
    // finds the id in the set, or the load below sees the raised generation and the caller ends
    // the process.
    std::lock_guard lock(processes.mutex);
    processes.pids.insert(pid);
  }
  log_linef("[KillSwitch] Registered whisper-cli PID={}", pid);
  if (TRANSCRIPTION_GENERATION.load() == job_generation) return true;
  std::lock_guard lock(processes.mutex);
  processes.pids.erase(pid);
  return false;
}

void remove_sidecar_pid(TranscriptionProcess& processes, std::uint32_t pid) {
  std::lock_guard lock(processes.mutex);
  processes.pids.erase(pid);
}

std::uint64_t cancel_transcription(TranscriptionProcess& processes, const std::function<void()>& settle_session) {
  log_line("[KillSwitch] Avbryt begärt");
  // Raised before the kills, so that a run registering after the set was emptied is turned away.
  std::uint64_t generation = raise_transcription_generation();
  auto [taken, killed] = kill_all_sidecars(processes);
  log_linef("[KillSwitch] Generation nu {}, {} av {} whisper-cli dödade", generation, killed, taken);
  if (settle_session) settle_session();
  return generation;
}

}  // namespace vokt
