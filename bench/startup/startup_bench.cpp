// Start-up benchmark of the windowed program: time from exec to the page's load event, and
// the resident memory once it idles. Usage: vokt_startup_bench APP [RUNS]

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Starts two windowed programs in turn and compares when their page has loaded and how much memory
// they hold once idle. The started program stamps the load event into a report file, which
// run_once polls; the stamp and the start time share the system-wide monotonic clock, so their
// difference is valid across processes. run_once then sums the memory of the process and its
// children before ending it. record prints the run and adds it to a Series, and main compares the
// lowest values of both.
extern char** environ;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::int64_t monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// This is the memory held now, not the peak. A process that has gone gives 0, so it adds nothing
// to the sum.
long rss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// Finds direct children only, by reading the parent id of each process in /proc; grandchildren are
// not included.
std::vector<std::pair<pid_t, std::string>> children_of(pid_t parent) {
  std::vector<std::pair<pid_t, std::string>> found;
  DIR* proc = opendir("/proc");
  while (dirent* e = proc ? readdir(proc) : nullptr) {
    // Entries that are not processes, such as "self", turn into 0 and are skipped.
    const pid_t pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    // A process name may itself contain blanks and parentheses, so the last ')' marks its end.
    // "1234 (a) b) S 1200" gives the name "a) b", state S and parent 1200.
    const auto close = stat.rfind(')');
    // A process can vanish between the listing and this read, which leaves the text empty.
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent) found.emplace_back(pid, stat.substr(stat.find('(') + 1, close - stat.find('(') - 1));
  }
  if (proc) closedir(proc);
  return found;
}

struct Run {
  double load_ms = -1;
  long main_kib = 0;
  long children_kib = 0;
  std::string children;
};

Run run_once(const std::string& app, const fs::path& home) {
  Run result;
  const fs::path report = home / "load.txt";
  // The load time is appended to the report, so a line left from before would be taken as this
  // run's answer.
  fs::remove(report);
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    // The old entries are dropped rather than followed by new ones, because with duplicates a
    // lookup commonly finds the first.
    if (entry.rfind("HOME=", 0) == 0 || entry.rfind("XDG_DATA_HOME=", 0) == 0 || entry.rfind("XDG_CACHE_HOME=", 0) == 0)
      continue;
    env_text.push_back(entry);
  }
  env_text.push_back("HOME=" + home.string());
  env_text.push_back("XDG_DATA_HOME=" + (home / "data").string());
  env_text.push_back("XDG_CACHE_HOME=" + (home / "cache").string());
  env_text.push_back("VOKT_BENCH_REPORT=" + report.string());
  std::vector<char*> envp;
  // envp points into the strings of env_text, so that vector must not change between here and the
  // spawn.
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string path = app;
  char* argv[] = {path.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const std::int64_t start = monotonic_ns();
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp.data()) != 0) return result;
  posix_spawn_file_actions_destroy(&actions);

  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string text = read_file(report);
    // The closing newline shows that the number was written in full; without it a half-written one
    // could be parsed.
    if (!text.empty() && text.back() == '\n') {
      // atoll stops at the first newline, so a later load event has no effect. A start of
      // 5,000,000,000 ns and a stamp of 5,412,000,000 ns give 412.0 ms.
      result.load_ms = static_cast<double>(std::atoll(text.c_str()) - start) / 1e6;
      break;
    }
    // The pause does not blur the result, as the time comes from the stamp and not from when it is
    // noticed.
    std::this_thread::sleep_for(1ms);
  }
  if (result.load_ms >= 0) {
    std::this_thread::sleep_for(3s);  // idle
    result.main_kib = rss_kib(pid);
    // The children must be looked up while the parent lives; after its exit they would have
    // another parent id.
    for (const auto& [child, name] : children_of(pid)) {
      const long kib = rss_kib(child);
      result.children_kib += kib;
      result.children += " " + name + "=" + std::to_string(kib / 1024) + "MiB";
    }
  }
  // The wait has no time limit, so the program has to end on SIGTERM. Reaping it here also keeps
  // it from overlapping the next run.
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  return result;
}


// A failed run enters neither list, so both keep the same length and order.
struct Series {
  std::vector<double> loads;
  std::vector<long> rss_kib;  // main process and web view processes together
};

void record(Series& series, const Run& r, const char* who, int run) {
  if (r.load_ms < 0) {
    std::printf("%s run %d: the page did not load within 30 s\n", who, run);
    return;
  }
  series.loads.push_back(r.load_ms);
  // Pages shared between the processes are counted once for each of them, so the sum can exceed
  // the memory really in use.
  series.rss_kib.push_back(r.main_kib + r.children_kib);
  std::printf("%s run %d: exec -> page load %.1f ms; idle VmRSS main %ld MiB, web view processes %ld MiB (%s )\n", who,
              run, r.load_ms, r.main_kib / 1024, r.children_kib / 1024, r.children.c_str());
}

}  // namespace

// Usage: vokt_startup_bench APP FLOOR [RUNS]. The program and the floor start in turn, each with
// a fresh home, so that both see the same machine; the best run of each is compared.
int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: vokt_startup_bench APP FLOOR [RUNS]\n");
    return 2;
  }
  const int runs = argc > 3 ? std::atoi(argv[3]) : 5;
  Series app, floor;
  for (int i = 0; i < runs; ++i) {
    for (int which = 0; which < 2; ++which) {
      // Process id, round and program number together make the folder name differ from run to run.
      const fs::path home = fs::temp_directory_path() / ("vokt-startup-bench-" + std::to_string(getpid()) + "-" +
                                                         std::to_string(i) + "-" + std::to_string(which));
      fs::create_directories(home);
      const Run r = run_once(argv[1 + which], home);
      record(which == 0 ? app : floor, r, which == 0 ? "program" : "bare web view", i + 1);
      fs::remove_all(home);
    }
  }
  // One loaded page for each program is enough to go on; the minimums below need a value to point
  // at.
  if (app.loads.empty() || floor.loads.empty()) return 1;
  const double app_load = *std::min_element(app.loads.begin(), app.loads.end());
  const double floor_load = *std::min_element(floor.loads.begin(), floor.loads.end());
  // The lowest memory is chosen apart from the lowest load time, so the two may come from
  // different runs.
  const long app_rss = *std::min_element(app.rss_kib.begin(), app.rss_kib.end());
  const long floor_rss = *std::min_element(floor.rss_kib.begin(), floor.rss_kib.end());
  std::printf("exec -> page load, best of %d: program %.1f ms, bare web view %.1f ms, ratio %.3f (goal <= 1.05)\n",
              runs, app_load, floor_load, app_load / floor_load);
  std::printf("idle RSS, best of %d: program %ld MiB, bare web view %ld MiB, ratio %.3f (goal <= 1.05)\n", runs,
              app_rss / 1024, floor_rss / 1024, static_cast<double>(app_rss) / static_cast<double>(floor_rss));
  return 0;
}
