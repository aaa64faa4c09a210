#pragma once
// The session recorder: one thread per engine generation. Writes the stereo session WAV of each
// recording (microphone left, meeting audio right, each at the frame its capture time maps to),
// cuts merged cloud chunks, and at the stop finishes the file, warns about silent or damaged
// recordings, waits briefly for the processors' last speech and hands the file to the
// finalization.

#include <cstdint>
#include <memory>

#include "audio/channel.h"
#include "audio/channel_processor.h"
#include "audio/engine_state.h"
#include "lib/core/app_handle.h"

namespace vokt::audio {

inline constexpr std::size_t kSilencePadFrames = 8000;

struct RecorderInputs {
  Receiver<TaggedSamples> receiver;
  AppHandle* app = nullptr;
  std::uint64_t engine_generation = 0;  // the generation it runs under
  std::shared_ptr<const EngineGeneration> current_generation;
  SharedCell<bool> is_recording;
  SharedSession session;
  SharedSettling settling;  // of `session`
  SharedCell<AudioSettings> settings;
  std::shared_ptr<Clock> clock;
  // Keeps the engine's bell waking the receiver, so that a start or a new generation ends the
  // recorder's idle wait; taken where the inputs are made, before the thread runs, so that no
  // ring is missed. Without one the recorder looks every 100 ms.
  std::shared_ptr<const EngineBell::Waker> bell_token;
};

// The thread's body; returns when the engine generation has moved on.
void session_recorder_thread_main(RecorderInputs inputs);

// The inputs for one engine generation, wired to the engine state's cells.
RecorderInputs recorder_inputs(AppHandle& app, std::uint64_t generation, const AudioEngineState& state,
                               Receiver<TaggedSamples> receiver, std::shared_ptr<Clock> clock);

// Starts it on a new detached engine thread.
void spawn_session_recorder(RecorderInputs inputs);

// JSON text of one string.
std::string json_string(const std::string& text);

}  // namespace vokt::audio
