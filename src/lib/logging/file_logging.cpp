/*
 * Routes the process's output through one pipe to a detached reader thread, which cuts the bytes
 * into lines, stamps them and appends them to the log file. Initialisation opens the file and the
 * pipe, starts the reader, and only then points stdout, the sink of log_line and stderr at the
 * write end. A second thread compares the standard descriptors with the pipe at intervals and puts
 * them back. The reader's descriptor and busy flag are shared atomics, through which
 * wait_for_log_drain, and so fatal_exit, learns whether lines are still on their way.
 */
#include "lib/logging/file_logging.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "lib/core/program_version.h"
#include "lib/core/utf8.h"
#include "lib/logging/log_line.h"
#include "lib/logging/log_sink.h"
#include "lib/logging/log_text.h"

namespace vokt {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Linux has no start-up information with a "started from the shell" flag; the word is always 0.
constexpr unsigned kStartFlags = 0;
constexpr unsigned kStartedFromShellFlag = 0x400;

// O_APPEND puts every write at the current end of the file; O_CLOEXEC keeps the descriptor out of
// programs started with exec.
constexpr int kLogFileFlags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC;
constexpr std::size_t kReadBufferBytes = 8 * 1024;
constexpr std::size_t kLineBufferBytes = 1024;

// Read end of the log pipe while "applog" runs, and whether it is between taking bytes from the
// pipe and having written their lines (wait_for_log_drain looks at both).
std::atomic<int> g_reader_fd{-1};
std::atomic<bool> g_reader_busy{false};

std::mutex g_init_mutex;

// Given to stdout explicitly: glibc ignores a change to line buffering without a buffer on a
// stream that has already been written to.
char g_stdout_buffer[BUFSIZ];

std::string os_error(int err) { return std::strerror(err); }

// Keeps our descriptors clear of 0, 1 and 2 (which may be closed at start and would then be
// handed out by the kernel), so that the dup2 onto 1 and 2 never replaces one of them.
int above_std_fds(int fd) {
  // A negative descriptor passes through untouched, so callers can wrap open directly and test the
  // result once.
  if (fd < 0 || fd > 2) return fd;
  // Takes the lowest free number from 3 up. The original is closed either way, so on failure the
  // caller has nothing left to close.
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return moved;
}

// Creates the folder and its missing parents; new folders are private to the user.
int make_dirs(const fs::path& dir) {
  // Filled from the deepest folder upwards: if only "/a" of "/a/b/c" exists, it holds "/a/b/c" and
  // then "/a/b".
  std::vector<fs::path> missing;
  fs::path p = dir.lexically_normal();
  while (!p.empty()) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return ENOTDIR;
      break;
    }
    if (errno != ENOENT) return errno;
    missing.push_back(p);
    fs::path parent = p.parent_path();
    // The root is its own parent; without this check the walk would never end there.
    if (parent == p) break;
    p = std::move(parent);
  }
  // Walks backwards so that parents come first. EEXIST is accepted because something else may
  // create the folder between the stat and the mkdir.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return errno;
  }
  return 0;
}

// Device and inode together tell whether two descriptors refer to the same open object; copies
// made with dup2 compare equal.
struct FileIdentity {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const FileIdentity&) const = default;
};

// A descriptor that is not open gives zeros, which the watcher sees as different from the pipe.
FileIdentity identity_of(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return {};
  return {st.st_dev, st.st_ino};
}

// Owns both descriptors it is given and closes them at end of input. Everything runs on the one
// reader thread, so its fields need no lock.
class LogPipeReader {
 public:
  LogPipeReader(int read_fd, fs::path log_path, int file_fd, std::uint64_t count)
      : read_fd_(read_fd), log_path_(std::move(log_path)), file_fd_(file_fd), count_(count) {}

  void run() {
    std::vector<char> buffer(kReadBufferBytes);
    std::string line;
    line.reserve(kLineBufferBytes);
    for (;;) {
      g_reader_busy.store(false);
      // Wait for data before marking busy, so that bytes never leave the pipe unmarked.
      pollfd pfd{read_fd_, POLLIN, 0};
      if (::poll(&pfd, 1, -1) < 0) {
        // A signal is retried at once; any other error pauses first, so that a lasting failure
        // does not spin the processor.
        if (errno != EINTR) std::this_thread::sleep_for(100ms);
        continue;
      }
      g_reader_busy.store(true);
      const ssize_t n = ::read(read_fd_, buffer.data(), buffer.size());
      if (n < 0) {
        if (errno != EINTR) std::this_thread::sleep_for(100ms);
        continue;
      }
      // End of input comes only when every write end is closed. An unfinished last line is still
      // written, and the descriptor is withdrawn from g_reader_fd before it is closed.
      if (n == 0) {
        if (!line.empty()) write_line(line);
        g_reader_fd.store(-1);
        ::close(file_fd_);
        ::close(read_fd_);
        g_reader_busy.store(false);
        return;
      }
      std::string_view chunk(buffer.data(), static_cast<std::size_t>(n));
      // One read may hold several lines or part of one: "ab\ncd" writes "ab" and keeps "cd" in
      // `line` until a later read brings its line end.
      while (!chunk.empty()) {
        const std::size_t end = chunk.find('\n');
        if (end == std::string_view::npos) {
          line.append(chunk);
          break;
        }
        line.append(chunk.substr(0, end + 1));
        chunk.remove_prefix(end + 1);
        write_line(line);
        line.clear();
      }
    }
  }

