/*
 * Kills recogniser processes that still run from the program's binaries folder and gives them a
 * moment to be gone. It walks /proc, matches each process by the file it executes, and keeps a
 * pidfd for each one it signalled, so that the second loop can wait for their exits.
 */
#include <dirent.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "app/app.h"

namespace vokt {

namespace fs = std::filesystem;

namespace {

int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

int pidfd_send_signal(int pidfd, int sig) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

bool all_digits(const char* name) {
  if (!*name) return false;
  for (; *name; ++name) {
    if (!std::isdigit(static_cast<unsigned char>(*name))) return false;
  }
  return true;
}

}  // namespace

void stop_leftover_recognisers(const fs::path& binaries_dir) {
  std::error_code ec;
  // The exe links in /proc hold resolved paths, so the folder must be resolved too or the
  // comparison would miss.
  const fs::path folder = fs::weakly_canonical(binaries_dir, ec);
  if (ec) return;
  DIR* proc = ::opendir("/proc");
  if (!proc) return;
  const pid_t self = ::getpid();
  std::vector<int> killed;
  while (dirent* entry = ::readdir(proc)) {
    if (!all_digits(entry->d_name)) continue;
    const pid_t pid = static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10));
    if (pid == self) continue;
    // Hold the process first, then look at it: the pid cannot be reused under us.
    const int pidfd = pidfd_open(pid);
    if (pidfd < 0) continue;
    fs::path exe = fs::read_symlink(fs::path("/proc") / entry->d_name / "exe", ec);
    // A prefix match also covers a replaced binary, whose link Linux ends with " (deleted)". An
    // unreadable link counts as no match.
    if (ec || exe.parent_path() != folder || !exe.filename().string().starts_with("whisper-cli") ||
        pidfd_send_signal(pidfd, SIGKILL) != 0) {
      ::close(pidfd);
      continue;
    }
    killed.push_back(pidfd);
  }
  ::closedir(proc);

  using namespace std::chrono;
  // One deadline is shared by all: if the first takes 1.5 seconds to exit, 0.5 remain for the
  // rest.
  const auto deadline = steady_clock::now() + seconds(2);
  for (int pidfd : killed) {
    pollfd pfd{pidfd, POLLIN, 0};
    const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
    // A pidfd becomes readable when its process exits.
    if (left > 0) ::poll(&pfd, 1, static_cast<int>(left));
    ::close(pidfd);
  }
}

}  // namespace vokt
