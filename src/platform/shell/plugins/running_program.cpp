#include "platform/shell/plugins/running_program.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

namespace vokt::shell::plugins {

namespace {

RunningProgram take() {
  RunningProgram program;
  std::error_code ec;
  program.file = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) program.file.clear();
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t start = 0;
  while (start < raw.size()) {
    std::size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    program.args.emplace_back(raw.substr(start, end - start));
    start = end + 1;
  }
  program.original_stdout = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  program.original_stderr = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  return program;
}

}  // namespace

const RunningProgram& running_program() {
  static const RunningProgram program = take();
  return program;
}

}  // namespace vokt::shell::plugins
