/*
 * Starts a program with its output and error on pipes and follows it until its exit status is
 * collected. spawn prepares everything in the parent and returns an object with the process id and
 * the two read ends; try_wait or wait reaps the child and stores its exit code, while has_exited
 * only looks. Once that code is stored, no method passes the id to the system again, because it
 * may by then belong to another process. An object destroyed earlier leaves the reaping to a
 * detached thread.
 */
#include "audio/transcription/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "lib/core/thread_name.h"

namespace vokt::transcription {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

// `fd` must not be the descriptor already held: it would be closed and then stored.
void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

std::string system_error_text(int err) { return std::system_category().message(err); }

// An exit with 3 gives 3, an end by SIGKILL gives -9.
int exit_code_from_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return -1;
}

bool child_has_ended_unreaped(pid_t pid) {
  // Zeroed because waitid with WNOHANG also returns 0 when the child is still running; si_pid then
  // stays 0 and does not match.
  siginfo_t info{};
  for (;;) {
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
      return info.si_pid == pid;
    }
    if (errno != EINTR) return false;
  }
}

namespace {

std::atomic<std::size_t> g_awaiting_reaper{0};

class SpawnActions {
 public:
  SpawnActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
  ~SpawnActions() {
    if (ok_) posix_spawn_file_actions_destroy(&actions_);
  }
  posix_spawn_file_actions_t* get() { return &actions_; }
  bool ok() const { return ok_; }

 private:
  posix_spawn_file_actions_t actions_;
  bool ok_ = false;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { ok_ = posix_spawnattr_init(&attr_) == 0; }
  ~SpawnAttributes() {
    if (ok_) posix_spawnattr_destroy(&attr_);
  }
  posix_spawnattr_t* get() { return &attr_; }
  bool ok() const { return ok_; }

