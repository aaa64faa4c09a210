#include "audio/temp_files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vokt::audio {
namespace {

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

std::string replace_invalid_utf8(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t len = b0 < 0x80 ? 1 : (b0 >= 0xC2 && b0 <= 0xDF) ? 2 : (b0 >= 0xE0 && b0 <= 0xEF) ? 3
                                  : (b0 >= 0xF0 && b0 <= 0xF4) ? 4 : 0;
    bool ok = len != 0 && i + len <= s.size();
    for (std::size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    if (ok && len == 3) {
      auto b1 = static_cast<unsigned char>(s[i + 1]);
      ok = !(b0 == 0xE0 && b1 < 0xA0) && !(b0 == 0xED && b1 >= 0xA0);
    }
    if (ok && len == 4) {
      auto b1 = static_cast<unsigned char>(s[i + 1]);
      ok = !(b0 == 0xF0 && b1 < 0x90) && !(b0 == 0xF4 && b1 >= 0x90);
    }
    if (ok) {
      out.append(s, i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

Status ensure_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return ok_status();
  // Create each missing level with 0700.
  std::filesystem::path partial;
  for (const auto& part : dir) {
    partial /= part;
    if (std::filesystem::is_directory(partial, ec)) continue;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
      return Error{std::string(std::strerror(errno))};
    }
  }
  return ok_status();
}

}  // namespace

Result<std::filesystem::path> system_temp_dir() {
  std::filesystem::path dir;
  std::string tmpdir = env("TMPDIR");
  if (!tmpdir.empty()) {
    dir = tmpdir;
  } else {
    std::string cache = env("XDG_CACHE_HOME");
    if (cache.empty() || cache.front() != '/') {
      std::string home = env("HOME");
      if (home.empty()) return Error{"Hittar ingen temporär katalog (HOME saknas)."};
      cache = home + "/.cache";
    }
    dir = std::filesystem::path(cache) / "com.vokt.desktop" / "tmp";
  }
  auto made = ensure_dir(dir);
  if (!made) return Error{made.error()};
  return dir;
}

Result<int> create_exclusive(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Error{std::error_code(errno, std::generic_category()).message()};
  return fd;
}

std::string path_text(const std::filesystem::path& path) { return replace_invalid_utf8(path.string()); }

}  // namespace vokt::audio
