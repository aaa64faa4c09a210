#pragma once
// Bodies of the audio engine's commands, with their arguments already taken and converted by
// the command table. The state is the application's one AudioEngineState
// (app.states().get<audio::AudioEngineState>()).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "audio/engine_state.h"
#include "database/page_records.h"
#include "lib/core/app_handle.h"
#include "lib/core/result.h"

namespace vokt::audio {

// init_audio_engine {device}: stores the requested input device; starts the monitor loop
// unless one runs.
Status init_audio_engine(AudioEngineState& state, const std::optional<std::string>& device, AppHandle& app);
// stop_audio_listener
void stop_audio_listener(AudioEngineState& state);
// Called by the body of start_recording after it raised TRANSCRIPTION_GENERATION and stopped
// the recognisers: settles the previous session, then starts the new one. Answers the new
// recording's key (decimal): its session WAV is "session_{key}.wav", and the events of its
// saved row carry it as "session_key".
Result<std::string> start_recording_session(AudioEngineState& state, AppHandle& app);
// stop_recording
Status stop_recording(AudioEngineState& state);
// start_mic_preview (true), stop_mic_preview (false)
void set_mic_preview(AudioEngineState& state, bool on);
// set_cloud_mode {cloudStreaming, mergeChannels}
void set_cloud_mode(AudioEngineState& state, bool streaming, bool merge);
// update_audio_settings {threshold, silenceMs}
void update_audio_settings(AudioEngineState& state, float threshold, std::uint64_t silence_ms);
// set_live_diarize_mode {enabled}
void set_live_diarize_mode(AudioEngineState& state, bool enabled);
// session_busy; also used by the recovery
bool session_busy(AudioEngineState& state);
// get_audio_devices: the back end's input devices; never fails (an empty list instead)
std::vector<AudioDevice> get_audio_devices(AudioEngineState& state);

// The part of cancel_transcription that settles the session, after the transcription
// generation was raised and the recognisers were stopped.
void settle_session_on_cancel(AudioEngineState& state, AppHandle& app);

}  // namespace vokt::audio
