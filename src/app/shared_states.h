#pragma once

#include <functional>
#include <string>

#include "lib/core/app_handle.h"

namespace vokt {

// Starts opening the library (DatabaseManager::create) on a thread of its own, after `first`
// has run there; register_library takes the outcome.
void start_opening_library(AppHandle& app, std::function<void()> first = {});

// Hands the library to the shell: the database manager behind its mutex, opened now or taken
// from start_opening_library. A library that cannot be opened ends start-up with its fatal
// text; `tell_user` (given that text) runs once the text is logged and before the process ends.
void register_library(AppHandle& app, const std::function<void(const std::string& failure)>& tell_user = {});

// Hands the shared states to the shell: the audio engine's state, made with the program's
// services (the PulseAudio back end and endpoint meter, the recogniser queue, the library), the
// set of running recogniser processes, and the library, which register_library opens when it
// has not done so yet.
void register_shared_states(AppHandle& app);

// Whether the database manager is registered above (start-up then ends when the data folder
// cannot be used).
inline constexpr bool kDatabaseAmongSharedStates = true;

}  // namespace vokt
