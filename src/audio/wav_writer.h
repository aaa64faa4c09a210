#pragma once
// Our small 16-bit PCM WAV writer: the 44-byte header (both size fields 0 until finalized),
// samples little-endian, and the float-to-16-bit conversions of the session, segment and
// cloud-chunk files.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "lib/core/result.h"

namespace vokt::audio {

inline constexpr std::size_t kWavHeaderBytes = 44;

// Segment WAV: x * 32767 in 32-bit float, clamped, truncated; NaN 0, infinities the limit.
std::int16_t to_i16_segment(float x);
// Session WAV and cloud chunk: any non-finite sample 0, otherwise as above.
std::int16_t to_i16_finite(float x);

// The 44-byte header for `channels` at 16 kHz with the given data length.
std::vector<std::uint8_t> wav_header(std::uint16_t channels, std::uint32_t data_bytes);

// A whole mono 16 kHz WAV in memory (the cloud-chunk form).
std::vector<std::uint8_t> mono_wav_bytes(std::span<const float> samples);

// A file written through an 8 KiB buffer. The file is created exclusively.
class WavFileWriter {
 public:
  static Result<WavFileWriter> create(const std::filesystem::path& path, std::uint16_t channels);
  WavFileWriter(WavFileWriter&& other) noexcept;
  WavFileWriter& operator=(WavFileWriter&& other) noexcept;
  WavFileWriter(const WavFileWriter&) = delete;
  WavFileWriter& operator=(const WavFileWriter&) = delete;
  ~WavFileWriter();  // closes without finalizing when finalize() was not called

  Status write_sample(std::int16_t sample);
  // Writes what the buffer holds to the file now.
  Status write_out() { return fd_ < 0 ? Status(Error{"WAV-filen är redan stängd"}) : flush(); }
  // Flushes the buffer, writes both size fields (and syncs to disk when asked); closes the file.
  Status finalize(bool sync_to_disk = true);

  std::uint64_t samples_written() const { return samples_; }

 private:
  WavFileWriter(int fd, std::uint16_t channels) : fd_(fd), channels_(channels) {}
  Status flush();
  void close_fd();

  int fd_ = -1;
  std::uint16_t channels_ = 1;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t samples_ = 0;
};

}  // namespace vokt::audio
