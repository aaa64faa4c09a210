#include <utility>

#include "audio/engine_state.h"
#include "audio/local_transcriber.h"
#include "audio/session_finalize.h"
#include "audio/session_segments.h"
#include "lib/logging/log_line.h"

namespace vokt::audio {

PendingTranscription::PendingTranscription(AppHandle& app, std::shared_ptr<SessionSettling> settling,
                                           std::uint64_t generation)
    : app_(&app), settling_(std::move(settling)), generation_(generation) {}

PendingTranscription::PendingTranscription(PendingTranscription&& other) noexcept
    : app_(other.app_),
      settling_(std::move(other.settling_)),
      generation_(other.generation_),
      outcome_(other.outcome_),
      error_code_(other.error_code_),
      exit_code_(other.exit_code_),
      done_(other.done_) {
  other.done_ = true;
}

PendingTranscription& PendingTranscription::operator=(PendingTranscription&& other) noexcept {
  if (this != &other) {
    complete();
    app_ = other.app_;
    settling_ = std::move(other.settling_);
    generation_ = other.generation_;
    outcome_ = other.outcome_;
    error_code_ = other.error_code_;
    exit_code_ = other.exit_code_;
    done_ = other.done_;
    other.done_ = true;
  }
  return *this;
}

PendingTranscription::~PendingTranscription() { complete(); }

SharedSession PendingTranscription::session() const { return settling_ ? settling_->session : nullptr; }

void PendingTranscription::complete() {
  if (done_) return;
  done_ = true;
  try {
    on_segment_transcribed(*this);
  } catch (...) {
    // A destructor must not throw; the failure has been logged where it happened.
  }
}

void append_live_segment(const SharedSession& session, LiveSegment segment, std::uint64_t generation) {
  Segment s;
  s.start_time = segment.start_time;
  s.end_time = segment.end_time;
  s.text = std::move(segment.text);
  s.speaker = std::move(segment.speaker);
  auto st = session->lock();
  if (st->recording_generation != generation) {
    log_line("[gen] Slänger transkriberingsresultat (generation ändrad / avbruten)");
    return;
  }
  // Kept beside the audio at once, in the order of the live list, until the recording is
  // saved; a late segment of a settled recording is not (its row is written already).
  if (st->phase() != SessionPhase::Settled) {
    if (auto file = session_segments_file(st->session_key)) {
      if (auto kept = append_session_segment(*file, s); !kept) {
        log_errf("AUDIO: kunde inte spara segmentet bredvid inspelningen: {}", kept.error());
      }
    }
  }
  st->live_segments.push_back(std::move(s));
}

}  // namespace vokt::audio
