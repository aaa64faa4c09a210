/*
 * Finds the temporary folder, making sure on each call that it exists, and opens new files in a
 * way that never reuses an existing one.
 */
#include "audio/temp_files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/core/fd_io.h"
#include "lib/core/utf8.h"
#include "lib/paths/folders.h"

namespace vokt::audio {

Result<std::filesystem::path> system_temp_dir() {
  auto dir = temp_dir_path();
  if (!dir) return Error{"Hittar ingen temporär katalog (HOME saknas)."};
  if (auto made = ensure_private_dir(dir.value()); !made) return Error{made.error()};
  return dir;
}

Result<int> create_exclusive(const std::filesystem::path& path) {
  // A name already taken is an error, so an existing file is never truncated. The caller owns the
  // descriptor and has to close it.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Error{errno_text(errno)};
  return fd;
}

std::string path_text(const std::filesystem::path& path) { return utf8_lossy(path.string()); }

}  // namespace vokt::audio
