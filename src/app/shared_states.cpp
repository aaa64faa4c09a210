/*
 * Opens the library in the background and later puts it, with the audio engine's state, among the
 * states the shell keeps. The future made by start_opening_library waits in app.states() until
 * register_library collects it; with none to collect, register_library opens the library itself.
 * register_shared_states goes through register_library before it reads the library back for the
 * audio services.
 */
#include "app/shared_states.h"

#include <future>
#include <memory>

#include "audio/engine_state.h"
#include "audio/monitor/monitor_loop.h"
#include "audio/transcription/local_sidecar_transcriber.h"
#include "audio_meter/pulse_endpoint_meter.h"
#include "database/database_manager.h"
#include "database/locked_database.h"
#include "lib/core/thread_name.h"
#include "lib/logging/file_logging.h"
#include "platform/audio/pulse/pulse_backend.h"

namespace vokt {

namespace {

// The library being opened, until register_library takes it.
struct OpeningLibrary {
  std::future<Result<DatabaseManager>> manager;
};

}  // namespace

void start_opening_library(AppHandle& app, std::function<void()> first) {
  auto opening = std::make_shared<OpeningLibrary>();
  // The task holds `app` by reference, so the shell must outlive it; launch::async gives it a
  // thread at once instead of deferring the work to get().
  opening->manager = std::async(std::launch::async, [&app, first = std::move(first)] {
    name_this_thread("vokt-start");
    if (first) first();
    return DatabaseManager::create(app);
  });
  app.states().manage(std::move(opening));
}

void register_library(AppHandle& app, const std::function<void(const std::string& failure)>& tell_user) {
  // A second call does nothing, so register_shared_states can ask again after setup_app has.
  if (app.states().get<LockedDatabase>()) return;
  const auto opening = app.states().get<OpeningLibrary>();
  // get() blocks until the opening thread is done and leaves the future spent; valid() keeps a
  // spent one from being read again.
  Result<DatabaseManager> manager =
      opening && opening->manager.valid() ? opening->manager.get() : DatabaseManager::create(app);
  if (!manager)
    fatal_exit(manager.error(), [&] {
      if (tell_user) tell_user(manager.error());
    });
  app.states().manage(make_locked_database(std::move(manager).value()));
}

void register_shared_states(AppHandle& app) {
  audio::AudioServices services;
  services.backend = platform::pulse::make_pulse_backend();
  services.monitor_loop = audio::monitor::make_monitor_loop();
  services.make_meter = [] { return audio_meter::make_pulse_endpoint_meter(); };
  // The recogniser queue, with the set of running recogniser processes for the kill switch.
  services.transcriber = transcription::register_local_transcription(app);
  register_library(app);
  services.database = app.states().get<LockedDatabase>();
  app.states().manage(audio::AudioEngineState::create(std::move(services)));
}

}  // namespace vokt
