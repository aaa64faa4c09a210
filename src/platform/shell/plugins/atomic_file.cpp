/*
 * Writes a file's new content under a temporary name in the target's own folder and renames it
 * into place. begin opens the folder and the temporary file, write appends to it, and commit syncs
 * and renames; replace_file runs the three in a row. The two descriptors carry the state: once
 * commit succeeds both are -1, so later calls fail with EBADF and the destructor has nothing left
 * to remove.
 */
#include "platform/shell/plugins/atomic_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "lib/core/fd_io.h"

namespace vokt::shell::plugins {

namespace {

Error failure(const std::filesystem::path& target, int error) {
  return Error{fmt::format("Filen {} kunde inte sparas: {}", target.string(), std::strerror(error))};
}

// Six random bytes become twelve hex digits, high half first: the byte 0xAF adds "af". getrandom
// may return fewer bytes than asked for, so the loop continues from where it stopped.
std::string random_suffix() {
  unsigned char raw[6] = {};
  std::size_t got = 0;
  while (got < sizeof raw) {
    const ssize_t n = getrandom(raw + got, sizeof raw - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string text;
  for (unsigned char b : raw) {
    text += hex[b >> 4];
    text += hex[b & 15];
  }
  return text;
}

}  // namespace

Result<AtomicFile> AtomicFile::begin(const std::filesystem::path& target, std::optional<mode_t> mode) {
  if (!target.is_absolute() || !target.has_filename()) return Error{fmt::format("Ogiltig sökväg: {}", target.string())};
  const std::string name = target.filename().string();
  const int dir_fd = ::open(target.parent_path().c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC);
  if (dir_fd < 0) return failure(target, errno);
  struct stat old {};
  // A regular file passes on its permission bits without the file type, so 0100640 gives 0640. If
  // no mode is found, the 0666 passed to openat stands, cut down by the umask.
  if (!mode && ::fstatat(dir_fd, name.c_str(), &old, 0) == 0 && S_ISREG(old.st_mode)) mode = old.st_mode & 07777;
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string temp_name = "." + name + "." + random_suffix() + ".tmp";
    const int fd = ::openat(dir_fd, temp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      // From here the object owns both descriptors, so the early return below also closes them and
      // removes the temporary file.
      AtomicFile file(target, dir_fd, fd, std::move(temp_name));
      if (mode && ::fchmod(fd, *mode) != 0) return failure(target, errno);
      return file;
    }
    // A name already taken is worth another try with a new suffix; other errors would only repeat.
    // errno is saved first because close may overwrite it.
    if (errno != EEXIST) {
      const int error = errno;
      ::close(dir_fd);
      return failure(target, error);
    }
  }
  ::close(dir_fd);
  return failure(target, EEXIST);
}

// The source's descriptors become -1, so its destructor neither closes them nor unlinks the file
// that now belongs to the new object.
AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : target_(std::move(other.target_)),
      dir_fd_(std::exchange(other.dir_fd_, -1)),
      fd_(std::exchange(other.fd_, -1)),
      temp_name_(std::move(other.temp_name_)) {}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::discard() {
  // An open fd_ means the temporary file was never renamed. The unlink goes through dir_fd_, so
  // the folder must be closed last.
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
    (void)::unlinkat(dir_fd_, temp_name_.c_str(), 0);
  }
  if (dir_fd_ >= 0) {
    ::close(dir_fd_);
    dir_fd_ = -1;
  }
}

Status AtomicFile::write(std::span<const std::uint8_t> bytes) {
  if (fd_ < 0) return failure(target_, EBADF);
  if (const int err = write_all_or_errno(fd_, bytes.data(), bytes.size()); err != 0) return failure(target_, err);
  return ok_status();
}

Status AtomicFile::commit() {
  if (fd_ < 0) return failure(target_, EBADF);
  // The bytes must reach the disk before the rename, or a crash could leave the target's name on
  // incomplete content. When either step fails, fd_ stays open and the destructor removes the
  // temporary file.
  if (::fsync(fd_) != 0) return failure(target_, errno);
  const std::string name = target_.filename().string();
  if (::renameat(dir_fd_, temp_name_.c_str(), dir_fd_, name.c_str()) != 0) return failure(target_, errno);
  ::close(fd_);
  fd_ = -1;
  // The rename itself is durable only once the folder is synced; the file is already in place.
  (void)::fsync(dir_fd_);
  ::close(dir_fd_);
  dir_fd_ = -1;
  return ok_status();
}

Status replace_file(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                    std::optional<mode_t> mode) {
  auto file = AtomicFile::begin(target, mode);
  if (!file) return Error{file.error()};
  if (auto written = file.value().write(bytes); !written) return written;
  return file.value().commit();
}

}  // namespace vokt::shell::plugins
