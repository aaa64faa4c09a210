/*
 * Takes one snapshot of how the process was started and hands the same one to every caller.
 */
#include "platform/shell/plugins/running_program.h"

#include <fcntl.h>
#include <unistd.h>

#include "lib/core/own_command_line.h"

namespace vokt::shell::plugins {

namespace {

RunningProgram take() {
  RunningProgram program;
  std::error_code ec;
  program.file = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) program.file.clear();
  program.args = own_command_line();
  // Numbers from 3 up keep the duplicate off a standard stream that happens to be closed; a failed
  // fcntl leaves -1.
  program.original_stdout = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  program.original_stderr = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  return program;
}

}  // namespace

const RunningProgram& running_program() {
  // The static runs take() once, even when threads race for the first call.
  static const RunningProgram program = take();
  return program;
}

}  // namespace vokt::shell::plugins
