#pragma once
// The local transcription queue as the audio engine sees it: one recogniser job per
// dispatched speech segment.

#include <memory>

#include "audio/local_transcriber.h"
#include "lib/core/app_handle.h"

namespace vokt::transcription {

class LocalSidecarTranscriber : public audio::LocalTranscriber {
 public:
  // Returns at once; the job runs on a thread of its own, deletes the WAV and ends the
  // job's PendingTranscription exactly once.
  void start(audio::TranscriptionJob job) override;
};

// Registers the kill switch's TranscriptionProcess in the application's shared states (a second
// call changes nothing) and answers the queue, for the engine's AudioServices.
std::shared_ptr<audio::LocalTranscriber> register_local_transcription(AppHandle& app);

}  // namespace vokt::transcription
