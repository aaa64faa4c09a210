#pragma once
// What the running application offers to command bodies and native subsystems.
// The shell implements it; tests use a fake.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "lib/core/result.h"
#include "lib/core/state_registry.h"

namespace vokt {

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // The per-user application data folder, or the resolver's error text.
  virtual Result<std::filesystem::path> app_data_dir() const = 0;

  // Sends a named event with a JSON payload to the page. Safe from any thread.
  virtual void emit(std::string_view event, std::string payload_json) = 0;

  virtual StateRegistry& states() = 0;

  // Runs a task on the main thread (the event loop). Safe from any thread.
  virtual void post_to_main(std::function<void()> task) = 0;

  // Runs blocking work on the task pool.
  virtual void spawn_blocking(std::function<void()> task) = 0;
};

}  // namespace vokt
