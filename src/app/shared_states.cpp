#include "app/shared_states.h"

#include "audio/engine_state.h"
#include "audio/monitor/monitor_loop.h"
#include "audio/transcription/local_sidecar_transcriber.h"
#include "audio_meter/pulse_endpoint_meter.h"
#include "database/database_manager.h"
#include "database/locked_database.h"
#include "lib/logging/file_logging.h"
#include "platform/audio/pulse/pulse_backend.h"

namespace vokt {

void register_shared_states(AppHandle& app) {
  audio::AudioServices services;
  services.backend = platform::pulse::make_pulse_backend();
  services.monitor_loop = audio::monitor::make_monitor_loop();
  services.make_meter = [] { return audio_meter::make_pulse_endpoint_meter(); };
  // The recogniser queue, with the set of running recogniser processes for the kill switch.
  services.transcriber = transcription::register_local_transcription(app);
  auto manager = DatabaseManager::create(app);
  if (!manager) fatal_exit(manager.error());
  services.database = make_locked_database(std::move(manager).value());

  auto database = services.database;
  app.states().manage(audio::AudioEngineState::create(std::move(services)));
  app.states().manage(std::move(database));
}

}  // namespace vokt
