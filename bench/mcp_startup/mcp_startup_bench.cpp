// `vokt --mcp` from exec to its answer to initialize, and its peak resident memory, on an empty
// data folder; beside the same for a program that only links SQLite, ICU and libcurl. The two
// are started in turn, several rounds; the best and the median of each are printed.
//
//   vokt_mcp_startup_bench VOKT FLOOR [ROUNDS]

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Times two programs from spawn to their first full line of output and compares them. main
// alternates between them with the same input, environment and data folder, so that a change in
// machine load touches both, and collects the results in one Figures for each. run_once does the
// measuring and ends the child itself. A single run without an answer stops the benchmark with
// exit code 1.
constexpr const char* kInitialize =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})"
    "\n";

std::int64_t monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // The cast comes before the multiplication so that the product is computed in 64 bits.
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

long peak_rss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

// The -1 defaults mean "not measured"; main takes a negative answer_ms as a failed run.
struct Run {
  double answer_ms = -1;
  long peak_kib = -1;
};

// Starts the program with the initialize line already waiting on its input, times the first
// line of output and reads the peak memory while it still runs.
Run run_once(const std::string& program, bool mcp, const fs::path& data_dir) {
  int in[2], out[2];
  // O_CLOEXEC keeps the child from inheriting the four original descriptors. The copies that dup2
  // makes on 0 and 1 do not carry the flag and survive the exec.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return {};
  // The line is far smaller than a pipe's buffer, so this write does not block although nobody
  // reads yet.
  if (::write(in[1], kInitialize, std::strlen(kInitialize)) < 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string path = program;
  std::string flag = "--mcp";
  // Without the flag the second slot is null and ends the list early. The strings behind argv and
  // envp must live until the spawn returns.
  char* argv[] = {path.data(), mcp ? flag.data() : nullptr, nullptr};
  std::string data = "VOKT_DATA_DIR=" + data_dir.string();
  std::string search = "PATH=/usr/bin:/bin";
  char* envp[] = {data.data(), search.data(), nullptr};
  pid_t pid = -1;
  // Pipe set-up is left out of the time; creating the process is part of it.
  const std::int64_t start = monotonic_ns();
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp);
  // The parent then drops its copies of the child's ends. If out[1] stayed open here, a child that
  // died would never show end of file and the loop below would wait for its timeout.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  Run run;
  if (spawned == 0) {
    pollfd p{out[0], POLLIN, 0};
    char buffer[4096];
    std::string got;
    // The answer may come in pieces, so reading goes on until a newline is there. The 30 seconds
    // apply to each wait, not to the whole loop.
    while (got.find('\n') == std::string::npos && ::poll(&p, 1, 30000) > 0) {
      const ssize_t n = ::read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    if (got.find('\n') != std::string::npos) run.answer_ms = static_cast<double>(monotonic_ns() - start) / 1e6;
    // This has to come before the kill, as a process that has ended has no memory figures. Its
    // input is still open at this point, so it has not seen end of file.
    run.peak_kib = peak_rss_kib(pid);
    ::close(in[1]);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  } else {
    ::close(in[1]);
  }
  ::close(out[0]);
  return run;
}

// best() and median() both need at least one time in ms.
struct Figures {
  std::vector<double> ms;
  long peak_kib = 0;
  double best() const { return *std::min_element(ms.begin(), ms.end()); }
  double median() const {
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    // For an even number of runs this is the upper middle value: with the default 20, the eleventh
    // in order.
    return sorted[sorted.size() / 2];
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s VOKT FLOOR [ROUNDS]\n", argv[0]);
    return 2;
  }
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 20;
  // mkdtemp writes the chosen name over the X characters, so it needs a string that can be
  // changed.
  std::string templ = (fs::temp_directory_path() / "vokt-mcp-startup.XXXXXX").string();
  const fs::path data_dir = ::mkdtemp(templ.data());
  Figures vokt, floor;
  for (int i = 0; i < rounds; ++i) {
    for (const bool mcp : {true, false}) {
      const Run r = run_once(mcp ? argv[1] : argv[2], mcp, data_dir);
      if (r.answer_ms < 0) {
        std::printf("%s: no answer\n", mcp ? "vokt --mcp" : "floor");
        fs::remove_all(data_dir);
        return 1;
      }
      Figures& f = mcp ? vokt : floor;
      f.ms.push_back(r.answer_ms);
      // The maximum starts at 0, so a run whose peak is unknown (-1) leaves the figure as it was.
      f.peak_kib = std::max(f.peak_kib, r.peak_kib);
    }
  }
  fs::remove_all(data_dir);
  std::printf("%-34s %10s %10s %12s\n", "", "best ms", "median ms", "peak RSS");
  std::printf("%-34s %10.2f %10.2f %9ld KiB\n", "vokt --mcp, exec -> initialize", vokt.best(), vokt.median(),
              vokt.peak_kib);
  std::printf("%-34s %10.2f %10.2f %9ld KiB\n", "SQLite+ICU+libcurl program", floor.best(), floor.median(),
              floor.peak_kib);
  std::printf("ratio: best %.2fx, median %.2fx (goal: at most 5x); peak RSS %.1f MiB (goal: under 20 MiB); %d rounds\n",
              vokt.best() / floor.best(), vokt.median() / floor.median(), static_cast<double>(vokt.peak_kib) / 1024.0,
              rounds);
  return 0;
}
