#pragma once

#include "lib/core/app_handle.h"

namespace vokt {

// Hands the shared states to the shell: the audio engine's state, made with the program's
// services (the PulseAudio back end and endpoint meter, the recogniser queue, the library), the
// set of running recogniser processes, and the database manager behind its mutex. A database
// that cannot be opened ends start-up with a fatal error.
void register_shared_states(AppHandle& app);

// Whether the database manager is registered above (start-up then ends when the data folder
// cannot be used).
inline constexpr bool kDatabaseAmongSharedStates = true;

}  // namespace vokt