 private:
  void write_line(std::string_view raw) {
    // Repair happens on the assembled line, not on each read, so a multi-byte character split
    // between two reads stays intact.
    const std::string text = utf8_lossy(raw);
    std::string out = log_text::clock_time(std::chrono::system_clock::now());
    out.push_back(' ');
    out.append(log_text::strip_line_end(text));
    out.push_back('\n');
    if (detail::write_all(file_fd_, out.data(), out.size())) count_ += out.size();
    // Checked after the write, so a line is never split over two files: a count of 5,242,800 plus
    // 80 bytes reaches 5,242,880 and rotates.
    if (count_ > kLogRotationBytes - 1) rotate();
  }

  // The rename replaces any earlier ".1" file, while the open descriptor still follows the moved
  // file. If no new file can be opened, logging therefore goes on through the old one.
  void rotate() {
    fs::path older = log_path_;
    older += ".1";
    (void)::rename(log_path_.c_str(), older.c_str());
    const int fresh = above_std_fds(::open(log_path_.c_str(), kLogFileFlags, 0666));
    if (fresh >= 0) {
      ::close(file_fd_);
      file_fd_ = fresh;
    }
    // Reset even when the open failed, so the next attempt comes after another full quota instead
    // of at every line.
    count_ = 0;
  }

  int read_fd_;
  fs::path log_path_;
  int file_fd_;
  std::uint64_t count_;
};

// Runs for the life of the process and relies on `write_fd` staying open. The pipe's identity is
// taken once, before the first sleep.
void std_handle_watcher(std::chrono::milliseconds period, int write_fd, bool started_from_shell) {
  const FileIdentity log_id = identity_of(write_fd);
  for (;;) {
    std::this_thread::sleep_for(period);
    const FileIdentity out_id = identity_of(STDOUT_FILENO);
    const FileIdentity err_id = identity_of(STDERR_FILENO);
    // When started from the shell, a changed stdout alone does not count; a changed stderr does.
    const bool healthy = err_id == log_id && (started_from_shell || out_id == log_id);
    if (healthy) continue;
    const std::string line =
        fmt::format("[applog] std-handtagen har ändrats (stdout={:#x}, stderr={:#x}, loggen={:#x}). Återställer.\n",
                    static_cast<std::uint64_t>(out_id.ino), static_cast<std::uint64_t>(err_id.ino),
                    static_cast<std::uint64_t>(log_id.ino));
    (void)detail::write_all(write_fd, line.data(), line.size());
    (void)::dup2(write_fd, STDOUT_FILENO);
    (void)::dup2(write_fd, STDERR_FILENO);
  }
}

}  // namespace

Result<fs::path> init_file_logging(const fs::path& data_dir, std::chrono::seconds watch_period,
                                   std::optional<bool> started_from_shell) {
  return init_file_logging(data_dir, FileLoggingOptions{watch_period, started_from_shell});
}

