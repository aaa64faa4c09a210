#pragma once
// The running program as it was started: its file, its arguments, and the standard output and
// error it was given (before the log took them over). Taken at the first call, which the
// plug-in factories make at start-up; an update may replace the file later.

#include <filesystem>
#include <string>
#include <vector>

namespace vokt::shell::plugins {

struct RunningProgram {
  std::filesystem::path file;     // absolute; empty when /proc/self/exe could not be read
  std::vector<std::string> args;  // argv, the program's own name first
  int original_stdout = -1;       // close-on-exec duplicates, or -1
  int original_stderr = -1;
};

const RunningProgram& running_program();

}  // namespace vokt::shell::plugins
