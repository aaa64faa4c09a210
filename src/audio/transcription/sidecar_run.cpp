/*
 * Carries one speech segment through a recogniser process, from start to reported outcome. The
 * calling thread streams standard output while a second thread drains standard error and a third
 * enforces the time limit; the child is shared with that guard under a mutex. Afterwards the run
 * unregisters the id, waits for the child, ends the guard, and only then judges the result. The
 * generation is compared at registration, for each line of speech and once more before the result
 * is stored.
 */
#include "audio/transcription/sidecar_run.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "audio/transcription/transcription_settings.h"
#include "lib/core/thread_name.h"
#include "lib/logging/log_line.h"

namespace vokt::transcription {

using Clock = std::chrono::steady_clock;

std::chrono::nanoseconds sidecar_timeout(double duration_sec) {
  double seconds = (std::isnan(duration_sec) || duration_sec < 0.0) ? 0.0 : duration_sec;
  // Capped before the conversion, so even an infinite duration fits into 64-bit nanoseconds. With
  // the minimum below, 3 s of audio gives 60 s, 30 s gives 300 s and 400 s gives 3600 s.
  seconds = std::min(seconds * 10.0, 3600.0);
  auto limit = std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(seconds * 1e9)));
  return std::max<std::chrono::nanoseconds>(limit, std::chrono::seconds(60));
}

