/*
 * Walks the numbered directories of /proc and takes name, state and parent of a process from its
 * stat line. Both public functions rest on that one reader and read afresh on each call, so an
 * answer is a snapshot that may be outdated as soon as it is returned.
 */
#include "platform/shell/child_processes.h"

#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

namespace vokt::shell {

namespace {

struct ProcessStat {
  std::string name;
  char state = 0;
  pid_t parent = 0;
};

// /proc/<pid>/stat: "pid (name) state ppid ..."; the name may hold blanks and parentheses,
// so it ends at the last ')'.
std::optional<ProcessStat> read_stat(const std::filesystem::path& dir) {
  std::ifstream in(dir / "stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  const auto open = line.find('(');
  const auto close = line.rfind(')');
  // In "42 (a) b) S 7" the last ')' is at 8, so the state is at 10 and the parent's number begins
  // at 12; a line too short for that yields nothing.
  if (open == std::string::npos || close == std::string::npos || close < open || close + 4 >= line.size())
    return std::nullopt;
  ProcessStat stat;
  stat.name = line.substr(open + 1, close - open - 1);
  stat.state = line[close + 2];
  const char* first = line.data() + close + 4;
  const char* last = line.data() + line.size();
  if (std::from_chars(first, last, stat.parent).ec != std::errc{}) return std::nullopt;
  return stat;
}

}  // namespace

std::vector<pid_t> children_named(std::string_view prefix) {
  std::vector<pid_t> children;
  const pid_t self = ::getpid();
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    pid_t pid = 0;
    if (std::from_chars(name.data(), name.data() + name.size(), pid).ptr != name.data() + name.size()) continue;
    const auto stat = read_stat(entry.path());
    // Only direct children count; a zombie child is listed too, since its state is not looked at.
    if (stat && stat->parent == self && stat->name.starts_with(prefix)) children.push_back(pid);
  }
  return children;
}

bool process_ended(pid_t pid) {
  const auto stat = read_stat(std::filesystem::path("/proc") / std::to_string(pid));
  // A stat line that cannot be read or parsed counts as ended as well.
  return !stat || stat->state == 'Z' || stat->state == 'X';
}

}  // namespace vokt::shell
