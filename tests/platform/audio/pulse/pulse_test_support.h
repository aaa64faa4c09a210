#pragma once
// Helpers for tests against a real PulseAudio daemon: pactl commands, tone files played with
// paplay, and a private daemon of the test's own (for tests that kill it).

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vokt::testing::pulse {

inline bool have_daemon() { return std::getenv("PULSE_SERVER") != nullptr; }

// Runs a shell command and returns its standard output (trailing newline removed).
inline std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  ::pclose(pipe);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Loads a module and returns its index ("" on failure).
inline std::string load_module(const std::string& args) { return run("pactl load-module " + args + " 2>/dev/null"); }
inline void unload_module(const std::string& index) {
  if (!index.empty()) run("pactl unload-module " + index + " 2>/dev/null");
}

// A module loaded for the length of a test.
class ScopedModule {
 public:
  explicit ScopedModule(const std::string& args) : index_(load_module(args)) {}
  ~ScopedModule() { unload(); }
  void unload() {
    unload_module(index_);
    index_.clear();
  }
  bool ok() const { return !index_.empty(); }

 private:
  std::string index_;
};

// A WAV file with a sine tone made by sox.
inline std::filesystem::path tone_file(const std::filesystem::path& dir, double freq, double amplitude, double seconds,
                                       int rate = 48000, int channels = 2) {
  auto path = dir / ("tone_" + std::to_string(static_cast<int>(freq)) + "_" +
                     std::to_string(static_cast<int>(amplitude * 1000)) + "_" + std::to_string(rate) + ".wav");
  run("sox -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " -b 16 '" + path.string() +
      "' synth " + std::to_string(seconds) + " sine " + std::to_string(freq) + " vol " + std::to_string(amplitude));
  return path;
}

// paplay (or any program) started in the background and stopped by its pid.
class Player {
 public:
  Player(const std::vector<std::string>& argv) {
    pid_ = ::fork();
    if (pid_ == 0) {
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
  }
  ~Player() { stop(); }
  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }
  // Waits for the program to end by itself.
  void wait() {
    if (pid_ > 0) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }

 private:
  pid_t pid_ = -1;
};

inline std::unique_ptr<Player> play(const std::string& sink, const std::filesystem::path& file) {
  // A small latency keeps the null sink (and so its monitor and the sources remapped from it)
  // rendering in short blocks, like a real device.
  return std::make_unique<Player>(std::vector<std::string>{"paplay", "--latency-msec=20", "-d", sink, file.string()});
}

// The sound server the test environment runs: "pulseaudio" (the daemon) or "pipewire"
// (PipeWire's PulseAudio service), as tests/harness/with-test-env.sh says.
inline std::string sound_server() {
  const char* server = std::getenv("VOKT_TEST_SOUND_SERVER");
  return server != nullptr && std::string(server) == "pipewire" ? "pipewire" : "pulseaudio";
}

// A private sound server with one null sink "privsink" (description "Private") on its own socket,
// started and stopped (or killed) by the test: a PulseAudio daemon, or PipeWire with its session
// manager and PulseAudio service where the test environment runs PipeWire.
class PrivateDaemon {
 public:
  // `setup`: PulseAudio script lines after the protocol module; by default one null sink.
  explicit PrivateDaemon(std::filesystem::path dir, std::string setup =
                                                        "load-module module-null-sink sink_name=privsink "
                                                        "sink_properties=device.description=Private\n"
                                                        "set-default-sink privsink\n")
      : dir_(std::move(dir)), setup_(std::move(setup)), pipewire_(sound_server() == "pipewire") {
    std::filesystem::create_directories(dir_ / "runtime");
    std::filesystem::permissions(dir_ / "runtime", std::filesystem::perms::owner_all);
    std::ofstream pa(dir_ / "private.pa");
    pa << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << socket() << "\n" << setup_;
  }
  ~PrivateDaemon() {
    kill();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  std::string socket() const {
    return pipewire_ ? (dir_ / "runtime" / "pulse" / "native").string() : (dir_ / "native").string();
  }
  std::string server() const { return "unix:" + socket(); }

  bool start() {
    std::filesystem::remove(socket());
    if (!pipewire_) {
      pids_.push_back(spawn({"pulseaudio", "-n", "--file=" + (dir_ / "private.pa").string(), "--daemonize=no",
                             "--exit-idle-time=-1", "--disallow-exit", "--use-pid-file=no"},
                            false));
      return wait_for_socket();
    }
    std::filesystem::remove(dir_ / "runtime" / "pipewire-0");  // left by a killed server
    std::filesystem::remove(dir_ / "runtime" / "pipewire-0.lock");
    pids_.push_back(spawn({"pipewire"}, true));
    for (int i = 0; i < 100 && !std::filesystem::exists(dir_ / "runtime" / "pipewire-0"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    pids_.push_back(spawn({"wireplumber"}, true));
    pids_.push_back(spawn({"pipewire-pulse"}, true));
    if (!wait_for_socket()) return false;
    // The devices of the script, through pactl (the protocol module is the service itself); the
    // session manager takes up a default only once it has seen the new device.
    std::istringstream lines(setup_);
    std::string line;
    const std::string pactl = "PULSE_SERVER='" + server() + "' pactl ";
    while (std::getline(lines, line)) {
      if (line.rfind("load-module ", 0) == 0) {
        run(pactl + line + " >/dev/null 2>&1");
      } else if (line.rfind("set-default-", 0) == 0) {
        const std::string kind = line.substr(12, line.find(' ') - 12);
        const std::string name = line.substr(line.find(' ') + 1);
        for (int i = 0; i < 100; ++i) {
          run(pactl + line + " 2>/dev/null");
          if (run(pactl + "get-default-" + kind + " 2>/dev/null") == name) break;
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
      }
    }
    return true;
  }

  void kill() {
    for (pid_t pid : pids_) ::kill(pid, SIGKILL);
    for (pid_t pid : pids_) {
      int status = 0;
      ::waitpid(pid, &status, 0);
    }
    pids_.clear();
  }

 private:
  pid_t spawn(const std::vector<std::string>& argv, bool keep_bus) {
    pid_t pid = ::fork();
    if (pid == 0) {
      ::setenv("XDG_RUNTIME_DIR", (dir_ / "runtime").c_str(), 1);
      ::setenv("HOME", dir_.c_str(), 1);
      ::unsetenv("PULSE_SERVER");
      // The shared PulseAudio daemon holds its bus name; PipeWire's session manager needs the bus.
      if (!keep_bus) ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
      std::string log = (dir_ / "server.log").string();
      std::freopen(log.c_str(), "a", stdout);
      std::freopen(log.c_str(), "a", stderr);
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
    return pid;
  }

  bool wait_for_socket() const {
    for (int i = 0; i < 100; ++i) {
      if (std::filesystem::exists(socket())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  std::filesystem::path dir_;
  std::string setup_;
  bool pipewire_;
  std::vector<pid_t> pids_;
};

}  // namespace vokt::testing::pulse
