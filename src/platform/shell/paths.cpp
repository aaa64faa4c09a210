#include "platform/shell/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace vokt::shell {

namespace fs = std::filesystem;

namespace {

std::string home_dir() {
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') return home;
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/')
    return found->pw_dir;
  return {};
}

}  // namespace

Result<fs::path> resolve_app_data_dir(std::string_view identifier) {
  fs::path base;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') {
    base = xdg;
  } else {
    std::string home = home_dir();
    if (home.empty()) return Error{"hittar ingen hemkatalog"};
    base = fs::path(home) / ".local" / "share";
  }
  const fs::path dir = base / std::string(identifier);

  fs::path partial;
  for (const fs::path& part : dir) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
      return Error{fmt::format("kan inte skapa {}: {}", partial.string(), std::strerror(errno))};
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0)
    return Error{fmt::format("kan inte läsa {}: {}", dir.string(), std::strerror(errno))};
  if (!S_ISDIR(st.st_mode)) return Error{fmt::format("{} är ingen katalog", dir.string())};
  return dir;
}

Result<fs::path> executable_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return Error{fmt::format("hittar inte programfilen: {}", ec.message())};
  return exe.parent_path();
}

}  // namespace vokt::shell
