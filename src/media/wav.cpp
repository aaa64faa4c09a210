/*
 * Builds 16-bit PCM WAV data in memory or on disk, reads WAV files back, and repairs the sizes of
 * a 16 kHz recording whose writing stopped early. A file on disk starts with zero size fields;
 * samples gather in a buffer, and finalize() flushes it before patching both fields in place. If
 * that step never runs, check_and_repair_session_wav() can derive the sizes from the file length
 * instead. Reading parses chunks up to the start of the data, and read_i16() continues from that
 * position, bounded by the declared sample count.
 */
#include "media/wav.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "lib/core/fd_io.h"

namespace vokt::media {
namespace {

constexpr std::size_t kBufferBytes = 8192;
// The RIFF field holds 36 plus the data length and must fit in 32 bits, which leaves 4294967259
// bytes, or 2147483629 whole 16-bit samples.
constexpr std::uint64_t kMaxDataBytes = 0xFFFFFFFFull - 36;
constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatFloat = 3;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;

// Assembling values byte by byte gives little-endian file order on any host and needs no alignment
// of p.
std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
void put16(unsigned char* p, std::uint16_t v) {
  p[0] = static_cast<unsigned char>(v & 0xFF);
  p[1] = static_cast<unsigned char>(v >> 8);
}
void put32(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>((v >> (8 * i)) & 0xFF);
}

// The clamp must come before the cast, because converting an out-of-range float to an integer is
// undefined. NaN passes through std::clamp unchanged, so both callers filter it out first.
// Examples: 0.5 gives 16383.5 and then 16383; -1.0 gives -32767; -1.1 gives -36043.7, clamped to
// -32768.
std::int16_t scale_clamp(float x) {
  float v = x * 32767.0f;
  v = std::clamp(v, -32768.0f, 32767.0f);
  return static_cast<std::int16_t>(v);  // truncation toward zero
}

const Error kClosed{"WAV-filen är redan stängd"};
const Error kTooLarge{"WAV-filen är för stor"};

}  // namespace

std::int16_t to_i16_segment(float x) {
  if (std::isnan(x)) return 0;
  return scale_clamp(x);
}

std::int16_t to_i16_finite(float x) {
  if (!std::isfinite(x)) return 0;
  return scale_clamp(x);
}

std::vector<std::uint8_t> wav_header(std::uint16_t channels, std::uint32_t data_bytes, std::uint32_t sample_rate) {
  std::vector<std::uint8_t> h(kWavHeaderBytes, 0);
  std::memcpy(&h[0], "RIFF", 4);
  // RIFF counts everything after its own first 8 bytes: the other 36 header bytes plus the data.
  // 200 data bytes give 236.
  put32(&h[4], data_bytes == 0 ? 0 : 36 + data_bytes);
  std::memcpy(&h[8], "WAVE", 4);
  std::memcpy(&h[12], "fmt ", 4);
  put32(&h[16], 16);
  put16(&h[20], kFormatPcm);
  put16(&h[22], channels);
  put32(&h[24], sample_rate);
  // Bytes per second: 16000 Hz in stereo gives 16000 * 2 * 2 = 64000. The next field is the size
  // of one frame, here 4.
  put32(&h[28], sample_rate * 2u * channels);
  put16(&h[32], static_cast<std::uint16_t>(2 * channels));
  put16(&h[34], 16);
  std::memcpy(&h[36], "data", 4);
  put32(&h[40], data_bytes);
  return h;
}

std::vector<std::uint8_t> mono_wav_bytes(std::span<const float> samples) {
  auto data_bytes = static_cast<std::uint32_t>(samples.size() * 2);
  std::vector<std::uint8_t> out = wav_header(1, data_bytes);
  // A finalized header always carries the RIFF size, also for an empty file.
  put32(&out[4], 36 + data_bytes);
  out.resize(kWavHeaderBytes + data_bytes);
  // Taken only after the resize, which may move the storage; the loop then fills exactly two bytes
  // per sample.
  std::uint8_t* p = out.data() + kWavHeaderBytes;
  for (float x : samples) {
    put16(p, static_cast<std::uint16_t>(to_i16_finite(x)));
    p += 2;
  }
  return out;
}

// ---- WavFileWriter ---------------------------------------------------------------------------

Result<WavFileWriter> WavFileWriter::create(const std::filesystem::path& path, std::uint16_t channels,
                                            WavWriteOptions options) {
  // Together with O_CREAT, O_EXCL makes the open fail when the path exists, while O_TRUNC empties
  // an existing file.
  const int how = options.create == WavCreate::Exclusive ? O_EXCL : O_TRUNC;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | how | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Error{errno_text(errno)};
  // The writer owns the descriptor from here on, so leaving early closes it. The header only
  // enters the buffer; the file stays empty until the first flush.
  WavFileWriter writer(fd);
  writer.buffer_.reserve(kBufferBytes);
  auto header = wav_header(channels, 0, options.sample_rate);
  writer.buffer_.insert(writer.buffer_.end(), header.begin(), header.end());
  return writer;
}

WavFileWriter::WavFileWriter(WavFileWriter&& other) noexcept
    : fd_(other.fd_), buffer_(std::move(other.buffer_)), samples_(other.samples_) {
  // Marks the source as closed, so its destructor neither flushes nor closes the descriptor that
  // moved here.
  other.fd_ = -1;
}

WavFileWriter& WavFileWriter::operator=(WavFileWriter&& other) noexcept {
  // Without this test, self-assignment would close the descriptor it is meant to keep.
  if (this != &other) {
    close_fd();
    fd_ = other.fd_;
    buffer_ = std::move(other.buffer_);
    samples_ = other.samples_;
    other.fd_ = -1;
  }
  return *this;
}

WavFileWriter::~WavFileWriter() {
  // A destructor cannot report a failed write, so the status is dropped. After finalize() the
  // descriptor is -1 and nothing happens here.
  if (fd_ >= 0) (void)flush();
  close_fd();
}

void WavFileWriter::close_fd() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Status WavFileWriter::flush() {
  if (buffer_.empty()) return ok_status();
  auto status = write_all(fd_, buffer_.data(), buffer_.size());
  // Emptied whether or not the write succeeded, so a later flush does not send the same bytes
  // twice.
  buffer_.clear();
  return status;
}

// flush() does not check for a closed file itself, so the test has to happen here.
Status WavFileWriter::write_out() { return fd_ < 0 ? Status(kClosed) : flush(); }

Status WavFileWriter::write_sample(std::int16_t sample) {
  if (fd_ < 0) return kClosed;
  // Flushes only when the next sample would not fit. The first fill holds the 44 header bytes and
  // 4074 samples, exactly 8192 bytes, so sample 4075 triggers the first flush; later fills hold
  // 4096 samples.
  if (buffer_.size() + 2 > kBufferBytes) {
    auto flushed = flush();
    if (!flushed) return flushed;
  }
  auto v = static_cast<std::uint16_t>(sample);
  buffer_.push_back(static_cast<std::uint8_t>(v & 0xFF));
  buffer_.push_back(static_cast<std::uint8_t>(v >> 8));
  ++samples_;
  return ok_status();
}

Status WavFileWriter::write_samples(std::span<const std::int16_t> samples) {
  if (fd_ < 0) return kClosed;
  // Tested for the whole span before the first sample is buffered, so a refused call leaves the
  // file and the count as they were.
  if ((samples_ + samples.size()) * 2 > kMaxDataBytes) return kTooLarge;
  for (std::int16_t s : samples) {
    auto status = write_sample(s);
    if (!status) return status;
  }
  return ok_status();
}

Status WavFileWriter::finalize(bool sync_to_disk) {
  if (fd_ < 0) return kClosed;
  // Must precede the size patches: in a short file the header itself is still in the buffer, and
  // flushing it later would put zeros back over the patched fields. Each path from here on closes
  // the descriptor.
  auto flushed = flush();
  if (!flushed) {
    close_fd();
    return flushed;
  }
  std::uint64_t data = samples_ * 2;
  // write_sample() does not check the size limit, so the total is tested again before it is
  // narrowed to 32 bits.
  if (data > kMaxDataBytes) {
    close_fd();
    return kTooLarge;
  }
  unsigned char field[4];
  // One second of 16 kHz stereo is 32000 samples or 64000 bytes: offset 4 receives 64036 and
  // offset 40 receives 64000.
  put32(field, static_cast<std::uint32_t>(36 + data));
  auto riff = pwrite_all(fd_, field, 4, 4);
  if (!riff) {
    close_fd();
    return riff;
  }
  put32(field, static_cast<std::uint32_t>(data));
  auto data_size = pwrite_all(fd_, field, 4, 40);
  if (!data_size) {
    close_fd();
    return data_size;
  }
  const int synced = sync_to_disk ? ::fsync(fd_) : 0;
  // errno is saved after each call because close() may overwrite the sync error. The file is
  // closed even when syncing failed, and the sync error is reported first.
  const int sync_err = errno;
  const int closed = ::close(fd_);
  const int close_err = errno;
  fd_ = -1;
  if (synced != 0) return Error{errno_text(sync_err)};
  if (closed != 0) return Error{errno_text(close_err)};
  return ok_status();
}

// ---- BufferedFdWriter ------------------------------------------------------------------------

BufferedFdWriter::~BufferedFdWriter() {
  // Closes without flushing, unlike WavFileWriter; buffered bytes reach the descriptor only
  // through flush() or close().
  if (fd_ >= 0) ::close(fd_);
}

Status BufferedFdWriter::flush() {
  auto st = write_all(fd_, buf_, len_);
  len_ = 0;
  return st;
}

Status BufferedFdWriter::write(const void* data, std::size_t size) {
  const auto* src = static_cast<const unsigned char*>(data);
  while (size > 0) {
    // A full buffer is sent only when more data follows. Writing 10000 bytes to an empty buffer
    // sends 8192 and keeps 1808.
    if (len_ == sizeof(buf_)) {
      auto st = flush();
      if (!st) return st;
    }
    std::size_t take = std::min(size, sizeof(buf_) - len_);
    std::memcpy(buf_ + len_, src, take);
    len_ += take;
    src += take;
    size -= take;
  }
  return ok_status();
}

// The descriptor is closed even when the flush fails. A second call finds -1 and succeeds without
// doing anything.
Status BufferedFdWriter::close() {
  if (fd_ < 0) return ok_status();
  auto st = flush();
  int rc = ::close(fd_);
  int err = errno;
  fd_ = -1;
  if (!st) return st;
  if (rc != 0) return Error{errno_text(err)};
  return ok_status();
}

// ---- reading ---------------------------------------------------------------------------------

BufferedFdReader::~BufferedFdReader() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::size_t> BufferedFdReader::read(void* out, std::size_t size) {
  auto* dst = static_cast<unsigned char*>(out);
  std::size_t done = 0;
  while (done < size) {
    // The source is read only once the buffer is used up, which keeps bytes in order when direct
    // and buffered reads mix. If a 10000-byte request first gets 8000 bytes directly, the
    // remaining 2000 are below the buffer size and go through it.
    if (pos_ == len_) {
      // Large reads bypass the buffer.
      if (size - done >= sizeof(buf_)) {
        ssize_t n = ::read(fd_, dst + done, size - done);
        if (n < 0) {
          if (errno == EINTR) continue;
          return Error{errno_text(errno)};
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
        continue;
      }
      ssize_t n = ::read(fd_, buf_, sizeof(buf_));
      if (n < 0) {
        if (errno == EINTR) continue;
        return Error{errno_text(errno)};
      }
      if (n == 0) break;
      pos_ = 0;
      len_ = static_cast<std::size_t>(n);
    }
    std::size_t take = std::min(size - done, len_ - pos_);
    std::memcpy(dst + done, buf_ + pos_, take);
    pos_ += take;
    done += take;
  }
  return done;
}

Status BufferedFdReader::read_exact(void* out, std::size_t size) {
  auto n = read(out, size);
  if (!n) return Error{n.error()};
  if (n.value() != size) return Error{"unexpected end of file"};
  return ok_status();
}

// Reads and discards instead of seeking, so it also works on pipes and fails when the input ends
// early. 10000 bytes take steps of 4096, 4096 and 1808.
Status BufferedFdReader::skip(std::uint64_t size) {
  unsigned char scratch[4096];
  while (size > 0) {
    std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(size, sizeof(scratch)));
    auto st = read_exact(scratch, step);
    if (!st) return st;
    size -= step;
  }
  return ok_status();
}

Result<std::unique_ptr<WavReader>> WavReader::open(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error{errno_text(errno)};
  return from_fd(fd);
}

Result<std::unique_ptr<WavReader>> WavReader::from_fd(int fd) {
  // The reader owns the descriptor from here, so a rejected header also closes it.
  auto reader = std::make_unique<WavReader>(fd);
  auto st = reader->read_header();
  if (!st) return Error{st.error()};
  return reader;
}

// Walks the chunks in file order and returns with the input at the first data byte, where
// read_i16() resumes. Unknown chunks are skipped; the RIFF size field is not examined.
Status WavReader::read_header() {
  unsigned char riff[12];
  auto st = in_.read_exact(riff, sizeof(riff));
  if (!st) return st;
  if (std::memcmp(riff, "RIFF", 4) != 0) return Error{"no RIFF tag found"};
  if (std::memcmp(riff + 8, "WAVE", 4) != 0) return Error{"no WAVE tag found"};

  bool have_fmt = false;
  for (;;) {
    unsigned char chunk[8];
    auto got = in_.read(chunk, sizeof(chunk));
    if (!got) return Error{got.error()};
    if (got.value() != sizeof(chunk)) return Error{have_fmt ? "no data chunk found" : "no fmt chunk found"};
    std::uint32_t len = le32(chunk + 4);
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (len < 16) return Error{"invalid fmt chunk size"};
      unsigned char fmt_bytes[40] = {};
      std::size_t keep = std::min<std::size_t>(len, sizeof(fmt_bytes));
      st = in_.read_exact(fmt_bytes, keep);
      if (!st) return st;
      // Skips what did not fit in fmt_bytes, plus the pad byte after an odd-sized chunk. A length
      // of 41 keeps 40 bytes and skips 2.
      st = in_.skip(static_cast<std::uint64_t>(len - keep) + (len & 1u));
      if (!st) return st;
      std::uint16_t tag = le16(fmt_bytes);
      format_.channels = le16(fmt_bytes + 2);
      format_.sample_rate = le32(fmt_bytes + 4);
      format_.bits_per_sample = le16(fmt_bytes + 14);
      if (tag == kFormatExtensible) {
        if (len < 40) return Error{"invalid extensible fmt chunk"};
        tag = le16(fmt_bytes + 24);  // first two bytes of the sub-format GUID
      }
      if (tag == kFormatPcm) {
        format_.format = SampleFormat::Int;
      } else if (tag == kFormatFloat) {
        format_.format = SampleFormat::Float;
      } else {
        return Error{fmt::format("unsupported format tag {:#06x}", tag)};
      }
      if (format_.channels == 0) return Error{"invalid channel count 0"};
      std::uint16_t bits = format_.bits_per_sample;
      // Integers may be 8, 16, 24 or 32 bits wide, floats 32 or 64. This also keeps the divisor
      // for the data chunk's sample count from being zero.
      bool bits_ok =
          format_.format == SampleFormat::Int ? (bits >= 8 && bits <= 32 && bits % 8 == 0) : (bits == 32 || bits == 64);
      if (!bits_ok) return Error{fmt::format("unsupported bits per sample {}", bits)};
      have_fmt = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!have_fmt) return Error{"data chunk before fmt chunk"};
      // Rounds down to whole samples: 7 bytes of 16-bit data count as 3. The length is not
      // compared with the file, so a shorter file only fails once the samples are read.
      declared_samples_ = len / (format_.bits_per_sample / 8u);
      return ok_status();
    } else {
      st = in_.skip(static_cast<std::uint64_t>(len) + (len & 1u));
      if (!st) return st;
    }
  }
}