std::string transcription_chunk_json(const std::string& text, const std::string& source, double start, double end,
                                     std::uint64_t generation) {
  nlohmann::ordered_json payload;
  payload["text"] = text;
  payload["source"] = source;
  payload["start"] = start;
  payload["end"] = end;
  payload["generation"] = generation;
  // With the replace handler invalid UTF-8 becomes U+FFFD; the default handler would throw.
  return payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

// Events are best effort: a failing emit must not break off the run and leave its child and
// threads behind.
void emit_ignoring_errors(AppHandle& app, std::string_view event, std::string payload) {
  try {
    app.emit(event, std::move(payload));
  } catch (...) {
  }
}

std::string json_string(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

StreamResult stream_sidecar_output(LineReader& reader, std::uint64_t generation, AppHandle& app,
                                   const std::string& label, double start_sec, double duration_sec) {
  StreamResult result;
  int errors_in_a_row = 0;
  for (;;) {
    LineReader::Next next = reader.next();
    if (next.kind == LineReader::Kind::End) break;
    if (next.kind == LineReader::Kind::Error) {
      log_errf("ERROR: Stdout read error: {}", next.error);
      // Bounds the loop when the descriptor keeps failing. Any readable line resets the count,
      // even one without speech, so scattered bad lines do not end the stream.
      if (++errors_in_a_row >= 3) break;
      continue;
    }
    errors_in_a_row = 0;
    std::optional<std::string> speech = speech_text_of_line(next.line);
    if (!speech) continue;
    // Checked before the line is accepted, so speech read after a cancel is neither collected nor
    // sent.
    if (TRANSCRIPTION_GENERATION.load() != generation) {
      result.stopped = true;
      break;
    }
    log_linef("DEBUG: Streaming text: {} tecken", count_scalar_values(*speech));
    if (!result.text.empty()) result.text.push_back(' ');
    result.text += *speech;
    emit_ignoring_errors(app, "transcription-chunk",
                         transcription_chunk_json(*speech, label, start_sec, start_sec + duration_sec, generation));
  }
  return result;
}

bool kill_switch_guard(GuardChannel& channel, std::chrono::nanoseconds limit, SharedChild& process) {
  const auto deadline = Clock::now() + limit;
  if (channel.wait_closed_until(deadline)) return false;
  std::lock_guard lock(process.mutex);
  // The process may have ended by itself just as the limit passed; that is not a timeout. If the
  // question itself fails, the guard goes on to kill.
  auto ended = process.child.has_exited();
  if (ended.ok() && ended.value()) return false;
  if (Status killed = process.child.terminate(); !killed.ok()) {
    log_errf("[KillSwitch] Vakten kunde inte döda whisper-cli PID={}: {}", process.child.pid(), killed.error());
  }
  return true;
}

Result<int> wait_sidecar_until(SharedChild& process, Clock::time_point deadline) {
  for (;;) {
    {
      // Locked for a single poll and free during the sleep, so the guard can get at the child in
      // between.
      std::lock_guard lock(process.mutex);
      auto status = process.child.try_wait();
      if (!status.ok()) return Error{status.error()};
      if (status.value()) return *status.value();
    }
    // Comes after the status check, so a process that has already ended yields its exit code even
    // when the deadline is past.
    if (Clock::now() >= deadline) return Error{"processen avslutades inte efter tidsgränsen"};
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string read_pipe_to_end(UniqueFd pipe) {
  std::string bytes;
  char buffer[8192];
  for (;;) {
    ssize_t got = ::read(pipe.get(), buffer, sizeof buffer);
    if (got > 0) {
      bytes.append(buffer, static_cast<std::size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  return bytes;
}

namespace {

// The standard-error reader: waited for after a successful wait, detached otherwise.
class PipeReader {
 public:
  explicit PipeReader(UniqueFd pipe) : state_(std::make_shared<State>()) {
    // The thread holds its own share of the state, which therefore outlives this object when the
    // thread is detached.
    auto state = state_;
    thread_ = std::thread([state, fd = pipe.release()]() mutable {
      name_this_thread("vokt-recog-err");
      std::string bytes;
      try {
        bytes = read_pipe_to_end(UniqueFd(fd));
      } catch (...) {
        // An exception leaving the thread function would end the whole program, so a failed read
        // counts as no output.
        bytes.clear();
      }
      state->bytes = std::move(bytes);
    });
  }
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;
  ~PipeReader() {
    if (thread_.joinable()) thread_.detach();
  }

  std::string join() {
    if (thread_.joinable()) thread_.join();
    return std::move(state_->bytes);
  }

 private:
  struct State {
    std::string bytes;
  };
  std::shared_ptr<State> state_;
  std::thread thread_;
};

std::string join_pipe_reader(std::optional<PipeReader>& reader, bool wait_succeeded) {
  // After a failed wait the process may still hold its standard error open, and joining could then
  // block without end.
  if (wait_succeeded && reader) return reader->join();
  reader.reset();  // detaches
  return {};
}

}  // namespace

// Returning without setting an outcome, as the cancelled paths do, leaves the pending segment as
// it was handed in; a fresh one then completes as Failed with "unknown".
static void run_sidecar_body(SidecarRunInputs& inputs) {
  const TranscriptionSettings settings = transcription_settings();
  AppHandle& app = *inputs.app;
  const auto started = Clock::now();

  auto spawned = ChildProcess::spawn(inputs.command);
  if (!spawned.ok()) {
    std::string message = fmt::format("Kunde inte starta processen. Fel: {}", spawned.error());
    log_errf("ERROR: {}", message);
    emit_ignoring_errors(app, "transcription-error", json_string(message));
    inputs.pending.set_failed("spawn_failed");
    return;
  }
  ChildProcess child = std::move(spawned.value());
  const auto pid = static_cast<std::uint32_t>(child.pid());
  if (settings.after_spawn) settings.after_spawn();

  // False means a cancel came in between, and its kill may have missed this id, so the process is
  // killed and reaped here.
  if (!register_sidecar_pid(*inputs.processes, pid, inputs.generation)) {
    log_linef("[gen] Avbruten under start, dödar whisper-cli PID={}", pid);
    (void)child.terminate();
    (void)child.wait();
    child.close_pipes();
    return;
  }

  std::optional<PipeReader> stderr_reader;
  UniqueFd stdout_pipe = child.take_stdout();
  UniqueFd stderr_pipe = child.take_stderr();
  // Drained on its own thread from the start: a child blocked on a full error pipe would stop
  // writing standard output, and the loop below would wait for it.
  if (stderr_pipe.valid()) stderr_reader.emplace(std::move(stderr_pipe));

  const std::chrono::nanoseconds limit = settings.time_limit.value_or(sidecar_timeout(inputs.duration_sec));

  SharedChild process(std::move(child));
  GuardChannel channel;
  bool guard_killed = false;
  std::thread guard;
  try {
    // The guard refers to locals of this function, so it has to be joined before they go out of
    // scope.
    guard = std::thread([&] {
      name_this_thread("vokt-recog-time");
      try {
        guard_killed = kill_switch_guard(channel, limit, process);
      } catch (...) {
        guard_killed = false;
      }
    });
  } catch (...) {
    // Without its guard the run cannot go on; the process must not outlive it unnoticed.
    {
      std::lock_guard lock(process.mutex);
      (void)process.child.terminate();
    }
    remove_sidecar_pid(*inputs.processes, pid);
    throw;
  }

  StreamResult streamed;
  {
    LineReader reader(stdout_pipe.get(), 8192);
    streamed =
        stream_sidecar_output(reader, inputs.generation, app, inputs.label, inputs.start_sec, inputs.duration_sec);
    // Closed before the wait: if streaming stopped early, the child's further writes fail instead
    // of blocking on a full pipe.
    stdout_pipe.reset();
  }
  if (streamed.stopped) {
    std::lock_guard lock(process.mutex);
    (void)process.child.terminate();
  }

  // Must come before the wait. Once the child is reaped, the system may give its id to another
  // process, which a cancel would then kill.
  remove_sidecar_pid(*inputs.processes, pid);

  // The grace on top of the limit leaves time to collect a child that the guard has just killed.
  const auto deadline = started + limit + settings.wait_grace;
  Result<int> waited = wait_sidecar_until(process, deadline);

  // Wakes a guard still waiting for its limit. The join then makes guard_killed readable without a
  // lock.
  channel.close();
  guard.join();
  const bool killed = guard_killed;

  std::string stderr_bytes = join_pipe_reader(stderr_reader, waited.ok());

  const auto elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
  std::string how = waited.ok() ? fmt::format("exit {}", waited.value()) : fmt::format("wait-fel: {}", waited.error());
  std::string suffix = killed ? fmt::format(", dödad efter tidsgränsen {} s",
                                            std::chrono::duration_cast<std::chrono::seconds>(limit).count())
                              : std::string();
  log_linef("[KillSwitch] whisper-cli PID={} klar efter {} ms ({}){}", pid, elapsed_ms, how, suffix);

  if (!waited.ok()) {
    log_errf("ERROR: whisper-cli wait failed: {}", waited.error());
    inputs.pending.set_failed("wait_failed");
    return;
  }
  const int exit_code = waited.value();

  // A cancel may also arrive after the last line was read; the collected text is then not added to
  // the session, though its chunks were already sent.
  if (TRANSCRIPTION_GENERATION.load() != inputs.generation) {
    log_line("[gen] Slänger transkriberingsresultat (generation ändrad / avbruten)");
    return;
  }

  // Tested before the exit code, so that a process killed for time is reported as skipped and not
  // as crashed.
  if (killed) {
    emit_ignoring_errors(app, "transcription-segment-skipped", "null");
  } else if (exit_code != 0) {
    std::string message = fmt::format("Sidecar (whisper-cli) kraschade: {}", utf8_lossy(stderr_bytes));
    log_linef("ERROR: {}", message);
    emit_ignoring_errors(app, "transcription-error", json_string(message));
  }

  std::string text(trim_unicode_whitespace(streamed.text));
  // Text wins over how the process ended: a run killed after two lines of speech still stores them
  // and counts as Text.
  if (!text.empty()) {
    inputs.pending.append_live_segment(
        LiveSegment{inputs.start_sec, inputs.start_sec + inputs.duration_sec, std::move(text), inputs.label});
    inputs.pending.set_text();
  } else if (killed) {
    inputs.pending.set_failed("timeout");
  } else if (exit_code == 0) {
    inputs.pending.set_empty();
  } else {
    inputs.pending.set_failed("exit_nonzero", exit_code);
  }
}

void run_transcription_sidecar(SidecarRunInputs inputs) {
  // However the run ends: the permit goes back first, then the segment completes.
  struct Finish {
    SidecarRunInputs& inputs;
    ~Finish() {
      inputs.permit.release();
      inputs.pending.complete();
    }
  } finish{inputs};
  // Also when this throws, finish runs during unwinding, while inputs, being a parameter, still
  // exists.
  run_sidecar_body(inputs);
}

}  // namespace vokt::transcription
