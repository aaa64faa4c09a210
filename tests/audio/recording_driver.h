#pragma once
// For the engine's own tests: the smallest monitor loop that records. It starts the session
// recorder, opens the microphone while recording or previewing (retrying every 2 s, reporting a
// failure once), binds the meeting channel to the default output device (retrying every 5 s),
// and sends "audio-amplitude" at most every 50 ms. The program runs the full monitor loop.

#include <cstdint>
#include <memory>

#include "audio/engine_state.h"
#include "lib/core/app_handle.h"

namespace vokt::audio {

void run_recording_driver(AppHandle& app, std::uint64_t generation, std::shared_ptr<AudioEngineState> state);

}  // namespace vokt::audio
