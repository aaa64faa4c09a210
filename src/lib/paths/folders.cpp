/*
 * Works out folder paths from environment variables, with the home folder as the fallback, and
 * creates a folder chain on request. The path functions read the environment anew on each call and
 * create nothing, so a caller passes the result to ensure_private_dir before writing there. A
 * missing home folder becomes an error only when the variable asked for first gave no absolute
 * path.
 */
#include "lib/paths/folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace vokt {

namespace fs = std::filesystem;

std::optional<fs::path> absolute_env_path(const char* variable) {
  const char* value = std::getenv(variable);
  // The first-character test also turns away an empty value, whose first character is the
  // terminator.
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return fs::path(value);
}

std::optional<fs::path> home_dir() {
  if (auto home = absolute_env_path("HOME")) return home;
  // getpwuid_r places the entry's strings in this buffer, so pw_dir must be copied into a path
  // before the function returns.
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry gives 0 with `found` still null, hence both tests.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return fs::path(found->pw_dir);
  }
  return std::nullopt;
}

namespace {

// An XDG base folder: the variable when absolute, else the home folder joined with `fallback`.
Result<fs::path> xdg_base(const char* variable, std::string_view fallback) {
  if (auto base = absolute_env_path(variable)) return *base;
  auto home = home_dir();
  if (!home) return Error{std::string(kNoHomeText)};
  return *home / fs::path(std::string(fallback));
}

}  // namespace

Result<fs::path> app_data_dir_path(std::string_view identifier) {
  auto base = xdg_base("XDG_DATA_HOME", ".local/share");
  if (!base) return base;
  return base.value() / std::string(identifier);
}

bool data_dir_overridden() { return std::getenv("VOKT_DATA_DIR") != nullptr; }

Result<fs::path> mcp_data_dir_path() {
  if (data_dir_overridden()) {
    const fs::path given(std::getenv("VOKT_DATA_DIR"));
    if (given.empty()) return given;  // set but empty: the server reports it cannot open the library
    std::error_code ec;
    fs::path absolute = fs::absolute(given, ec);
    // When the working folder cannot be read, the relative path is passed on as given.
    return ec ? given : absolute;
  }
  return app_data_dir_path();
}

Result<fs::path> temp_dir_path() {
  // TMPDIR is used as it stands, while the cache fallback gets the identifier and "tmp" appended.
  if (auto tmpdir = absolute_env_path("TMPDIR")) return *tmpdir;
  auto base = xdg_base("XDG_CACHE_HOME", ".cache");
  if (!base) return base;
  return base.value() / std::string(kAppIdentifier) / "tmp";
}

Status ensure_private_dir(const fs::path& dir) {
  fs::path partial;
  for (const fs::path& part : dir) {
    if (part.empty()) continue;  // a trailing separator
    partial /= part;
    // For /a/b this tries /, /a and /a/b in turn. Accepting EEXIST instead of looking first means
    // another process may create the same level meanwhile.
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
      return Error{fmt::format("kan inte skapa {}: {}", partial.string(), std::strerror(errno))};
    }
  }
  // EEXIST is also the answer for a plain file, so the end result is checked here. stat follows
  // links, so a link to a folder passes.
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0)
    return Error{fmt::format("kan inte läsa {}: {}", dir.string(), std::strerror(errno))};
  if (!S_ISDIR(st.st_mode)) return Error{fmt::format("{} är ingen katalog", dir.string())};
  return ok_status();
}

}  // namespace vokt
