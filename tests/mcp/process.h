/*
 * Starts the server with fork and execve and talks to it line by line over pipes. A test sends
 * lines, reads answers with a timeout, closes standard input to signal the end, and then waits for
 * the exit code. Output read past the current line stays in a buffer that read_line and
 * rest_of_stdout share. A child not yet reaped at destruction is killed, so a failed test leaves
 * no process behind.
 */
#pragma once
// Runs the `--mcp` server binary as a child with pipes on its three standard streams.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vokt::mcp::testing {

inline std::string server_binary() {
  // An empty VOKT_BIN counts as unset and falls back to the build folder.
  if (const char* bin = std::getenv("VOKT_BIN"); bin != nullptr && *bin != '\0') return bin;
  return VOKT_BINARY_DIR "/src/mcp/vokt_mcp_main";
}

class ServerProcess {
 public:
  // `env` is the child's whole environment ("NAME=value"); `before_exec` runs in the child.
  explicit ServerProcess(std::vector<std::string> env, std::function<void()> before_exec = {}) {
    int in[2], out[2], err[2];
    // Close-on-exec keeps the parent's pipe ends out of the server. If it inherited the write end
    // of its own input, it would never see that input end. The dup2 copies do not carry the flag.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe failed");
    }
    const std::string bin = server_binary();
    // These pointers borrow the strings in env, which must stay unchanged until execve. The list
    // is built before the fork so the child need not allocate for it.
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      // The streams are already redirected here, so anything the hook prints goes into the pipes.
      if (before_exec) before_exec();
      // If execve fails, _exit ends the child without running the parent's exit handlers, and
      // wait() reports 127.
      char* argv[] = {const_cast<char*>(bin.c_str()), const_cast<char*>("--mcp"), nullptr};
      ::execve(bin.c_str(), argv, envp.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    stderr_ = err[0];
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;
  ~ServerProcess() {
    // A known exit code means the child was reaped and its pid may belong to another process, so
    // it must not be signalled.
    if (pid_ > 0 && !exit_code_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : {stdin_, stdout_, stderr_}) {
      if (fd >= 0) ::close(fd);
    }
  }

  void send(const std::string& line) {
    const std::string data = line + "\n";
    // A pipe may take only part of the data, so the loop goes on from the first unwritten byte.
    std::size_t done = 0;
    while (done < data.size()) {
      const ssize_t n = ::write(stdin_, data.data() + done, data.size() - done);
      if (n <= 0) throw std::runtime_error("write to server failed");
      done += static_cast<std::size_t>(n);
    }
  }

  void close_stdin() {
    if (stdin_ >= 0) ::close(stdin_);
    // The -1 makes a second call, and the destructor, skip the closed descriptor.
    stdin_ = -1;
  }

  // The next line of standard output, or nothing when none arrives in time (or output ended).
  std::optional<std::string> read_line(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    // The deadline is fixed once, so output trickling in without a line break cannot extend the
    // wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      // One read can bring several lines: after "a\nb\n" this call returns "a" and the next
      // returns "b" without reading. An unfinished line stays buffered after a timeout.
      const auto nl = out_buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string line = out_buffer_.substr(0, nl);
        out_buffer_.erase(0, nl + 1);
        return line;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{stdout_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char buf[4096];
      const ssize_t n = ::read(stdout_, buf, sizeof buf);
      if (n <= 0) return std::nullopt;
      out_buffer_.append(buf, static_cast<std::size_t>(n));
    }
  }

  // Everything left on standard output until it closes.
  std::string rest_of_stdout() {
    // Starts with what read_line had buffered, then blocks until the write end is closed; there is
    // no timeout.
    std::string all = out_buffer_;
    out_buffer_.clear();
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(stdout_, buf, sizeof buf);
      if (n <= 0) break;
      all.append(buf, static_cast<std::size_t>(n));
    }
    return all;
  }

  // Waits for the exit; nothing when the child is still running after the timeout.
  std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    // waitpid can report an exit only once, so later calls use the stored code.
    if (exit_code_) return exit_code_;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      int status = 0;
      const pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        // Death by signal follows the shell convention: SIGKILL, number 9, gives 137.
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return exit_code_;
      }
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      ::usleep(5000);
    }
  }

  pid_t pid() const { return pid_; }

  std::string stderr_text() {
    std::string all;
    char buf[4096];
    // Non-blocking reads return what has been written so far, even while the child runs. The text
    // is consumed, so a second call returns only what is new.
    const int flags = ::fcntl(stderr_, F_GETFL);
    ::fcntl(stderr_, F_SETFL, flags | O_NONBLOCK);
    for (;;) {
      const ssize_t n = ::read(stderr_, buf, sizeof buf);
      if (n <= 0) break;
      all.append(buf, static_cast<std::size_t>(n));
    }
    return all;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  int stderr_ = -1;
  std::string out_buffer_;
  std::optional<int> exit_code_;
};

}  // namespace vokt::mcp::testing
