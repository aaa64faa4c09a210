/*
 * Builds the engine's shared state, gives short locked access to the session, and starts the
 * engine's threads. AudioEngineState::create moves the injected services in, falls back to the
 * system clock, and ties session, clock and database together through make_settling. The session
 * helpers lock the session cell themselves, so a caller must not already hold it.
 * spawn_engine_thread keeps EngineThreads::alive raised from before a thread starts until its body
 * is destroyed.
 */
#include "audio/engine_state.h"

#include <exception>
#include <thread>

#include <fmt/format.h>

#include "database/json_writer.h"
#include "lib/core/thread_name.h"
#include "lib/logging/log_line.h"

namespace vokt::audio {

std::shared_ptr<Clock> system_clock() {
  static auto clock = std::make_shared<SystemClock>();
  return clock;
}

std::string debug_text(const AudioSettings& s) {
  return fmt::format(
      "AudioSettings {{ vad_threshold: {}, silence_duration_ms: {}, cloud_streaming: {}, merge_channels: {}, "
      "live_diarize: {} }}",
      format_f32(s.vad_threshold), s.silence_duration_ms, s.cloud_streaming, s.merge_channels, s.live_diarize);
}

double session_offset_secs(const SharedSession& session, UnixMillis now_ms) {
  return session->lock()->offset_secs(now_ms);
}

void session_count_short_dropped(const SharedSession& session) { session->lock()->diagnostics.short_dropped += 1; }

void session_set_speech_pending(const SharedSession& session, std::uint64_t processor_id, bool pending, bool& mark) {
  if (pending == mark) return;
  {
    auto s = session->lock();
    if (pending) {
      s->speech_pending.insert(processor_id);
    } else {
      s->speech_pending.erase(processor_id);
    }
  }
  mark = pending;
}

void session_clear_speech_pending(const SharedSession& session, std::uint64_t processor_id) {
  session->lock()->speech_pending.erase(processor_id);
}

SharedSettling make_settling(SharedSession session, std::shared_ptr<Clock> clock,
                             std::shared_ptr<LockedDatabase> database) {
  auto settling = std::make_shared<SessionSettling>();
  settling->session = session ? std::move(session) : std::make_shared<SessionCell>();
  settling->clock = clock ? std::move(clock) : system_clock();
  settling->database = std::move(database);
  return settling;
}

std::shared_ptr<AudioEngineState> AudioEngineState::create(AudioServices services) {
  auto state = std::make_shared<AudioEngineState>();
  state->backend = std::move(services.backend);
  state->clock = services.clock ? std::move(services.clock) : system_clock();
  state->monitor_loop = std::move(services.monitor_loop);
  state->transcriber = std::move(services.transcriber);
  state->make_meter = std::move(services.make_meter);
  // Comes after the clock is set: given a null clock, make_settling would pick the system clock
  // and an injected one would be ignored. The session pointer is copied, so state and settling
  // share one cell.
  state->settling = make_settling(state->session, state->clock, std::move(services.database));
  return state;
}

EngineThreads& engine_threads() {
  // Allocated and never deleted, so no static destructor can take the mutex away from a detached
  // thread that is still counting itself out at exit.
  static EngineThreads& threads = *new EngineThreads;
  return threads;
}

void spawn_engine_thread(std::string what, std::string thread_name, std::function<void()> body) {
  EngineThreads& threads = engine_threads();
  {
    std::lock_guard lock(threads.mutex);
    // Counted before the thread exists, so a reader of the count cannot miss a thread that is
    // spawned but has not run yet.
    ++threads.alive;
  }
  try {
    std::thread([&threads, what = std::move(what), name = std::move(thread_name), body = std::move(body)]() mutable {
      name_this_thread(name);
      try {
        body();
      } catch (const std::exception& e) {
        log_errf("ERROR: {} ended: {}", what, e.what());
      } catch (...) {
        log_errf("ERROR: {} ended by an unknown error", what);
      }
      body = nullptr;  // release what the thread held before it counts as gone
      std::lock_guard lock(threads.mutex);
      --threads.alive;
      threads.changed.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    {
      // No thread started, so the lambda that would lower the count never runs; the count is taken
      // back here.
      std::lock_guard lock(threads.mutex);
      --threads.alive;
    }
    log_errf("failed to spawn thread");
    std::terminate();
  }
}

}  // namespace vokt::audio
