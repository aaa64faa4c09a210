#pragma once
// Starts a helper program (a player, a recorder, the benchmark's own child) for a benchmark.
//
// posix_spawn, not fork: a fork write-protects every page of the benchmark, so the engine under
// measurement would pay a copy-on-write fault for each page it touches next, a cost that the
// program itself (which starts its children with posix_spawn too) never has.

#include <spawn.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace vokt::bench {

// Runs `argv` (looked up in PATH) in the benchmark's environment less the PulseAudio client
// configuration that the engine under measurement chose for itself: players and peers run as
// they would for the user. -1 when it cannot be started.
inline pid_t spawn(const std::vector<std::string>& argv) {
  std::fflush(stdout);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string_view(*e).starts_with("PULSE_CLIENTCONFIG=")) continue;
    env.push_back(*e);
  }
  env.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), env.data()) != 0) return -1;
  return pid;
}

}  // namespace vokt::bench