Result<std::size_t> WavReader::read_i16(std::int16_t* out, std::size_t count) {
  if (format_.format != SampleFormat::Int || format_.bits_per_sample != 16) return Error{"not a 16-bit integer WAV"};
  // Never reads beyond the declared data, even if more bytes follow. With 300 samples left, a
  // request for 1000 returns 300.
  std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(count, remaining_samples()));
  if (want == 0) return std::size_t{0};
  auto st = in_.read_exact(out, want * 2);
  if (!st) return Error{st.error()};
  // The file is little-endian, so a big-endian host has to swap the two bytes of each sample.
  if constexpr (std::endian::native != std::endian::little) {
    for (std::size_t i = 0; i < want; ++i) {
      auto u = static_cast<std::uint16_t>(out[i]);
      out[i] = static_cast<std::int16_t>((u >> 8) | (u << 8));
    }
  }
  read_samples_ += want;
  return want;
}

// ---- header repair ---------------------------------------------------------------------------

namespace {

// Closes the descriptor on each early return of the repair below.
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
      errno = 0;
      return false;
    }
    done += static_cast<std::size_t>(r);
  }
  return true;
}

Status write_u32_at(int fd, std::uint32_t value, std::uint64_t offset) {
  unsigned char b[4];
  put32(b, value);
  return pwrite_all(fd, b, 4, static_cast<off_t>(offset));
}

