#include "lib/app/shared_states.h"

#include "audio/engine_state.h"
#include "audio/transcription/local_sidecar_transcriber.h"
#include "database/database_manager.h"
#include "lib/commands/locked_database.h"
#include "lib/logging/file_logging.h"

namespace vokt {

void register_shared_states(AppHandle& app) {
  app.states().manage(audio::AudioEngineState::create());
  // The recogniser queue with its set of running recogniser processes.
  transcription::register_local_transcription(app);
  auto manager = DatabaseManager::create(app);
  if (!manager) fatal_exit(manager.error());
  app.states().manage(make_locked_database(std::move(manager).value()));
}

}  // namespace vokt
