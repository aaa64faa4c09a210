#pragma once
// Starts a helper program (a player, a recorder, the benchmark's own child) for a benchmark.

#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace vokt::bench {

// Forks and runs `argv`; the child ends with 127 when it cannot be run.
inline pid_t spawn(const std::vector<std::string>& argv) {
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  return pid;
}

}  // namespace vokt::bench
