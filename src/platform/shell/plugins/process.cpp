// "process": restart. Ending the program from the page is not offered.

#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "lib/logging/log_line.h"
#include "platform/release/os_reason.h"
#include "platform/shell/plugins.h"
#include "platform/shell/plugins/running_program.h"

extern char** environ;

namespace vokt::shell::plugins {

namespace {

// The new process must become the first instance itself: while this one still owns the
// application's name on the session bus, the new start would hand over to it and end.
void release_instance_name(GApplication* app) {
  if (!app || !g_application_get_is_registered(app) || g_application_get_is_remote(app)) return;
  GDBusConnection* bus = g_application_get_dbus_connection(app);
  const char* id = g_application_get_application_id(app);
  if (!bus || !id) return;
  GError* error = nullptr;
  GVariant* answer = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                 "org.freedesktop.DBus", "ReleaseName", g_variant_new("(s)", id),
                                                 G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (answer) {
    g_variant_unref(answer);
  } else {
    log_line(fmt::format("ERROR: programnamnet kunde inte lämnas ifrån sig: {}", error ? error->message : ""),
             LogStream::Stderr);
    if (error) g_error_free(error);
  }
}

Status start_again() {
  const RunningProgram& program = running_program();
  if (program.file.empty() || program.args.empty()) {
    log_line("ERROR: Vokt kunde inte startas om: programfilen är okänd", LogStream::Stderr);
    return Error{"Programmet kunde inte hittas för omstart"};
  }
  std::vector<std::string> args = program.args;
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (program.original_stdout >= 0) posix_spawn_file_actions_adddup2(&actions, program.original_stdout, STDOUT_FILENO);
  if (program.original_stderr >= 0) posix_spawn_file_actions_adddup2(&actions, program.original_stderr, STDERR_FILENO);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  const int failed = posix_spawn(&pid, program.file.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) {
    // After an update the old program is gone from the disk: the next start runs the release
    // that is installed, and the log says why this one did not.
    log_line(fmt::format("ERROR: Vokt kunde inte startas om ({}): {}", program.file.string(), std::strerror(failed)),
             LogStream::Stderr);
    return Error{fmt::format("Vokt kunde inte startas om: {}", release::os_reason(failed))};
  }
  log_line(fmt::format("INFO: Vokt startas om (ny process {})", pid));
  return ok_status();
}

}  // namespace

Plugin process() {
  (void)running_program();
  Plugin plugin{"process", {}, {}, {}};
  plugin.commands = [](Shell& shell, std::string_view command, std::string_view, ReplyFn& reply) {
    if (command != "restart") return false;
    release_instance_name(shell.gtk_application());
    if (auto started = start_again(); !started) {
      reply(CommandReply::error(started.error()));
      return true;
    }
    // The page ends with this process; its call is never answered.
    shell.request_exit(std::nullopt);
    return true;
  };
  return plugin;
}

}  // namespace vokt::shell::plugins
