/*
 * Moves files without overwriting, compares and resolves paths, and words operating system errors.
 * A move tries the cheapest and strictest way first: an atomic no-replace rename, then a check
 * followed by a plain rename, then a copy and a removal of the source. Each way refuses a
 * destination that it finds taken.
 */
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "database/json_writer.h"
#include "database/library_internal.h"
#include "lib/core/fd_io.h"
#include "lib/core/utf8.h"
#include "lib/logging/log_line.h"

namespace vokt::db {
namespace {

// Copies `source` into a newly created `destination` (never an existing one). Answers 0 or the
// errno of the failure; a partly written destination is removed again.
int copy_to_new_file(const std::filesystem::path& source, const std::filesystem::path& destination) {
  // With O_NOFOLLOW a source that is itself a symbolic link fails with ELOOP, and its target is
  // not copied.
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) return errno;
  struct stat st {};
  if (::fstat(in, &st) != 0) {
    // errno is saved first because close may overwrite it.
    const int err = errno;
    ::close(in);
    return err;
  }
  // O_EXCL makes a taken name fail with EEXIST, so the unlink further down can only concern a file
  // created here. The mask passes on the permission bits but not set-user-id and the like.
  const int out = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, st.st_mode & 0777);
  if (out < 0) {
    const int err = errno;
    ::close(in);
    return err;
  }
  int err = 0;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(in, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    if (got == 0) break;
    err = write_all_or_errno(out, buffer, static_cast<std::size_t>(got));
    if (err != 0) break;
  }
  ::close(in);
  // Some file systems report a failed write only at close, so its result counts too, though an
  // earlier error is kept.
  if (::close(out) != 0 && err == 0) err = errno;
  if (err != 0) ::unlink(destination.c_str());
  return err;
}

}  // namespace

std::string os_error_text(int error_number) {
  return fmt::format("{} (os error {})", std::strerror(error_number), error_number);
}

// Only these two categories carry errno numbers; the value of another category would give an
// unrelated text.
std::string os_error_text(const std::error_code& ec) {
  if (ec.category() == std::generic_category() || ec.category() == std::system_category()) {
    return os_error_text(ec.value());
  }
  return ec.message();
}

Result<Unit> move_file_no_replace(const std::filesystem::path& source, const std::filesystem::path& destination,
                                  int* error_number) {
  const auto fail = [&](int err) -> Result<Unit> {
    if (error_number != nullptr) *error_number = err;
    return Error{os_error_text(err)};
  };
  if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0) {
    return ok_status();
  }
  int err = errno;
  if (err == EINVAL) {
    // The file system knows no RENAME_NOREPLACE: check, then rename.
    struct stat st {};
    // lstat also sees a dangling symbolic link, which stat would report as a free name.
    if (::lstat(destination.c_str(), &st) == 0) return fail(EEXIST);
    if (::rename(source.c_str(), destination.c_str()) == 0) return ok_status();
    err = errno;
  }
  // Other errors, such as EXDEV between file systems, go on to the copy. A missing source ends
  // there as well, with ENOENT from opening it.
  if (err == EEXIST) return fail(EEXIST);

  // Another file system (or another reason rename refused): copy, then remove the source.
  if (const int copy_err = copy_to_new_file(source, destination); copy_err != 0) return fail(copy_err);
  // The destination is complete by now, so a source that cannot be removed is only logged and the
  // move counts as done.
  if (::unlink(source.c_str()) != 0) {
    const int unlink_err = errno;
    log_line(fmt::format("Warning: could not delete {} after copying it: {}", path_to_text(source),
                         os_error_text(unlink_err)),
             LogStream::Stderr);
  }
  return ok_status();
}

// Compares whole components, so "/a/recordings2/x" is not within "/a/recordings", while the folder
// itself is. Nothing is resolved: links and ".." must be dealt with beforehand, as entry_path
// does.
bool is_within(const std::filesystem::path& path, const std::filesystem::path& dir) {
  auto p = path.begin();
  for (auto d = dir.begin(); d != dir.end(); ++d) {
    if (d->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *d) return false;
    ++p;
  }
  return true;
}

// Resolves the folder but keeps the last name as it stands, so a symbolic link is answered as
// itself and not as its target. No value with `ec` clear means the path has no usable last name
// ("x/" or ".."); with `ec` set, the folder could not be resolved.
std::optional<std::filesystem::path> entry_path(const std::filesystem::path& path, std::error_code& ec) {
  ec.clear();
  const std::filesystem::path name = path.filename();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  std::filesystem::path canonical_folder = std::filesystem::canonical(folder, ec);
  if (ec) return std::nullopt;
  return canonical_folder / name;
}

std::string path_to_text(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

}  // namespace vokt::db