 private:
  posix_spawnattr_t attr_;
  bool ok_ = false;
};

Result<std::pair<UniqueFd, UniqueFd>> make_pipe() {
  int fds[2];
  // Close-on-exec keeps these ends out of programs that other threads start meanwhile; a stray
  // copy of a write end would hold back the end of file.
  if (::pipe2(fds, O_CLOEXEC) != 0) return Error{system_error_text(errno)};
  return std::pair<UniqueFd, UniqueFd>{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

}  // namespace

Result<ChildProcess> ChildProcess::spawn(const ProcessCommand& command) {
  auto out_pipe = make_pipe();
  if (!out_pipe) return Error{out_pipe.error()};
  auto err_pipe = make_pipe();
  if (!err_pipe) return Error{err_pipe.error()};

  SpawnActions actions;
  SpawnAttributes attributes;
  if (!actions.ok() || !attributes.ok()) return Error{system_error_text(ENOMEM)};

  // File actions run in the order they are added. The copies made by dup2 lose the close-on-exec
  // flag and stay open, and the closing from 3 upwards must follow them, or the pipe ends would be
  // gone before being copied.
  int rc = posix_spawn_file_actions_adddup2(actions.get(), out_pipe.value().second.get(), STDOUT_FILENO);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(actions.get(), err_pipe.value().second.get(), STDERR_FILENO);
  // Nothing but the three standard descriptors reaches the child, whatever flags other
  // parts of the program gave their descriptors.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
  if (rc == 0 && !command.working_dir.empty()) {
    // The program is executed after this step, so a relative program path is resolved from the new
    // folder.
    rc = posix_spawn_file_actions_addchdir_np(actions.get(), command.working_dir.c_str());
  }
  if (rc != 0) return Error{system_error_text(rc)};

  // Signal dispositions and masks of this process (SIGPIPE is ignored here) are not the
  // child's business.
  sigset_t defaults;
  sigemptyset(&defaults);
  // An ignored signal stays ignored across exec, whereas one with a handler falls back to its
  // default; hence SIGPIPE is named here.
  sigaddset(&defaults, SIGPIPE);
  sigset_t empty_mask;
  sigemptyset(&empty_mask);
  posix_spawnattr_setsigdefault(attributes.get(), &defaults);
  posix_spawnattr_setsigmask(attributes.get(), &empty_mask);
  posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  // posix_spawn wants writable strings, so the arguments are copied. Pointers are taken only when
  // all strings are in place, as growth of the vector could move them, and the storage has to live
  // until the spawn returns.
  std::vector<std::string> argv_storage;
  argv_storage.reserve(command.args.size() + 1);
  argv_storage.push_back(command.program.string());
  for (const auto& arg : command.args) argv_storage.push_back(arg);
  std::vector<char*> argv;
  for (auto& arg : argv_storage) argv.push_back(arg.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_storage = command.environment;
  std::vector<char*> envp;
  for (auto& entry : env_storage) envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  rc = posix_spawn(&pid, command.program.c_str(), actions.get(), attributes.get(), argv.data(), envp.data());
  if (rc != 0) return Error{system_error_text(rc)};

  // Only the read ends move into the object. The parent's write ends close on return; if one
  // stayed open, a reader would never see the end of file.
  ChildProcess child;
  child.pid_ = pid;
  child.stdout_ = std::move(out_pipe.value().first);
  child.stderr_ = std::move(err_pipe.value().first);
  return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_),
      exit_code_(other.exit_code_),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)) {
  // Without this the destructor of the moved-from object would also hand the child to a reaper.
  other.pid_ = -1;
}

ChildProcess::~ChildProcess() {
  // The child is not killed here. With the read ends closed, one that keeps writing gets SIGPIPE
  // or an error instead of blocking on a full pipe, which would keep the reaper waiting.
  close_pipes();
  if (pid_ <= 0 || exit_code_) return;
  pid_t pid = pid_;
  // Counted before the thread exists, so its decrement cannot come first and wrap the unsigned
  // count.
  g_awaiting_reaper.fetch_add(1);
  // Creating a thread can throw, and an exception leaving a destructor ends the program; the count
  // is taken back instead.
  try {
    std::thread([pid] {
      name_this_thread("vokt-reaper");
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      g_awaiting_reaper.fetch_sub(1);
    }).detach();
  } catch (...) {
    g_awaiting_reaper.fetch_sub(1);
  }
}

std::size_t children_awaiting_reaper() { return g_awaiting_reaper.load(); }

void ChildProcess::close_pipes() {
  stdout_.reset();
  stderr_.reset();
}

Result<std::optional<int>> ChildProcess::try_wait() {
  if (exit_code_) return std::optional<int>(*exit_code_);
  int status = 0;
  for (;;) {
    pid_t got = ::waitpid(pid_, &status, WNOHANG);
    if (got == pid_) {
      // The child is reaped now and waitpid would fail for it next time, so later calls answer
      // from the stored code.
      exit_code_ = exit_code_from_status(status);
      return std::optional<int>(*exit_code_);
    }
    if (got == 0) return std::optional<int>();
    if (errno != EINTR) return Error{system_error_text(errno)};
  }
}

// The pipes must be drained or closed by someone, since a child blocked on a full pipe does not
// end.
Result<int> ChildProcess::wait() {
  if (exit_code_) return *exit_code_;
  int status = 0;
  for (;;) {
    pid_t got = ::waitpid(pid_, &status, 0);
    if (got == pid_) {
      exit_code_ = exit_code_from_status(status);
      return *exit_code_;
    }
    if (errno != EINTR) return Error{system_error_text(errno)};
  }
}

Result<bool> ChildProcess::has_exited() const {
  if (exit_code_) return true;
  siginfo_t info{};
  for (;;) {
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
      return info.si_pid == pid_;
    }
    if (errno != EINTR) return Error{system_error_text(errno)};
  }
}

Status ChildProcess::terminate() {
  if (exit_code_) return ok_status();
  // An ended but unreaped child still holds its id, so the signal cannot hit a stranger. Killing
  // does not reap: try_wait or wait still has to collect the exit code.
  if (::kill(pid_, SIGKILL) != 0) return Error{system_error_text(errno)};
  return ok_status();
}

}  // namespace vokt::transcription
