#include <chrono>
#include <utility>

#include "app/app.h"
#include "app/library_failure_dialog.h"
#include "app/shared_states.h"
#include "lib/logging/file_logging.h"
#include "lib/logging/log_line.h"
#include "platform/shell/paths.h"

namespace vokt {

Status prepare_app(shell::Shell& app) {
  if (auto data_dir = app.app_data_dir(); !data_dir) {
    log_errf("DEBUG: Ingen app-datakatalog för loggen: {}", data_dir.error());
  } else if (auto log_file = init_file_logging(data_dir.value(), std::chrono::seconds(60), std::nullopt); !log_file) {
    log_errf("DEBUG: Kunde inte starta filloggning: {}", log_file.error());
  } else {
    log_linef("DEBUG: Loggfil: {}", log_file.value().string());
  }
  // Off the main thread, while the window is made and its web processes start: leftover
  // recognisers are stopped (a scan of every process), then the library opens.
  start_opening_library(app, [] {
    if (auto exe_dir = shell::executable_dir()) stop_leftover_recognisers(exe_dir.value() / "binaries");
  });
  return ok_status();
}

Status setup_app(shell::Shell& app) {
  // The page has started loading; what follows runs before it can send its first command. A
  // library that cannot be opened ends the start before the window is shown.
  register_library(app, [&app](const std::string& failure) {
    const LibraryFailureDialog dialog = library_failure_dialog(app.app_data_dir(), failure);
    app.show_start_failure(dialog.heading, dialog.text);
  });
  register_shared_states(app);
  return ok_status();
}

void on_second_instance(shell::Shell& app, std::vector<std::string> args, std::string cwd) {
  (void)args;
  (void)cwd;
  std::vector<shell::Window*> windows = app.windows();
  log_linef("DEBUG: Ny start begärd medan appen körde ({} fönster)", windows.size());
  if (!windows.empty()) {
    shell::Window* window = windows.front();
    window->unminimize();
    window->show();
    window->set_focus();
  }
}

std::string describe_exit_code(std::optional<int> code) {
  return code ? fmt::format("Some({})", *code) : std::string("None");
}

void handle_run_event(shell::Shell&, const shell::RunEvent& event) {
  switch (event.kind) {
    case shell::RunEvent::Kind::ExitRequested:
      log_linef("DEBUG: Avslut begärt (kod {})", describe_exit_code(event.code));
      break;
    case shell::RunEvent::Kind::Exit: log_line("DEBUG: Appen avslutas"); break;
  }
}

}  // namespace vokt
