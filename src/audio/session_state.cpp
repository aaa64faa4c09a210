/*
 * Moves one session record through its phases. A step that finds the wrong phase aborts the
 * process; otherwise it changes the fields that belong together. Where the session rests with no
 * file open is worked out from two optionals, the file path and the saved row's id, so these are
 * set before the phase is computed from them. While a file is open, saving or settling the
 * previous one changes those optionals and leaves the phase at Recording.
 */
#include "audio/session_state.h"

#include <cstdlib>
#include <utility>

#include "lib/logging/log_line.h"

namespace vokt::audio {
namespace {

[[noreturn]] void refuse(const char* step, SessionPhase phase) {
  log_errf("ERROR: session step {} is not possible in phase {}", step, phase_name(phase));
  std::abort();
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

// The row id is asked first because saved_early leaves both optionals set: path and id give
// Processing, a path alone HandedOver, neither Idle. Settled never comes from here; settle sets it
// directly.
SessionPhase SessionState::file_phase() const {
  if (saved_recording_id_) return SessionPhase::Processing;
  return wav_path_ ? SessionPhase::HandedOver : SessionPhase::Idle;
}

double SessionState::offset_secs(UnixMillis now_ms) const {
  if (!recording_start_ms) return 0.0;
  // Both times are unsigned, so they are compared before subtracting: a start at 1000 and now at
  // 900 would wrap to a huge number. With now at 2500 the result is 1.5.
  UnixMillis diff = now_ms > *recording_start_ms ? now_ms - *recording_start_ms : 0;
  return static_cast<double>(diff) / 1000.0;
}

void SessionState::start(UnixMillis start_ms, MonoTime start_mono, std::uint64_t generation,
                         std::optional<std::uint64_t> key) {
  // The start settles the last file first.
  if (phase_ == SessionPhase::HandedOver || phase_ == SessionPhase::Processing) refuse("start", phase_);
  // Recording has to survive the reset: the recorder's later hand_over or drop_file aborts in any
  // other phase.
  if (phase_ != SessionPhase::Recording) phase_ = SessionPhase::Idle;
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
  session_key = key;
  key_used_ = false;
}

std::uint64_t SessionState::fresh_stamp(std::uint64_t now_us) {
  // With 500 given last, a clock at 500 or 480 yields 501 and one at 900 yields 900, so these
  // stamps rise even when the clock steps back.
  last_stamp_ = now_us > last_stamp_ ? now_us : last_stamp_ + 1;
  return last_stamp_;
}

std::uint64_t SessionState::next_file_stamp(std::uint64_t now_us) {
  // start alone clears key_used_, so a later file of the same recording gets a fresh stamp even
  // when the first was dropped.
  if (session_key && !key_used_) {
    key_used_ = true;
    return *session_key;
  }
  return fresh_stamp(now_us);
}

void SessionState::open_file() {
  if (phase_ == SessionPhase::Recording) refuse("open_file", phase_);
  phase_ = SessionPhase::Recording;
  writing_failed_ = false;
}

void SessionState::fail_writing() {
  if (phase_ != SessionPhase::Recording) refuse("fail_writing", phase_);
  writing_failed_ = true;
}

void SessionState::drop_file() {
  if (phase_ != SessionPhase::Recording) refuse("drop_file", phase_);
  writing_failed_ = false;
  // An earlier file may still be waiting to be settled, so the phase goes back to what that file
  // needs and not simply to Idle.
  phase_ = file_phase();
}

void SessionState::hand_over(std::string path, std::optional<double> duration, std::uint64_t generation) {
  if (phase_ != SessionPhase::Recording) refuse("hand_over", phase_);
  session_generation_ = generation;
  writing_failed_ = false;
  wav_path_ = std::move(path);
  if (duration) wav_duration = duration;
  // The path must be stored before this call, or file_phase would see no file and answer Idle.
  phase_ = file_phase();
}

void SessionState::saved_early(std::optional<std::int64_t> id, std::size_t written, std::string path) {
  const bool handed_over = phase_ == SessionPhase::HandedOver || phase_ == SessionPhase::Recording;
  if (!wav_path_ || saved_recording_id_ || !handed_over) refuse("saved_early", phase_);
  saved_recording_id_ = id;
  segments_written = written;
  wav_path_ = std::move(path);
  // An absent `id` leaves the phase at HandedOver. During Recording the phase belongs to the newer
  // open file and is not touched.
  if (phase_ != SessionPhase::Recording) phase_ = file_phase();
}

void SessionState::settle() {
  // The path is also the guard against settling twice: it is reset below, so a second call without
  // a new file aborts.
  if (!wav_path_) refuse("settle", phase_);
  if (phase_ != SessionPhase::Recording) phase_ = SessionPhase::Settled;
  wav_path_.reset();
  settled_generation_ = session_generation_;
  saved_recording_id_.reset();
  segments_written = 0;
}

void SessionState::cancel(std::uint64_t generation) {
  // The count decides the outcome and so is read before it is cleared. Two pending transcriptions
  // give Interrupted; a second cancel then finds 0 pending and an outcome other than Completed,
  // and Interrupted stays.
  if (pending_transcriptions > 0) {
    outcome_ = SessionOutcome::Interrupted;
  } else if (outcome_ == SessionOutcome::Completed) {
    outcome_ = SessionOutcome::Cancelled;
  }
  pending_transcriptions = 0;
  recording_generation = generation;
}

void SessionState::begin_start_wait() {
  if (phase_ != SessionPhase::Recording) refuse("begin_start_wait", phase_);
  start_waiting_ = true;
}

}  // namespace vokt::audio
