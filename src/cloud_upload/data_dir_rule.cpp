/*
 * Creates temporary files whose names come from the clock and whose uniqueness comes from the file
 * system. create_exclusive_temp reads the time and hands it to create_exclusive_temp_at, which
 * counts upward until a name is free. A caller tells the results apart by clock_failed first, then
 * by an empty path.
 */
#include "cloud_upload/data_dir_rule.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "cloud_upload/http_upload.h"
#include "lib/core/fd_io.h"
#include "lib/core/utf8.h"

namespace vokt::cloud_upload {

namespace fs = std::filesystem;

Result<std::uint64_t> unix_micros() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return Error{"system clock is set before the Unix epoch"};
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(since).count());
}

TempName create_exclusive_temp(const fs::path& folder, std::string_view prefix, std::string_view suffix) {
  TempName result;
  auto micros = unix_micros();
  if (!micros) {
    result.clock_failed = true;
    result.error = micros.error();
    return result;
  }
  return create_exclusive_temp_at(folder, prefix, suffix, micros.value());
}

TempName create_exclusive_temp_at(const fs::path& folder, std::string_view prefix, std::string_view suffix,
                                  std::uint64_t number) {
  TempName result;
  // If the names for 1700 and 1701 exist, the file gets 1702. After 1000 taken names it gives up
  // with the text for EEXIST.
  for (int attempt = 0; attempt < 1000; ++attempt, ++number) {
    fs::path candidate = folder / fmt::format("{}{}{}", prefix, number, suffix);
    int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      result.path = candidate;
      return result;
    }
    // Only a taken name is worth another number; other errors end the search at once.
    if (errno != EEXIST) {
      result.error = errno_text(errno);
      return result;
    }
  }
  result.error = errno_text(EEXIST);
  return result;
}

std::string path_text(const fs::path& path) { return utf8_lossy(path.native()); }

}  // namespace vokt::cloud_upload
