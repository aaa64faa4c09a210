/*
 * Polls the shared engine state on the calling thread until the engine generation differs from the
 * one passed in. Each pass settles the microphone, then the loopback stream, then takes at most
 * one level message and may emit the amplitudes. Both streams are built from the same capture
 * targets, which hold the sending ends of the level channel read here and of the sample channel
 * read by the session recorder. A device that fails to open does not end the loop; it is tried
 * again later.
 */
#include "recording_driver.h"

#include <optional>

#include <fmt/format.h>

#include "audio/capture.h"
#include "audio/session_recorder.h"
#include "database/page_records.h"
#include "lib/logging/log_line.h"
#include "platform/audio/audio_backend.h"

namespace vokt::audio {

void run_recording_driver(AppHandle& app, std::uint64_t generation, std::shared_ptr<AudioEngineState> state) {
  auto clock = state->clock ? state->clock : system_clock();
  auto levels = make_channel<ChannelLevel>();
  auto sessions = make_channel<TaggedSamples>();

  spawn_session_recorder(recorder_inputs(app, generation, *state, std::move(sessions.receiver), clock));
  CaptureTargets targets = capture_targets(app, *state, clock, levels.sender, sessions.sender);

  std::optional<MicStream> mic;
  std::optional<LoopbackStream> loopback;
  // Plain time points with flags: optional<time_point> trips a false maybe-uninitialized warning.
  bool mic_attempted = false;
  MonoTime last_mic_attempt{};
  bool loopback_attempted = false;
  MonoTime last_loopback_attempt{};
  bool mic_failure_reported = false;
  float mic_level = 0.0f;
  float sys_level = 0.0f;
  MonoTime last_amplitude = clock->now();

  while (state->engine_generation->load() == generation) {
    const MonoTime now = clock->now();
    bool recording = state->is_recording->get();
    bool wanted = recording || state->mic_preview->get();
    if (!wanted) {
      // Clearing the flag lets the next recording or preview open the microphone at once instead
      // of waiting out the 2 s.
      mic_attempted = false;
      if (mic) {
        log_linef("DEBUG: Mic released (viloläge — ej inspelning/preview)");
        mic.reset();
        // Otherwise the last measured level would go on being emitted after the release.
        mic_level = 0.0f;
      }
      mic_failure_reported = false;
    } else if (!mic && state->backend && (!mic_attempted || now - last_mic_attempt >= std::chrono::seconds(2))) {
      mic_attempted = true;
      last_mic_attempt = now;
      auto opened = open_microphone_stream(*state->backend, targets, state->input_device->get());
      if (opened) {
        log_linef("DEBUG: Mic opened lazily on {}", opened.value().device_name);
        mic.emplace(std::move(opened).value());
        mic_attempted = false;
        mic_failure_reported = false;
      } else if (!mic_failure_reported) {
        // Read again because the flag may have changed while the device was being opened.
        if (state->is_recording->get()) {
          log_errf("AUDIO: mic otillgänglig — degraderar till MÖTET-only: {}", opened.error());
          app.emit("mic-unavailable", json_string(opened.error()));
        } else {
          app.emit("audio-error", json_string(fmt::format("Mikrofonfel: {}", opened.error())));
        }
        mic_failure_reported = true;
      }
    }

    // Independent of recording or preview: once built, this stream is kept until the loop ends.
    if (!loopback && state->backend &&
        (!loopback_attempted || now - last_loopback_attempt >= std::chrono::seconds(5))) {
      loopback_attempted = true;
      last_loopback_attempt = now;
      if (auto device = state->backend->default_output_device()) {
        loopback = build_loopback_stream(*state->backend, device, targets);
        if (loopback) app.emit("sys-device-changed", json_string(loopback->device_name));
      } else {
        log_errf("DEBUG: No output device found");
      }
    }

    ChannelLevel level;
    // This wait also paces the loop. After 20 ms without a message both levels keep their last
    // values.
    if (levels.receiver.recv_for(std::chrono::milliseconds(20), level) == RecvStatus::Message) {
      (level.channel == CaptureChannel::Mic ? mic_level : sys_level) = level.rms;
    }
    if (clock->now() - last_amplitude >= std::chrono::milliseconds(50)) {
      app.emit("audio-amplitude", to_json(AudioAmplitude{mic_level, sys_level}));
      last_amplitude = clock->now();
    }
  }

  {
    auto running = state->engine_running->lock();
    // A loop that ended because the generation moved on leaves the flag alone, as it may already
    // belong to a newer loop.
    if (state->engine_generation->load() == generation) *running = false;
  }
  log_linef("DEBUG: Audio listener loop exited (generation {})", generation);
  loopback.reset();
  mic.reset();
}

}  // namespace vokt::audio
