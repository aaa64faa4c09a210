/*
 * Reads the start time from a session WAV's name, checks and mends its header, and stores the file
 * as a recording without segments. The three public functions share no state; the time and
 * duration that the first two yield are what the third takes. The check walks the RIFF chunks to
 * the data chunk, derives the right sizes from the file's real length and writes only if something
 * differs. Its helpers report failure through errno, which io_error turns into text, so nothing
 * may disturb errno in between.
 */
#include "audio/session_wav.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "audio/session_finalize.h"
#include "audio/temp_files.h"

namespace vokt::audio {
namespace {

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// Assembles the bytes by hand, so neither host byte order nor alignment matters: 80 3E 00 00 gives
// 16000. Each byte is widened before the shift, since a top byte of 0x80 or more would not fit a
// signed int.
std::uint32_t le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t le16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// Reads exactly n bytes at offset; false with errno set (0 for a short read).
bool read_at(int fd, unsigned char* buf, std::size_t n, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < n) {
    ssize_t r = ::pread(fd, buf + done, n - done, static_cast<off_t>(offset + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (r == 0) {
      // pread does not set errno at the end of the file; the 0 tells io_error to report an
      // unexpected end instead of a stale error.
      errno = 0;
      return false;
    }
    done += static_cast<std::size_t>(r);
  }
  return true;
}

bool write_u32_at(int fd, std::uint32_t value, std::uint64_t offset) {
  unsigned char b[4];
  for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>((value >> (8 * i)) & 0xFF);
  ssize_t w;
  do {
    w = ::pwrite(fd, b, 4, static_cast<off_t>(offset));
  } while (w < 0 && errno == EINTR);
  if (w != 4) {
    // A short write sets no errno either, so EIO stands in for it.
    if (w >= 0) errno = EIO;
    return false;
  }
  return true;
}

Error io_error() { return Error{errno == 0 ? std::string("unexpected end of file") : errno_text(errno)}; }

}  // namespace

std::optional<std::uint64_t> parse_session_file_timestamp(std::string_view name) {
  constexpr std::string_view prefix = "session_";
  constexpr std::string_view suffix = ".wav";
  // Shorter names must leave here, because the unsigned subtractions below would wrap.
  if (name.size() < prefix.size() + suffix.size()) return std::nullopt;
  if (name.substr(0, prefix.size()) != prefix || name.substr(name.size() - suffix.size()) != suffix) {
    return std::nullopt;
  }
  std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  // At most 17 digits also means that the value cannot overflow 64 bits.
  if (digits.size() < 10 || digits.size() > 17) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  // 1700000000123456 becomes 1700000000123; the remainder is dropped.
  return value / 1000;
}

Result<SessionWavCheck> check_and_repair_session_wav(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return Error{errno_text(errno)};
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return Error{errno_text(errno)};
  const auto size = static_cast<std::uint64_t>(st.st_size);

  SessionWavCheck result;
  unsigned char head[12];
  if (size <= 11) return result;
  if (!read_at(fd.get(), head, 12, 0)) return io_error();
  if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) return result;
  const std::uint32_t riff_field = le32(head + 4);

  bool format_ok = false;
  std::uint64_t pos = 12;
  std::optional<std::uint64_t> data_pos;
  std::uint32_t data_field = 0;
  while (pos + 8 <= size) {
    unsigned char chunk[8];
    if (!read_at(fd.get(), chunk, 8, pos)) return io_error();
    std::uint32_t chunk_size = le32(chunk + 4);
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (chunk_size < 16 || pos + 8 + 16 > size) return result;
      unsigned char fmt[16];
      if (!read_at(fd.get(), fmt, 16, pos + 8)) return io_error();
      std::uint16_t tag = le16(fmt);
      // Tag 1 is plain PCM, 65534 the extensible form. The channel count needs no reading: 4 bytes
      // per frame at 16 bits a sample can only be two channels.
      format_ok = (tag == 1 || tag == 65534) && le32(fmt + 4) == 16000 && le16(fmt + 12) == 4 && le16(fmt + 14) == 16;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      // The format chunk has to come before the data chunk; a file in the other order is not
      // accepted.
      if (!format_ok) return result;
      data_pos = pos;
      data_field = chunk_size;
      break;
    }
    // RIFF pads odd chunks to an even length: a size of 5 moves on by 8 + 5 + 1 = 14. In 64 bits a
    // huge size field ends the loop instead of wrapping round.
    pos += 8 + static_cast<std::uint64_t>(chunk_size) + (chunk_size % 2);
  }
  if (!data_pos) return result;

  const std::uint64_t p = *data_pos;
  const std::uint64_t d = p + 8;
  const std::uint64_t available = size - d;
  const std::uint64_t limit = d <= 0xFFFFFFFFull ? 0xFFFFFFFFull - d : 0;
  // The limit keeps both size fields within 32 bits, and the division drops a partial frame. For
  // data starting at 44 in a file of 1051 bytes, 1007 are available and 1004 are kept; the RIFF
  // field becomes 36 + 1004 = 1040, the new length of 1048 less 8.
  const std::uint64_t n = std::min(available, limit) / 4 * 4;
  const auto expected_riff = static_cast<std::uint32_t>(p + n);
  result.is_recording = true;
  result.data_bytes = n;
  if (n == data_field && available == n && riff_field == expected_riff) return result;

  result.repaired = true;
  // If the repair stops after this cut or between the two writes, a later check still finds a
  // field that disagrees and repairs again.
  if (available != n && ::ftruncate(fd.get(), static_cast<off_t>(d + n)) != 0) return io_error();
  if (!write_u32_at(fd.get(), expected_riff, 4)) return io_error();
  if (!write_u32_at(fd.get(), static_cast<std::uint32_t>(n), p + 4)) return io_error();
  if (::fsync(fd.get()) != 0) return io_error();
  // Closed by hand because the destructor of Fd would discard an error from close.
  int raw = fd.release();
  if (::close(raw) != 0) return io_error();
  return result;
}

Result<Recording> save_recovered_recording(const DatabaseManager& db, const std::filesystem::path& path,
                                           std::uint64_t created_unix_ms, double duration_sec,
                                           const std::string& processing_state) {
  Recording row;
  row.filename = path_text(path.filename());
  row.file_path = path_text(path);
  row.duration_sec = duration_sec;
  row.created_at = rfc3339_utc_ms(created_unix_ms);
  row.sync_status = "local";
  row.processing_state = processing_state;
  auto saved = db.save_recording(row, {});
  if (!saved) return saved;
  // Age-based retention reads the last-write time.
  struct timespec times[2];
  // The access time is left alone and only the last-write time is set. The path comes from the
  // saved row, as the file may have moved. A failure here is ignored: the recording is already
  // saved.
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = 0;
  times[1].tv_nsec = UTIME_NOW;
  (void)::utimensat(AT_FDCWD, saved.value().file_path.c_str(), times, 0);
  return saved;
}

}  // namespace vokt::audio