Result<fs::path> init_file_logging(const fs::path& data_dir, const FileLoggingOptions& options) {
  std::lock_guard lock(g_init_mutex);
  // The sink is set only once stdout is redirected, so under the mutex it tells whether an earlier
  // call got that far.
  if (detail::g_log_sink.load() >= 0) return Error{"filloggningen är redan startad"};

  const unsigned start_flags = kStartFlags;
  // An explicit option wins; otherwise 0 & 0x400 is 0 and the answer is false.
  const bool from_shell = options.started_from_shell.value_or((start_flags & kStartedFromShellFlag) != 0);

  const fs::path log_dir = data_dir / "logs";
  if (const int err = make_dirs(log_dir); err != 0) {
    return Error{fmt::format("{}: {}", log_dir.string(), os_error(err))};
  }

  const fs::path log_path = log_dir / "vokt.log";
  fs::path older = log_path;
  older += ".1";
  // A file already full from an earlier run is moved before opening, by the same limit the reader
  // applies later.
  if (struct stat st{};
      ::stat(log_path.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) >= kLogRotationBytes) {
    (void)::rename(log_path.c_str(), older.c_str());
  }

  const int file_fd = above_std_fds(::open(log_path.c_str(), kLogFileFlags, 0666));
  if (file_fd < 0) return Error{fmt::format("{}: {}", log_path.string(), os_error(errno))};

  // Ignored so that a write into a pipe without reader answers an error instead of ending us.
  std::signal(SIGPIPE, SIG_IGN);

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    const int err = errno;
    ::close(file_fd);
    return Error{fmt::format("CreatePipe: {}", os_error(err))};
  }
  const int read_fd = above_std_fds(fds[0]);
  const int write_fd = above_std_fds(fds[1]);
  if (read_fd < 0 || write_fd < 0) {
    const int err = errno;
    for (int fd : {read_fd, write_fd, file_fd}) {
      if (fd >= 0) ::close(fd);
    }
    return Error{fmt::format("CreatePipe: {}", os_error(err))};
  }

  struct stat opened {};
  // Appending continues an existing file, so its present size is where the rotation count must
  // start.
  const std::uint64_t count = ::fstat(file_fd, &opened) == 0 ? static_cast<std::uint64_t>(opened.st_size) : 0;

  // Published before the thread starts, so a drain never overlooks a running reader; the catch
  // block takes it back.
  g_reader_fd.store(read_fd);
  try {
    // From here the reader owns `read_fd` and `file_fd`. It starts before any output is
    // redirected, because a pipe nobody empties would fill up and block its writers.
    std::thread reader([r = LogPipeReader(read_fd, log_path, file_fd, count)]() mutable { r.run(); });
    ::pthread_setname_np(reader.native_handle(), "applog");
    reader.detach();
  } catch (const std::system_error& e) {
    g_reader_fd.store(-1);
    ::close(read_fd);
    ::close(file_fd);
    ::close(write_fd);
    return Error{e.what()};
  }

  // Text still buffered belongs to the old destination and must leave before descriptor 1 changes.
  std::fflush(stdout);
  if (::dup2(write_fd, STDOUT_FILENO) < 0) {
    return Error{fmt::format("SetStdHandle(stdout): {}", os_error(errno))};
  }
  // A pipe would make stdout fully buffered; libraries' lines should reach the log as they come.
  std::setvbuf(stdout, g_stdout_buffer, _IOLBF, sizeof g_stdout_buffer);

  // Pairs with the acquire load in log_line, which from now on writes straight to the pipe. Set
  // before stderr is redirected, so the warning below already reaches the log.
  detail::g_log_sink.store(write_fd, std::memory_order_release);

  std::fflush(stderr);
  if (::dup2(write_fd, STDERR_FILENO) < 0) {
    log_line(fmt::format("VARNING: stderr kunde inte omdirigeras, panics når inte loggen: {}", os_error(errno)));
  }

  if (options.watch_period.count() > 0) {
    try {
      std::thread watcher(std_handle_watcher, options.watch_period, write_fd, from_shell);
      ::pthread_setname_np(watcher.native_handle(), "applog-vakt");
      watcher.detach();
    } catch (const std::system_error&) {
      // No watching then.
    }
  }

  log_line(fmt::format("=== Vokt {} (linux) startad {} ===", program_version(),
                       log_text::date_time(std::chrono::system_clock::now())));
  log_line(fmt::format("DEBUG: Startflaggor {:#x}{}", start_flags,
                       from_shell ? " (startad från skalet: stdout maskeras av Windows, appens utskrifter går direkt "
                                    "till loggen)"
                                  : ""));
  return log_path;
}

// Reads the pipe before the busy flag. The reader marks itself busy before it takes bytes, so an
// empty pipe with the flag clear means their lines are written; the opposite order could miss
// bytes taken in between. A wait of zero still makes one check.
bool wait_for_log_drain(std::chrono::milliseconds max_wait) {
  const auto deadline = std::chrono::steady_clock::now() + max_wait;
  for (;;) {
    const int fd = g_reader_fd.load();
    if (fd < 0) return true;
    int pending = 0;
    if (::ioctl(fd, FIONREAD, &pending) != 0) return true;
    if (pending == 0 && !g_reader_busy.load()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
}

void fatal_exit(std::string_view message) { fatal_exit(message, {}); }

// The message is logged before `tell_user` runs, so it is on its way even if that call takes long.
// An empty function is skipped.
void fatal_exit(std::string_view message, const std::function<void()>& tell_user) {
  log_line(message, LogStream::Stderr);
  if (tell_user) tell_user();
  std::fflush(stdout);
  std::fflush(stderr);
  (void)wait_for_log_drain(500ms);
  // Runs no exit handlers or static destructors and need not flush streams, hence the explicit
  // flushes and the drain above.
  std::_Exit(101);
}

}  // namespace vokt
