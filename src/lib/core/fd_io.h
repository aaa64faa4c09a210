#pragma once
// The system error text of an errno value, and the write loops over a file descriptor that
// retry after a signal and after short writes.

#include <cerrno>
#include <cstddef>
#include <string>
#include <system_error>

#include <sys/types.h>
#include <unistd.h>

#include "lib/core/result.h"

namespace vokt {

// The C library's message for `err` ("No such file or directory").
inline std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// Writes all `size` bytes; answers 0, or the errno of the write that failed.
inline int write_all_or_errno(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

// Writes all `size` bytes; the error is errno_text of the failed write.
inline Status write_all(int fd, const void* data, std::size_t size) {
  if (const int err = write_all_or_errno(fd, data, size); err != 0) return Error{errno_text(err)};
  return ok_status();
}

// Writes all `size` bytes at `offset`, leaving the file position alone.
inline Status pwrite_all(int fd, const void* data, std::size_t size, off_t offset) {
  const auto* p = static_cast<const unsigned char*>(data);
  while (size > 0) {
    ssize_t n = ::pwrite(fd, p, size, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error{errno_text(errno)};
    }
    p += n;
    size -= static_cast<std::size_t>(n);
    offset += n;
  }
  return ok_status();
}

}  // namespace vokt
