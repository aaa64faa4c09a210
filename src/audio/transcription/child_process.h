#pragma once
// A child process with its standard output and error on pipes of their own.
//
// The child is kept unreaped until `try_wait` (or `wait`) has seen it end, so a signal through
// this object can never reach a process that merely reuses the id. Every descriptor the child
// gets besides its three standard ones is closed before it starts.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lib/core/result.h"

namespace vokt::transcription {

// Owns one file descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

struct ProcessCommand {
  std::filesystem::path program;
  std::vector<std::string> args;         // after the program name
  std::vector<std::string> environment;  // "NAME=value" entries, the child's whole environment
  std::filesystem::path working_dir;
};

// The system's text for an errno value.
std::string system_error_text(int err);

class ChildProcess {
 public:
  // Starts the program with standard input inherited and standard output and error each on
  // a new pipe. The error is the system's text.
  static Result<ChildProcess> spawn(const ProcessCommand& command);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // A child that was never seen to end is handed to a background reaper.
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  UniqueFd take_stdout() { return std::move(stdout_); }
  UniqueFd take_stderr() { return std::move(stderr_); }
  void close_pipes();

  // The exit code once the process has ended (reaping it), nothing while it runs.
  // A process ended by a signal reports minus the signal number.
  Result<std::optional<int>> try_wait();
  // Blocks until the process ends.
  Result<int> wait();
  // Whether the process has ended, without reaping it.
  Result<bool> has_exited() const;
  // SIGKILL; a process that was already reaped counts as done.
  Status terminate();

 private:
  ChildProcess() = default;

  pid_t pid_ = -1;
  std::optional<int> exit_code_;
  UniqueFd stdout_;
  UniqueFd stderr_;
};

// Exit code of a wait status: the code, or minus the signal number.
int exit_code_from_status(int status);

// Whether `pid` is a child of this process that has ended and awaits reaping.
bool child_has_ended_unreaped(pid_t pid);

// Children handed to the background reaper that it has not reaped yet.
std::size_t children_awaiting_reaper();

}  // namespace vokt::transcription
