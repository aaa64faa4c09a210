/*
 * Starts the program and carries it to its exit code. A command line with the MCP flag is handed
 * over before any audio or window set-up. Otherwise the audio transport is chosen, the shell is
 * assembled with its plugins and callbacks, the context is generated on a thread of its own, and
 * the two are joined into the app whose event loop runs until exit.
 */
#include <pthread.h>

#include <chrono>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/app.h"
#include "app/commands/invoke_handler.h"
#include "config/build_settings.h"
#include "lib/core/own_command_line.h"
#include "lib/core/thread_name.h"
#include "lib/logging/file_logging.h"
#include "lib/logging/log_line.h"
#include "lib/paths/folders.h"
#include "mcp/mcp_mode.h"
#include "platform/audio/pulse/client_config.h"
#include "platform/shell/plugins.h"

namespace vokt {

namespace {

// 0x800000 is 8388608 bytes, or 8 MiB, the figure named in the failure text below.
constexpr std::size_t kContextStackSize = 0x800000;

// Carries the outcome from the thread back to its creator: either context is set, or it stays null
// and failure says why.
struct ContextJob {
  std::unique_ptr<config::AppContext> context;
  std::string failure;
};

void* context_thread(void* data) {
  name_this_thread("vokt-context");
  auto* job = static_cast<ContextJob*>(data);
  // An exception that left the thread's start function would end the program through
  // std::terminate, so it is turned into text here.
  try {
    job->context = std::make_unique<config::AppContext>(context_thread_main());
  } catch (const std::exception& e) {
    job->failure = e.what();
  } catch (...) {
    job->failure = "unknown error";
  }
  return nullptr;
}

}  // namespace

config::AppContext context_thread_main() { return config::generate_app_context(); }

config::AppContext build_context_on_large_stack() {
  // Lives on this function's stack while the thread writes to it, so the join below must come
  // before job is read or goes out of scope.
  ContextJob job;
  pthread_attr_t attr;
  pthread_t thread;
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, kContextStackSize) != 0 ||
      pthread_create(&thread, &attr, &context_thread, &job) != 0) {
    fatal_exit("unable to create thread with 8MiB stack");
  }
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  if (!job.context) {
    fatal_exit(fmt::format("the generated application context failed during its creation: {}", job.failure));
  }
  return std::move(*job.context);
}

// The update server's manifest and the key that signs updates are settings of the build; an
// empty endpoint makes every check fail quietly, an empty key every install.
shell::plugins::UpdaterSettings update_settings() {
  const config::BuildSettings& settings = config::build_settings();
  shell::plugins::UpdaterSettings updater;
  updater.endpoint = std::string(settings.updater_endpoint);
  updater.pubkey = std::string(settings.updater_pubkey);
  updater.stop_at_step = std::string(settings.updater_stop_at_step);
  return updater;
}

shell::Builder assemble_shell(CommandHandler handler) {
  shell::Builder builder;
  builder.plugin(shell::plugins::single_instance(&on_second_instance))
      .before_window(&prepare_app)
      .setup(&setup_app)
      .plugin(shell::plugins::shell_open())
      .plugin(shell::plugins::opener())
      .plugin(shell::plugins::updater(update_settings()))
      .plugin(shell::plugins::process())
      .plugin(shell::plugins::dialog())
      .plugin(shell::plugins::fs())
      .plugin(shell::plugins::fs_resources())
      .plugin(shell::plugins::clipboard_manager())
      .invoke_handler(std::move(handler));
  return builder;
}

// Before any thread starts: it sets the environment that our PulseAudio connections read.
void choose_audio_transport() {
  auto folder = temp_dir_path();
  // An error in finding the folder becomes the status itself, so a good status on the next line
  // also means that folder holds a value.
  Status status = folder ? ensure_private_dir(folder.value()) : Status(Error{folder.error()});
  if (status) status = platform::pulse::use_socket_transport(folder.value());
  // A failure here does not stop the start; it leaves a warning in the log.
  if (!status) log_line(fmt::format("Warning: PulseAudio keeps its shared-memory transport: {}", status.error()));
}

int run() {
  const std::vector<std::string> args = own_command_line();
  // Returns before the environment is changed or a shell exists.
  if (mcp::has_mcp_flag(args)) return mcp::run_mcp_mode();

  choose_audio_transport();

  shell::Builder builder = assemble_shell(&invoke_handler);
  config::AppContext context = build_context_on_large_stack();
  // The first argument is passed along with the context, with "vokt" standing in when the command
  // line is empty.
  auto app = builder.build(std::move(context), args.empty() ? std::string("vokt") : args.front());
  if (!app) fatal_exit(fmt::format("error while running application: {}", app.error()));
  const int code = app.value()->run(&handle_run_event);
  // The last lines of the exit are still in the log pipe.
  (void)wait_for_log_drain(std::chrono::milliseconds(500));
  return code;
}

}  // namespace vokt
