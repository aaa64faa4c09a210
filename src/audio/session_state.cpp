#include "audio/session_state.h"

#include <cstdlib>
#include <utility>

#include "lib/logging/log_line.h"

namespace vokt::audio {
namespace {

bool allowed(SessionPhase from, SessionPhase to) {
  using P = SessionPhase;
  switch (to) {
    case P::Idle: return from == P::Idle || from == P::Recording || from == P::Settled;
    case P::Recording: return from == P::Idle || from == P::Settled;
    case P::HandedOver: return from == P::Recording;
    case P::Processing: return from == P::HandedOver;
    case P::Settled: return from == P::HandedOver || from == P::Processing;
  }
  return false;
}

}  // namespace

const char* phase_name(SessionPhase phase) {
  switch (phase) {
    case SessionPhase::Idle: return "idle";
    case SessionPhase::Recording: return "recording";
    case SessionPhase::HandedOver: return "handed over";
    case SessionPhase::Processing: return "processing";
    case SessionPhase::Settled: return "settled";
  }
  return "?";
}

void SessionState::enter(SessionPhase next) {
  if (!allowed(phase_, next)) {
    log_errf("ERROR: session phase {} cannot become {}", phase_name(phase_), phase_name(next));
    std::abort();
  }
  phase_ = next;
}

double SessionState::offset_secs(UnixMillis now_ms) const {
  if (!recording_start_ms) return 0.0;
  UnixMillis diff = now_ms > *recording_start_ms ? now_ms - *recording_start_ms : 0;
  return static_cast<double>(diff) / 1000.0;
}

void SessionState::start(UnixMillis start_ms, MonoTime start_mono, std::uint64_t generation) {
  if (phase_ != SessionPhase::Recording) enter(SessionPhase::Idle);
  live_segments.clear();
  wav_path_.reset();
  saved_recording_id_.reset();
  segments_written = 0;
  pending_transcriptions = 0;
  wav_duration.reset();
  outcome_ = SessionOutcome::Completed;
  diagnostics = SessionDiagnostics{};
  recording_start_ms = start_ms;
  recording_start_mono = start_mono;
  recording_serial += 1;
  recording_generation = generation;
}

void SessionState::open_file() { enter(SessionPhase::Recording); }

void SessionState::drop_file() { enter(SessionPhase::Idle); }

void SessionState::hand_over(std::string path, std::optional<double> duration, std::uint64_t generation) {
  enter(SessionPhase::HandedOver);
  session_generation_ = generation;
  wav_path_ = std::move(path);
  if (duration) wav_duration = duration;
}

void SessionState::saved_early(std::optional<std::int64_t> id, std::size_t written, std::string path) {
  saved_recording_id_ = id;
  segments_written = written;
  wav_path_ = std::move(path);
  if (id) enter(SessionPhase::Processing);
}

void SessionState::settle() {
  enter(SessionPhase::Settled);
  wav_path_.reset();
  settled_generation_ = session_generation_;
  saved_recording_id_.reset();
  segments_written = 0;
}

void SessionState::cancel(std::uint64_t generation) {
  if (pending_transcriptions > 0) {
    outcome_ = SessionOutcome::Interrupted;
  } else if (outcome_ == SessionOutcome::Completed) {
    outcome_ = SessionOutcome::Cancelled;
  }
  pending_transcriptions = 0;
  recording_generation = generation;
}

void SessionState::begin_start_wait() {
  if (phase_ != SessionPhase::Recording) {
    log_errf("ERROR: a start can only wait for a recording in progress, not in phase {}", phase_name(phase_));
    std::abort();
  }
  start_waiting_ = true;
}

}  // namespace vokt::audio
