#pragma once
// One recogniser run: start the process, register it with the kill switch, stream its
// output as transcript events, guard it with a time limit, wait for it, decide the outcome.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/transcription/child_process.h"
#include "audio/transcription/fifo_semaphore.h"
#include "audio/transcription/kill_switch.h"
#include "audio/transcription/output_lines.h"
#include "audio/transcription/pending_segment.h"
#include "lib/core/app_handle.h"
#include "lib/core/result.h"

namespace vokt::transcription {

// Ten times the audio length, at least 60 s and at most 3600 s; a negative or NaN duration
// counts as 0.
std::chrono::nanoseconds sidecar_timeout(double duration_sec);

// The JSON payload of "transcription-chunk".
std::string transcription_chunk_json(const std::string& text, const std::string& source, double start, double end,
                                     std::uint64_t generation);

struct StreamResult {
  std::string text;      // accepted lines joined with single blanks
  bool stopped = false;  // the generation changed
};

// Reads output lines until the end, three read errors in a row or a generation change,
// sending "transcription-chunk" for every line of speech.
StreamResult stream_sidecar_output(LineReader& reader, std::uint64_t generation, AppHandle& app,
                                   const std::string& label, double start_sec, double duration_sec);

// The process, shared by the run and its guard.
struct SharedChild {
  explicit SharedChild(ChildProcess process) : child(std::move(process)) {}
  std::mutex mutex;
  ChildProcess child;
};

// The run tells its guard that it is over by closing this.
class GuardChannel {
 public:
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }
  // True when closed before the deadline.
  bool wait_closed_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return changed_.wait_until(lock, deadline, [&] { return closed_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool closed_ = false;
};

// Answers whether it decided to kill the process at the time limit.
bool kill_switch_guard(GuardChannel& channel, std::chrono::nanoseconds limit, SharedChild& process);

// Polls every 20 ms until the process has ended or the deadline has passed.
Result<int> wait_sidecar_until(SharedChild& process, std::chrono::steady_clock::time_point deadline);

// Everything until the end of the pipe; a read error keeps what was read. Closes the pipe.
std::string read_pipe_to_end(UniqueFd pipe);

struct SidecarRunInputs {
  PendingSegment pending;
  // Declared after `pending`, so that it is given back first also when the run unwinds.
  FifoSemaphore::Permit permit;
  ProcessCommand command;
  AppHandle* app = nullptr;
  std::shared_ptr<TranscriptionProcess> processes;
  std::uint64_t generation = 0;
  std::string label;
  double duration_sec = 0.0;
  double start_sec = 0.0;
};

void run_transcription_sidecar(SidecarRunInputs inputs);

}  // namespace vokt::transcription
