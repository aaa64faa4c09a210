/*
 * Starts a program with "--version" in a child process and compares the first line it prints with
 * the expected version. run_with_limit spawns, reads and reaps under one deadline and only records
 * what happened in a Run; check_staged_program turns that record into success or one of four error
 * sentences.
 */
#include "platform/shell/plugins/staged_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <fmt/format.h>

#include "lib/logging/log_line.h"
#include "platform/release/os_reason.h"

extern char** environ;

namespace vokt::shell::plugins {

namespace {

using Clock = std::chrono::steady_clock;

// While started is false, spawn_error holds the reason, from pipe2 or from posix_spawn. status is
// the raw waitpid value and needs the W macros.
struct Run {
  bool started = false;
  int spawn_error = 0;
  bool timed_out = false;
  int status = 0;
  std::string output;  // standard output and error together
};

Run run_with_limit(const std::filesystem::path& program, std::chrono::milliseconds limit) {
  Run run;
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    run.spawn_error = errno;
    return run;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // An empty standard input keeps the program from waiting for someone to type.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
  // The dup2 copies on 1 and 2 stay open in the child; everything from 3 up is closed, whether or
  // not it was marked close-on-exec.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawn_file_actions_addchdir_np(&actions, program.parent_path().c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  // A blocked signal stays blocked across exec, so the child is given an empty mask instead of the
  // calling thread's.
  posix_spawnattr_setsigmask(&attributes, &none);
  // A group of its own, so that whatever it starts ends with it at the time limit.
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  std::string path = program.string();
  std::string flag = "--version";
  char* argv[] = {path.data(), flag.data(), nullptr};
  pid_t pid = 0;
  // posix_spawn returns the error number itself and does not report through errno.
  run.spawn_error = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (run.spawn_error != 0) {
    ::close(pipe_fds[0]);
    return run;
  }
  run.started = true;
  const auto deadline = Clock::now() + limit;
  char buffer[4096];
  bool open = true;
  // End of file comes when the last write end is closed, which is why the parent has closed its
  // own. A process the program leaves behind with the pipe open keeps this loop going until the
  // deadline.
  while (open) {
    // Worked out anew each round, so that signals or a trickle of output cannot stretch the limit.
    // Less than a whole millisecond left counts as none.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      run.timed_out = true;
      break;
    }
    pollfd ready{pipe_fds[0], POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(left)) < 0 && errno != EINTR) break;
    if (ready.revents == 0) continue;
    // Output is read to its end even once 64 KiB are stored, since a full pipe would block the
    // program; the surplus is dropped.
    const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      open = false;
    else if (run.output.size() < 64 * 1024)
      run.output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  if (run.timed_out) ::kill(-pid, SIGKILL);
  // With its output closed the program is ending; one that closed it early is ended here.
  while (true) {
    // After a kill the wait may block, as the child is sure to end. Otherwise it looks every 10
    // ms, and 0 means still running, until the same deadline brings the kill.
    const pid_t done = ::waitpid(pid, &run.status, run.timed_out ? 0 : WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) break;
    if (Clock::now() >= deadline) {
      run.timed_out = true;
      ::kill(-pid, SIGKILL);
      continue;
    }
    ::usleep(10 * 1000);
  }
  return run;
}

// Text without a newline is returned whole, because find then gives npos.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

}  // namespace

Status check_staged_program(const std::filesystem::path& program, std::string_view version,
                            std::chrono::milliseconds limit) {
  const Run run = run_with_limit(program, limit);
  const std::string wanted = fmt::format("vokt {}", version);
  // The line must match exactly: for version 1.2.0, "vokt 1.2.0" passes and "vokt 1.2.0-rc1" does
  // not. Later lines are ignored.
  if (run.started && !run.timed_out && WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0 &&
      first_line(run.output) == wanted)
    return ok_status();
  log_line(fmt::format("UPDATER: den nya programfilen {} svarade: {}", program.string(), run.output),
           LogStream::Stderr);
  if (!run.started)
    return Error{
        fmt::format("Den nya versionen kan inte köras på den här datorn: {}", release::os_reason(run.spawn_error))};
  if (run.timed_out)
    return Error{fmt::format("Den nya versionen startade inte inom {} sekunder",
                             std::chrono::duration_cast<std::chrono::seconds>(limit).count())};
  if (!WIFEXITED(run.status) || WEXITSTATUS(run.status) != 0)
    return Error{"Den nya versionen kan inte köras på den här datorn: den startade inte"};
  // Left over here is a program that ran and exited with 0 but gave another first line.
  return Error{fmt::format("Den nya programfilen är inte version {}", version)};
}

}  // namespace vokt::shell::plugins
