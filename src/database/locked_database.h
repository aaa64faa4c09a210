#pragma once
// The library's shared state: the one DatabaseManager behind the database mutex. Every user of
// the library in the windowed process (command bodies, session saving, start-up recovery)
// holds this lock for its whole operation. Header-only, so that any component can take it.

#include <memory>
#include <utility>

#include "database/database_manager.h"
#include "database/poisonable.h"

namespace vokt {

// Registered with `app.states().manage(std::make_shared<LockedDatabase>(std::move(manager)))`.
// Use `with_lock(fn)` (answers "poisoned lock: another task failed inside" once a holder left
// by an exception) or `lock()` and check `poisoned()` on the guard.
using LockedDatabase = Poisonable<DatabaseManager>;

inline std::shared_ptr<LockedDatabase> make_locked_database(DatabaseManager manager) {
  return std::make_shared<LockedDatabase>(std::move(manager));
}

}  // namespace vokt
