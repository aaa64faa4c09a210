#pragma once
// A small RIFF/WAV reader and writer for 16-bit PCM, over buffered file descriptors.
//
// The reader trusts the data chunk's declared length (it yields exactly that many samples),
// which is what the upload checks and the channel extraction rely on: an unfinished session
// WAV declares 0 bytes of data however long the file is.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "lib/core/result.h"

namespace vokt::cloud_upload {

enum class SampleFormat { Int, Float };

struct WavFormat {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t bits_per_sample = 0;
  SampleFormat format = SampleFormat::Int;
};

// Owns a file descriptor and reads it through an 8 KiB buffer.
class BufferedFdReader {
 public:
  explicit BufferedFdReader(int fd) : fd_(fd) {}
  ~BufferedFdReader();
  BufferedFdReader(const BufferedFdReader&) = delete;
  BufferedFdReader& operator=(const BufferedFdReader&) = delete;

  // Reads up to `size` bytes; answers the count (0 at the end of the file) or an error text.
  Result<std::size_t> read(void* out, std::size_t size);
  // Reads exactly `size` bytes; a short file is "unexpected end of file".
  Status read_exact(void* out, std::size_t size);
  Status skip(std::uint64_t size);

 private:
  int fd_;
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  unsigned char buf_[8192];
};

// Owns a file descriptor and writes it through an 8 KiB buffer.
class BufferedFdWriter {
 public:
  explicit BufferedFdWriter(int fd) : fd_(fd) {}
  ~BufferedFdWriter();
  BufferedFdWriter(const BufferedFdWriter&) = delete;
  BufferedFdWriter& operator=(const BufferedFdWriter&) = delete;

  Status write(const void* data, std::size_t size);
  Status flush();
  // Writes bytes at an absolute offset, after flushing (used for header fields).
  Status pwrite_at(std::uint64_t offset, const void* data, std::size_t size);
  // Flushes and closes; answers the first error.
  Status close();
  int fd() const { return fd_; }

 private:
  int fd_;
  std::size_t len_ = 0;
  unsigned char buf_[8192];
};

class WavReader {
 public:
  // Opens and reads the header up to the start of the data chunk.
  static Result<std::unique_ptr<WavReader>> open(const std::filesystem::path& path);
  // Same, over an already open descriptor (taken over).
  static Result<std::unique_ptr<WavReader>> from_fd(int fd);

  const WavFormat& wav_format() const { return format_; }
  // Samples (all channels together) that the data chunk declares.
  std::uint64_t declared_samples() const { return declared_samples_; }
  std::uint64_t remaining_samples() const { return declared_samples_ - read_samples_; }

  // Reads up to `count` 16-bit samples (only for 16-bit integer files); answers how many were
  // read, 0 once the declared samples are exhausted.
  Result<std::size_t> read_i16(std::int16_t* out, std::size_t count);

  explicit WavReader(int fd) : in_(fd) {}

 private:
  Status read_header();

  BufferedFdReader in_;
  WavFormat format_;
  std::uint64_t declared_samples_ = 0;
  std::uint64_t read_samples_ = 0;
};

// Writes a canonical 44-byte-header PCM WAV with 16-bit integer samples.
class WavWriter {
 public:
  // Opens `path` for writing (truncating, never following a link) and writes the header.
  static Result<std::unique_ptr<WavWriter>> create(const std::filesystem::path& path, std::uint16_t channels,
                                                   std::uint32_t sample_rate);
  Status write_samples(const std::int16_t* samples, std::size_t count);
  // Writes the final lengths into the header, flushes and closes.
  Status finalize();

  explicit WavWriter(int fd) : out_(fd) {}

 private:
  BufferedFdWriter out_;
  std::uint64_t data_bytes_ = 0;
  bool finalized_ = false;
};

std::string errno_text(int err);

}  // namespace vokt::cloud_upload
