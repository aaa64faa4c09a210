/*
 * Connects the audio engine's transcription jobs to the sidecar runner. A job's fields are moved
 * into the runner's inputs, and its pending transcription and session are wrapped in a sink
 * through which live text and the final outcome travel back. The same code registers the shared
 * process set and binds cancelling to the engine's session settling.
 */
#include "audio/transcription/local_sidecar_transcriber.h"

#include <utility>

#include "audio/audio_commands.h"
#include "audio/transcription/kill_switch.h"
#include "audio/transcription/transcription_job.h"

namespace vokt::transcription {
namespace {

class SessionSegmentSink : public SegmentSink {
 public:
  SessionSegmentSink(audio::PendingTranscription pending, audio::SharedSession session)
      : pending_(std::move(pending)), session_(std::move(session)) {}

  void append_live_segment(LiveSegment segment) override {
    // The generation goes along with the text, so the session side can tell which generation it
    // belongs to.
    audio::append_live_segment(
        session_,
        audio::LiveSegment{segment.start_time, segment.end_time, std::move(segment.text), std::move(segment.speaker)},
        pending_.generation());
  }

  void segment_finished(const SegmentResult& result) override {
    // The cast goes by number, so both enums must number their outcomes alike: Text 0, Empty 1,
    // Failed 2.
    pending_.set_outcome(static_cast<audio::TranscriptionOutcome>(static_cast<int>(result.outcome)));
    pending_.set_error_code(result.error_code);
    pending_.set_exit_code(result.exit_code);
    pending_.complete();
  }

 private:
  audio::PendingTranscription pending_;
  audio::SharedSession session_;
};

}  // namespace

void LocalSidecarTranscriber::start(audio::TranscriptionJob job) {
  TranscriptionJobInputs inputs;
  inputs.app = job.app ? job.app : &job.pending.app();
  inputs.wav_path = std::move(job.wav_path);
  inputs.label = std::move(job.label);
  inputs.generation = job.generation;
  inputs.duration_sec = job.duration_sec;
  inputs.start_sec = job.start_sec;
  // Fetched before job.pending is moved into the sink on the next line; afterwards the fallback
  // would read a moved-from object.
  auto session = job.session ? job.session : job.pending.session();
  inputs.pending = PendingSegment(std::make_unique<SessionSegmentSink>(std::move(job.pending), std::move(session)));
  run_transcription_job(std::move(inputs));
}

std::shared_ptr<audio::LocalTranscriber> register_local_transcription(AppHandle& app) {
  app.states().manage(std::make_shared<TranscriptionProcess>());
  return std::make_shared<LocalSidecarTranscriber>();
}

}  // namespace vokt::transcription

namespace vokt {

std::uint64_t cancel_transcription(AppHandle& app, TranscriptionProcess& processes, audio::AudioEngineState& engine) {
  // Capturing by reference is enough, because the callee runs the function before it returns.
  return cancel_transcription(processes, [&] { audio::settle_session_on_cancel(engine, app); });
}

}  // namespace vokt