// Call it straight after the failed operation, before anything else changes errno; read_at() sets
// 0 to signal a short file.
Error io_error() { return Error{errno == 0 ? std::string("unexpected end of file") : errno_text(errno)}; }

}  // namespace

Result<SessionWavCheck> check_and_repair_session_wav(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return Error{errno_text(errno)};
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Error{errno_text(errno)};
  const auto size = static_cast<std::uint64_t>(st.st_size);

  SessionWavCheck result;
  unsigned char head[12];
  // Too short for the 12-byte RIFF/WAVE start, so it counts as not a recording rather than an
  // error.
  if (size <= 11) return result;
  if (!read_at(fd.get(), head, 12, 0)) return io_error();
  if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) return result;
  const std::uint32_t riff_field = le32(head + 4);

  bool format_ok = false;
  std::uint64_t pos = 12;
  std::optional<std::uint64_t> data_pos;
  std::uint32_t data_field = 0;
  // Positions are 64-bit, so adding a 32-bit chunk size cannot wrap; a chunk reaching past the end
  // simply stops the walk.
  while (pos + 8 <= size) {
    unsigned char chunk[8];
    if (!read_at(fd.get(), chunk, 8, pos)) return io_error();
    std::uint32_t chunk_size = le32(chunk + 4);
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (chunk_size < 16 || pos + 8 + 16 > size) return result;
      unsigned char fmt[16];
      if (!read_at(fd.get(), fmt, 16, pos + 8)) return io_error();
      std::uint16_t tag = le16(fmt);
      // A 4-byte frame of 16-bit samples implies two channels, so the channel field is not read.
      // The extensible tag is accepted without looking at its sub-format.
      format_ok = (tag == kFormatPcm || tag == 65534) && le32(fmt + 4) == kSessionSampleRate && le16(fmt + 12) == 4 &&
                  le16(fmt + 14) == 16;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!format_ok) return result;
      data_pos = pos;
      data_field = chunk_size;
      break;
    }
    pos += 8 + static_cast<std::uint64_t>(chunk_size) + (chunk_size % 2);
  }
  if (!data_pos) return result;

  const std::uint64_t p = *data_pos;
  const std::uint64_t d = p + 8;
  // The length comes from the file, not from the declared size, which is 0 after an interrupted
  // write. The loop condition guarantees d <= size, so this cannot go below zero.
  const std::uint64_t available = size - d;
  const std::uint64_t limit = d <= 0xFFFFFFFFull ? 0xFFFFFFFFull - d : 0;
  // The limit keeps both size fields within 32 bits, and the rounding drops a partial 4-byte
  // frame. A 1047-byte file with data at 44 has 1003 bytes available, so n is 1000 and 3 bytes are
  // cut off.
  const std::uint64_t n = std::min(available, limit) / 4 * 4;
  // Everything after the first 8 bytes is d + n - 8, which equals p + n: 36 + 1000 = 1036 in that
  // example.
  const auto expected_riff = static_cast<std::uint32_t>(p + n);
  result.is_recording = true;
  result.data_bytes = n;
  // Nothing is written when both fields and the length already agree.
  if (n == data_field && available == n && riff_field == expected_riff) return result;

  result.repaired = true;
  // If the repair stops partway, a field that is still wrong makes the next check repair the file
  // again.
  if (available != n && ::ftruncate(fd.get(), static_cast<off_t>(d + n)) != 0) return io_error();
  if (auto w = write_u32_at(fd.get(), expected_riff, 4); !w) return Error{w.error()};
  if (auto w = write_u32_at(fd.get(), static_cast<std::uint32_t>(n), p + 4); !w) return Error{w.error()};
  if (::fsync(fd.get()) != 0) return io_error();
  // Released first so that a failing close() can be reported without the Fd destructor closing the
  // same number again.
  int raw = fd.release();
  if (::close(raw) != 0) return io_error();
  return result;
}

}  // namespace vokt::media
