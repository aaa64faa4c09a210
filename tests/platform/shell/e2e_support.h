#pragma once
// Helpers for end-to-end tests that start a windowed program: temporary folders, a private
// D-Bus session bus, child processes with their own environment, polling with a deadline.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace vokt::e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Polls `done` every 20 ms until it holds or the deadline passes.
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
}

struct TempDir {
  fs::path path;
  TempDir() {
    std::string templ = (fs::temp_directory_path() / "vokt-e2e.XXXXXX").string();
    path = ::mkdtemp(templ.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path, ec);
  }
};

// A session bus of the test's own, so that single-instance names never meet another test.
class PrivateBus {
 public:
  PrivateBus() {
    FILE* out = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1 2>/dev/null", "r");
    if (!out) return;
    char line[1024];
    if (std::fgets(line, sizeof line, out)) address_ = std::string(line).substr(0, std::string(line).find('\n'));
    if (std::fgets(line, sizeof line, out)) pid_ = std::atoi(line);
    ::pclose(out);
  }
  ~PrivateBus() {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
  }
  const std::string& address() const { return address_; }
  bool ok() const { return !address_.empty() && pid_ > 0; }

 private:
  std::string address_;
  pid_t pid_ = 0;
};

class Child {
 public:
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  Child(Child&& other) noexcept : pid_(other.pid_), status_(other.status_) { other.pid_ = -1; }
  Child& operator=(Child&& other) noexcept {
    std::swap(pid_, other.pid_);
    std::swap(status_, other.status_);
    return *this;
  }
  // A child still running is asked to end (so that an X server removes its lock files), then killed.
  ~Child() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGTERM);
      if (!wait(3s)) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
      }
    }
  }

  // Starts argv with the current environment changed by `env` (an empty value unsets),
  // standard output and error into the given files.
  static Child spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                     const fs::path& out_file, const fs::path& err_file) {
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e; ++e) {
      std::string entry(*e);
      auto eq = entry.find('=');
      if (eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [key, value] : env) {
      if (value.empty()) {
        merged.erase(key);
      } else {
        merged[key] = value;
      }
    }
    std::vector<std::string> env_text;
    for (const auto& [key, value] : merged) env_text.push_back(key + "=" + value);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& a : args) argp.push_back(a.data());
    argp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    Child child;
    if (posix_spawn(&child.pid_, argp[0], &actions, nullptr, argp.data(), envp.data()) != 0) child.pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    return child;
  }

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  void signal(int sig) const {
    if (pid_ > 0 && !status_) ::kill(pid_, sig);
  }

  // The exit code (128 + signal for a killed child), or nothing when it still runs at the deadline.
  std::optional<int> wait(std::chrono::milliseconds timeout) {
    if (status_) return status_;
    wait_until(
        [this] {
          int raw = 0;
          pid_t r = ::waitpid(pid_, &raw, WNOHANG);
          if (r == pid_) status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
          return status_.has_value();
        },
        timeout);
    return status_;
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// One run's private world: HOME, data, cache and temporary folders and its own session bus.
struct Sandbox {
  TempDir dir;
  PrivateBus bus;
  fs::path home = dir.path / "home";
  fs::path data = dir.path / "data";
  fs::path out = dir.path / "stdout.txt";
  fs::path err = dir.path / "stderr.txt";

  Sandbox() {
    fs::create_directories(home);
    fs::create_directories(dir.path / "tmp");
  }

  std::map<std::string, std::string> env() const {
    return {
        {"HOME", home.string()},
        {"XDG_DATA_HOME", data.string()},
        {"XDG_CACHE_HOME", (dir.path / "cache").string()},
        {"XDG_CONFIG_HOME", (dir.path / "config").string()},
        {"TMPDIR", (dir.path / "tmp").string()},
        {"DBUS_SESSION_BUS_ADDRESS", bus.address()},
        {"NO_AT_BRIDGE", "1"},
    };
  }

  fs::path data_dir() const { return data / "com.vokt.desktop"; }
  fs::path log_file() const { return data_dir() / "logs" / "vokt.log"; }
};

inline bool have_display() {
  const char* display = std::getenv("DISPLAY");
  return display && *display;
}

}  // namespace vokt::e2e
