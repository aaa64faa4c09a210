/*
 * Converts float samples to 16-bit PCM and wraps them as 16 kHz WAV, either whole in memory or
 * streamed to a file. A WavFileWriter starts its buffer with a header whose sizes are 0, appends
 * samples, flushes when the buffer is full, and finalize() patches both sizes once the length is
 * known. fd_ carries the state: at -1 the writer is closed or moved from, and further writes
 * answer with an error.
 */
#include "audio/wav_writer.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <system_error>

#include <unistd.h>

#include "audio/temp_files.h"

namespace vokt::audio {
namespace {

constexpr std::size_t kBufferBytes = 8192;

void put_u16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v & 0xFF);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void put_u32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF);
}

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

Status write_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    // write() may take fewer bytes than asked, so the loop continues with the rest; a call
    // interrupted by a signal is repeated.
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error{errno_text(errno)};
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return ok_status();
}

Status pwrite_all(int fd, const std::uint8_t* data, std::size_t size, off_t offset) {
  while (size > 0) {
    // pwrite() leaves the file position alone and writes at the given offset, which suits patching
    // the header.
    ssize_t n = ::pwrite(fd, data, size, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error{errno_text(errno)};
    }
    data += n;
    size -= static_cast<std::size_t>(n);
    offset += n;
  }
  return ok_status();
}

std::int16_t scale_clamp(float x) {
  float v = x * 32767.0f;
  // Clamping comes before the cast, since converting an out-of-range float to an integer is
  // undefined. 1.0 gives 32767, -1.0 gives -32767, and -1.5 is held at -32768.
  v = std::clamp(v, -32768.0f, 32767.0f);
  return static_cast<std::int16_t>(v);  // truncation toward zero
}

}  // namespace

std::int16_t to_i16_segment(float x) {
  // NaN passes through clamp unchanged, so it must be caught before the cast.
  if (std::isnan(x)) return 0;
  return scale_clamp(x);
}

std::int16_t to_i16_finite(float x) {
  if (!std::isfinite(x)) return 0;
  return scale_clamp(x);
}

std::vector<std::uint8_t> wav_header(std::uint16_t channels, std::uint32_t data_bytes) {
  std::vector<std::uint8_t> h(kWavHeaderBytes, 0);
  std::memcpy(&h[0], "RIFF", 4);
  // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, plus the data. A length of 0
  // stands for "not known yet" and keeps the field 0.
  put_u32(&h[4], data_bytes == 0 ? 0 : 36 + data_bytes);
  std::memcpy(&h[8], "WAVE", 4);
  std::memcpy(&h[12], "fmt ", 4);
  put_u32(&h[16], 16);
  put_u16(&h[20], 1);
  put_u16(&h[22], channels);
  put_u32(&h[24], 16000);
  put_u32(&h[28], 16000u * 2u * channels);
  put_u16(&h[32], static_cast<std::uint16_t>(2 * channels));
  put_u16(&h[34], 16);
  std::memcpy(&h[36], "data", 4);
  put_u32(&h[40], data_bytes);
  return h;
}

std::vector<std::uint8_t> mono_wav_bytes(std::span<const float> samples) {
  // Three samples make 6 data bytes, a RIFF size of 42 and 50 bytes in all.
  auto data_bytes = static_cast<std::uint32_t>(samples.size() * 2);
  std::vector<std::uint8_t> out = wav_header(1, data_bytes);
  // A finalized header always carries the RIFF size, also for an empty file.
  put_u32(&out[4], 36 + data_bytes);
  out.resize(kWavHeaderBytes + data_bytes);
  std::uint8_t* p = out.data() + kWavHeaderBytes;
  for (float x : samples) {
    put_u16(p, static_cast<std::uint16_t>(to_i16_finite(x)));
    p += 2;
  }
  return out;
}

Result<WavFileWriter> WavFileWriter::create(const std::filesystem::path& path, std::uint16_t channels) {
  auto fd = create_exclusive(path);
  if (!fd) return Error{fd.error()};
  WavFileWriter writer(fd.value(), channels);
  writer.buffer_.reserve(kBufferBytes);
  auto header = wav_header(channels, 0);
  writer.buffer_.insert(writer.buffer_.end(), header.begin(), header.end());
  return writer;
}

WavFileWriter::WavFileWriter(WavFileWriter&& other) noexcept
    : fd_(other.fd_), channels_(other.channels_), buffer_(std::move(other.buffer_)), samples_(other.samples_) {
  // Without this both objects would close the same descriptor.
  other.fd_ = -1;
}

WavFileWriter& WavFileWriter::operator=(WavFileWriter&& other) noexcept {
  if (this != &other) {
    close_fd();
    fd_ = other.fd_;
    channels_ = other.channels_;
    buffer_ = std::move(other.buffer_);
    samples_ = other.samples_;
    other.fd_ = -1;
  }
  return *this;
}

WavFileWriter::~WavFileWriter() {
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
  buffer_.clear();
  return status;
}

Status WavFileWriter::write_sample(std::int16_t sample) {
  if (fd_ < 0) return Error{"WAV-filen är redan stängd"};
  // The 44 header bytes share the first buffer, so it is full after (8192 - 44) / 2 = 4074
  // samples; later ones hold 4096.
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

Status WavFileWriter::finalize(bool sync_to_disk) {
  if (fd_ < 0) return Error{"WAV-filen är redan stängd"};
  auto flushed = flush();
  if (!flushed) {
    close_fd();
    return flushed;
  }
  std::uint64_t data = samples_ * 2;
  // The RIFF field holds 36 + data in 32 bits, so this bound keeps both sizes from wrapping.
  if (data > 0xFFFFFFFFull - 36) {
    close_fd();
    return Error{"WAV-filen är för stor"};
  }
  std::uint8_t field[4];
  put_u32(field, static_cast<std::uint32_t>(36 + data));
  auto riff = pwrite_all(fd_, field, 4, 4);
  if (!riff) {
    close_fd();
    return riff;
  }
  put_u32(field, static_cast<std::uint32_t>(data));
  auto data_size = pwrite_all(fd_, field, 4, 40);
  if (!data_size) {
    close_fd();
    return data_size;
  }
  int rc = sync_to_disk ? ::fsync(fd_) : 0;
  // Saved before close_fd(), whose close() may overwrite errno.
  int err = errno;
  close_fd();
  if (rc != 0) return Error{errno_text(err)};
  return ok_status();
}

}  // namespace vokt::audio
