/*
 * Streams WAV files through raw file descriptors: the reading side checks the RIFF header and then
 * hands out samples, and the writing side emits a header followed by samples. WavReader walks the
 * chunks until it meets the data chunk and leaves its buffered reader on the first sample, so
 * sample reads simply continue from there. WavWriter starts with zero lengths in the header,
 * counts the bytes it accepts and patches the real lengths in finalize(). A file that was never
 * finalized therefore still declares no data. Failures travel back as error values holding the
 * system's text for errno.
 */
#include "cloud_upload/wav_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

namespace vokt::cloud_upload {

namespace {

std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const unsigned char* p) {
  // The casts come before the shifts because a byte of 0x80 or more shifted left by 24 would not
  // fit a signed int.
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
void put16(unsigned char* p, std::uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
void put32(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatFloat = 3;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;

}  // namespace

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

BufferedFdReader::~BufferedFdReader() {
  if (fd_ >= 0) ::close(fd_);
}

// Loops until the request is filled or the file ends, so a short count means end of file and not
// merely a short system read. Calls interrupted by a signal are retried. If an error strikes after
// some bytes were copied, the error is returned and the partial count is lost.
Result<std::size_t> BufferedFdReader::read(void* out, std::size_t size) {
  auto* dst = static_cast<unsigned char*>(out);
  std::size_t done = 0;
  while (done < size) {
    // The descriptor is touched only once the buffer is drained, which keeps bytes in file order
    // even when a large read goes straight to the caller's memory.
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

// Reads and discards instead of seeking, so it also works on pipes and stays in step with the
// bytes already buffered. Skipping past the end of the file is an error.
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

// Does not flush: bytes still in the buffer are dropped unless flush() or close() ran first.
BufferedFdWriter::~BufferedFdWriter() {
  if (fd_ >= 0) ::close(fd_);
}

Status BufferedFdWriter::flush() {
  std::size_t off = 0;
  while (off < len_) {
    ssize_t n = ::write(fd_, buf_ + off, len_ - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error{errno_text(errno)};
    }
    off += static_cast<std::size_t>(n);
  }
  len_ = 0;
  return ok_status();
}

// Flushes when the buffer is full and more data is waiting, so a write that exactly fills it stays
// in memory. Success means the bytes were accepted, not that they reached the file.
Status BufferedFdWriter::write(const void* data, std::size_t size) {
  const auto* src = static_cast<const unsigned char*>(data);
  while (size > 0) {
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

Status BufferedFdWriter::pwrite_at(std::uint64_t offset, const void* data, std::size_t size) {
  // The flush must come first. In a short file the header may still sit in the buffer, and
  // flushing it later would overwrite the patched field with the old bytes. pwrite leaves the file
  // position alone, so later writes still append.
  auto st = flush();
  if (!st) return st;
  const auto* src = static_cast<const unsigned char*>(data);
  std::size_t off = 0;
  while (off < size) {
    ssize_t n = ::pwrite(fd_, src + off, size - off, static_cast<off_t>(offset + off));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error{errno_text(errno)};
    }
    off += static_cast<std::size_t>(n);
  }
  return ok_status();
}

Status BufferedFdWriter::close() {
  if (fd_ < 0) return ok_status();
  auto st = flush();
  int rc = ::close(fd_);
  // errno is saved at once, before another call can change it. fd_ is cleared even on failure so
  // that the destructor does not close the same number again. A flush error takes precedence over
  // a close error.
  int err = errno;
  fd_ = -1;
  if (!st) return st;
  if (rc != 0) return Error{errno_text(err)};
  return ok_status();
}

Result<std::unique_ptr<WavReader>> WavReader::open(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error{errno_text(errno)};
  return from_fd(fd);
}

Result<std::unique_ptr<WavReader>> WavReader::from_fd(int fd) {
  // The reader owns fd from here on, so a header that fails to parse also closes the descriptor.
  auto reader = std::make_unique<WavReader>(fd);
  auto st = reader->read_header();
  if (!st) return Error{st.error()};
  return reader;
}

// Accepts chunks in file order and skips unknown ones, but fmt must precede data because the
// sample size is needed to turn the data length into a sample count. Returns without consuming any
// sample bytes.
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
      // Chunks are padded to an even length and the pad byte is not counted in len. With len 41,
      // 40 bytes are kept and 1 + 1 are skipped. Missing the pad would misread all following chunk
      // headers by one byte.
      st = in_.skip(static_cast<std::uint64_t>(len - keep) + (len & 1u));
      if (!st) return st;
      std::uint16_t tag = le16(fmt_bytes);
      format_.channels = le16(fmt_bytes + 2);
      format_.sample_rate = le32(fmt_bytes + 4);
      format_.bits_per_sample = le16(fmt_bytes + 14);
      if (tag == kFormatExtensible) {
        // The sub-format lies at offset 24, inside the 40-byte extensible layout. In a shorter
        // chunk those bytes could be the zero fill of fmt_bytes.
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
      // Whole bytes are required here, which also guarantees that the division for the data chunk
      // below never divides by zero.
      std::uint16_t bits = format_.bits_per_sample;
      bool bits_ok = format_.format == SampleFormat::Int ? (bits >= 8 && bits <= 32 && bits % 8 == 0)
                                                       : (bits == 32 || bits == 64);
      if (!bits_ok) return Error{fmt::format("unsupported bits per sample {}", bits)};
      have_fmt = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!have_fmt) return Error{"data chunk before fmt chunk"};
      // Counts samples across all channels: 32000 bytes at 16 bits give 16000, whether mono or
      // stereo. A trailing partial sample is rounded away.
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
  // Capping at the declared count keeps chunks that follow the data from being read as audio. If
  // the file ends before the declared length, read_exact fails and read_samples_ does not advance.
  std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(count, remaining_samples()));
  if (want == 0) return std::size_t{0};
  auto st = in_.read_exact(out, want * 2);
  if (!st) return Error{st.error()};
  if constexpr (std::endian::native != std::endian::little) {
    for (std::size_t i = 0; i < want; ++i) {
      auto u = static_cast<std::uint16_t>(out[i]);
      out[i] = static_cast<std::int16_t>((u >> 8) | (u << 8));
    }
  }
  read_samples_ += want;
  return want;
}

Result<std::unique_ptr<WavWriter>> WavWriter::create(const std::filesystem::path& path, std::uint16_t channels,
                                                     std::uint32_t sample_rate) {
  // The new file is readable and writable by its owner alone, and O_NOFOLLOW makes the open fail
  // if the last path component is a symbolic link.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Error{errno_text(errno)};
  auto writer = std::make_unique<WavWriter>(fd);
  unsigned char h[44];
  std::memcpy(h, "RIFF", 4);
  put32(h + 4, 0);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  put32(h + 16, 16);
  put16(h + 20, kFormatPcm);
  put16(h + 22, channels);
  put32(h + 24, sample_rate);
  // Bytes per second, then bytes per frame: 16000 Hz mono gives 32000 and 2, stereo gives 64000
  // and 4.
  put32(h + 28, sample_rate * channels * 2u);
  put16(h + 32, static_cast<std::uint16_t>(channels * 2u));
  put16(h + 34, 16);
  std::memcpy(h + 36, "data", 4);
  put32(h + 40, 0);
  auto st = writer->out_.write(h, sizeof(h));
  if (!st) return Error{st.error()};
  return writer;
}

Status WavWriter::write_samples(const std::int16_t* samples, std::size_t count) {
  // The RIFF length field is 32 bits wide and holds the data size plus 36, so the data must stay
  // 36 bytes below the field's maximum.
  if (data_bytes_ + count * 2 > 0xFFFFFFFFull - 36) return Error{"WAV data too large"};
  Status st = ok_status();
  if constexpr (std::endian::native == std::endian::little) {
    st = out_.write(samples, count * 2);
  } else {
    for (std::size_t i = 0; i < count && st; ++i) {
      unsigned char b[2];
      put16(b, static_cast<std::uint16_t>(samples[i]));
      st = out_.write(b, 2);
    }
  }
  // Counted after a successful write, since finalize() derives both header lengths from this
  // total.
  if (st) data_bytes_ += count * 2;
  return st;
}

Status WavWriter::finalize() {
  if (finalized_) return ok_status();
  finalized_ = true;
  unsigned char b[4];
  // The RIFF length excludes its own 8-byte tag and length, hence 44 - 8 = 36 on top of the data.
  // For 32000 data bytes, offset 4 receives 32036 and offset 40 receives 32000.
  put32(b, static_cast<std::uint32_t>(data_bytes_ + 36));
  auto st = out_.pwrite_at(4, b, 4);
  if (!st) return st;
  put32(b, static_cast<std::uint32_t>(data_bytes_));
  st = out_.pwrite_at(40, b, 4);
  if (!st) return st;
  return out_.close();
}

}  // namespace vokt::cloud_upload
