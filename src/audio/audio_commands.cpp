/*
 * Turns the page's audio commands into changes of the shared engine state, whose cells the capture
 * processors are given too. Starting and stopping the engine both raise the engine generation, and
 * a monitor loop is handed the number it was started under. A new recording waits for the previous
 * file, settles that session and then resets it, the last two under the settling lock that a
 * cancel also takes.
 */
#include "audio/audio_commands.h"

#include <thread>

#include <fmt/format.h>

#include "audio/capture.h"
#include "audio/session_finalize.h"
#include "lib/core/debug_text.h"
#include "lib/logging/log_line.h"
#include "platform/audio/audio_backend.h"

namespace vokt::audio {
namespace {

// How long a start waits for the previous recording's recorder to hand its file over.
constexpr auto kHandOverWait = std::chrono::seconds(5);

}  // namespace

Status init_audio_engine(AudioEngineState& state, const std::optional<std::string>& device, AppHandle& app) {
  log_linef("DEBUG: Entered init_audio_engine with device: {}", debug_optional(device));
  // Stored before the running check, so that a loop already running has the new device in place
  // when the bell rings.
  state.input_device->set(device);
  // Held until return: two calls at once cannot both find the engine stopped and start two loops.
  auto running = state.engine_running->lock();
  if (*running) {
    log_linef("DEBUG: Audio engine already running — mic rebind via main loop poll");
    state.bell->ring();
    return ok_status();
  }
  *running = true;
  // fetch_add answers the old value: from 4 the cell becomes 5, and the loop is given 5.
  const std::uint64_t generation = state.engine_generation->fetch_add(1) + 1;
  // The thread's share keeps the state alive while the loop runs; the state must itself be owned
  // by a shared_ptr. `app` goes along as a plain pointer and has to outlive the thread.
  auto self = state.shared_from_this();
  auto loop = state.monitor_loop;
  AppHandle* handle = &app;
  spawn_engine_thread("audio monitor loop", "vokt-monitor", [handle, generation, self, loop] {
    if (loop) loop(*handle, generation, self);
  });
  return ok_status();
}

void stop_audio_listener(AudioEngineState& state) {
  auto running = state.engine_running->lock();
  *running = false;
  // A stop takes a number as well. With a loop started as 5, the stop makes 6 and the next start
  // 7, so the old loop can tell that it is outdated even when the running flag is true again.
  const std::uint64_t generation = state.engine_generation->fetch_add(1) + 1;
  log_linef("DEBUG: Stop signal sent (motorgeneration nu {})", generation);
  state.bell->ring();
}

Result<std::string> start_recording_session(AudioEngineState& state, AppHandle& app) {
  // One deadline serves both waits: time spent in the first loop is taken from the second. When it
  // passes, the start goes ahead anyway.
  auto deadline = std::chrono::steady_clock::now() + kHandOverWait;
  // A start stopped at once may not have been taken up by the recorder yet: it is, before this
  // one resets the session, so that it too is written, handed over and told.
  while (!state.is_recording->get() && state.engine_running->get() && state.session->lock()->start_untaken() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // A recorder still finishing the previous recording hands it over whole (its own file and
  // segments) before this one starts; the recording flag stays off meanwhile, so it cannot
  // carry on into the same file.
  bool waiting = false;
  if (!state.is_recording->get()) {
    auto s = state.session->lock();
    // Tested and marked under one session lock, so the answer cannot change between the two.
    waiting = s->wav_writing();
    if (waiting) {
      s->begin_start_wait();
    } else {
      s->end_start_wait();
    }
  }
  while (waiting && std::chrono::steady_clock::now() < deadline) {
    if (state.is_recording->get()) break;
    // The temporary lock ends with this condition, before the sleep, which leaves the recorder
    // free to take the session and finish.
    if (!state.session->lock()->wav_writing()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Reached after a hand-over, a timeout or a recording started elsewhere, so the mark does not
  // outlast the wait.
  if (waiting) state.session->lock()->end_start_wait();

  // Held to the end, so a cancel cannot come between settling the old session and starting the new
  // one. The locks are taken in the order settling, recording flag, session.
  std::lock_guard session_guard(state.settling->lock);
  finalize_session(app, *state.settling, true, "recording-settled");
  // The flag's lock is kept until the session has been reset; whoever takes it next finds the flag
  // up and the new session ready together.
  auto recording = state.is_recording->lock();
  *recording = true;
  log_linef("DEBUG: Recording START signal sent");
  auto s = state.session->lock();
  // The key counts microseconds and start() also gets it in milliseconds: 1700000000123456 gives
  // 1700000000123.
  const std::uint64_t key = s->fresh_stamp(state.clock->unix_us());
  s->start(key / 1000, state.clock->now(), TRANSCRIPTION_GENERATION.load(), key);
  return std::to_string(key);
}

Status stop_recording(AudioEngineState& state) {
  // Just the flag falls here. The session keeps its file for the recorder to finish, which is why
  // the next start may have to wait.
  auto recording = state.is_recording->lock();
  *recording = false;
  log_linef("DEBUG: Recording STOP signal sent");
  return ok_status();
}

void set_mic_preview(AudioEngineState& state, bool on) {
  state.mic_preview->set(on);
  log_linef("DEBUG: Mic preview set: {}", on);
}

void set_cloud_mode(AudioEngineState& state, bool streaming, bool merge) {
  // Both fields change under one lock, so a reader taking it cannot see the new streaming value
  // with the old merge value.
  auto settings = state.settings->lock();
  settings->cloud_streaming = streaming;
  settings->merge_channels = merge;
  log_linef("DEBUG: Cloud mode set: streaming={}, merge={}", streaming, merge);
}

void update_audio_settings(AudioEngineState& state, float threshold, std::uint64_t silence_ms) {
  auto settings = state.settings->lock();
  settings->vad_threshold = threshold;
  settings->silence_duration_ms = silence_ms;
  log_linef("DEBUG: Updated Audio Settings: {}", debug_text(*settings));
}

void set_live_diarize_mode(AudioEngineState& state, bool enabled) {
  auto settings = state.settings->lock();
  settings->live_diarize = enabled;
  log_linef("DEBUG: Live-diarize mode set: {}", enabled);
}

// Stays true after a stop for as long as the file is being written or its path is still set in the
// session.
bool session_busy(AudioEngineState& state) {
  if (state.is_recording->get()) return true;
  auto s = state.session->lock();
  return s->wav_writing() || s->wav_path().has_value();
}

std::vector<AudioDevice> get_audio_devices(AudioEngineState& state) {
  if (!state.backend) return {};
  return list_input_devices(*state.backend);
}

void settle_session_on_cancel(AudioEngineState& state, AppHandle& app) {
  // Spans both steps below, while the session's own lock is let go after cancel() and is not held
  // during finalize_session.
  std::lock_guard session_guard(state.settling->lock);
  state.session->lock()->cancel(TRANSCRIPTION_GENERATION.load());
  finalize_session(app, *state.settling, false, "recording-settled");
}

}  // namespace vokt::audio
