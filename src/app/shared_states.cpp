#include "app/shared_states.h"

#include "audio/engine_state.h"
#include "audio/monitor/monitor_loop.h"
#include "audio/transcription/local_sidecar_transcriber.h"
#include "database/database_manager.h"
#include "database/locked_database.h"
#include "lib/logging/file_logging.h"
#include "platform/audio/pulse/pulse_backend.h"

namespace vokt {

void register_shared_states(AppHandle& app) {
  app.states().manage(audio::AudioEngineState::create(
      {platform::pulse::make_pulse_backend(), nullptr, audio::monitor::make_monitor_loop()}));
  // The recogniser queue with its set of running recogniser processes.
  transcription::register_local_transcription(app);
  auto manager = DatabaseManager::create(app);
  if (!manager) fatal_exit(manager.error());
  app.states().manage(make_locked_database(std::move(manager).value()));
}

}  // namespace vokt
