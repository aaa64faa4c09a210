#pragma once
// 16-bit PCM WAV files: the canonical 44-byte header, the float-to-16-bit conversions, one
// writer for every file the program writes (session, segment, meeting channel), a reader that
// trusts the declared data length, and the check and header repair of a session file that was
// cut off.
//
// The reader yields exactly the samples the data chunk declares, which is what the upload
// checks and the channel extraction rely on: an unfinished session WAV declares 0 bytes of data
// however long the file is.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "lib/core/result.h"

namespace vokt::media {

inline constexpr std::size_t kWavHeaderBytes = 44;
inline constexpr std::uint32_t kSessionSampleRate = 16000;

// Segment WAV: x * 32767 in 32-bit float, clamped, truncated; NaN 0, infinities the limit.
std::int16_t to_i16_segment(float x);
// Session WAV and cloud chunk: any non-finite sample 0, otherwise as above.
std::int16_t to_i16_finite(float x);

// The 44-byte header with the given data length; the RIFF size field stays 0 while the data
// length is 0 (the form of a file still being written).
std::vector<std::uint8_t> wav_header(std::uint16_t channels, std::uint32_t data_bytes,
                                     std::uint32_t sample_rate = kSessionSampleRate);

// A whole mono 16 kHz WAV in memory (the cloud-chunk form).
std::vector<std::uint8_t> mono_wav_bytes(std::span<const float> samples);

// ---- writing ---------------------------------------------------------------------------------

enum class WavCreate {
  Exclusive,  // the file must not exist yet
  Replace,    // an existing file is truncated
};

struct WavWriteOptions {
  std::uint32_t sample_rate = kSessionSampleRate;
  WavCreate create = WavCreate::Exclusive;
};

// A file written through an 8 KiB buffer; a link at the path is never followed.
class WavFileWriter {
 public:
  static Result<WavFileWriter> create(const std::filesystem::path& path, std::uint16_t channels,
                                      WavWriteOptions options = {});
  WavFileWriter(WavFileWriter&& other) noexcept;
  WavFileWriter& operator=(WavFileWriter&& other) noexcept;
  WavFileWriter(const WavFileWriter&) = delete;
  WavFileWriter& operator=(const WavFileWriter&) = delete;
  ~WavFileWriter();  // writes out the buffer and closes, without finalizing

  Status write_sample(std::int16_t sample);
  // Refuses (writing nothing) when the data would no longer fit the header's size fields.
  Status write_samples(std::span<const std::int16_t> samples);
  // Writes what the buffer holds to the file now.
  Status write_out();
  // Flushes the buffer, writes both size fields (and syncs to disk when asked); closes the file.
  Status finalize(bool sync_to_disk = true);

  std::uint64_t samples_written() const { return samples_; }

 private:
  explicit WavFileWriter(int fd) : fd_(fd) {}
  Status flush();
  void close_fd();

  int fd_ = -1;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t samples_ = 0;
};

// Owns a file descriptor and writes it through an 8 KiB buffer (for streams other than WAV).
class BufferedFdWriter {
 public:
  explicit BufferedFdWriter(int fd) : fd_(fd) {}
  ~BufferedFdWriter();
  BufferedFdWriter(const BufferedFdWriter&) = delete;
  BufferedFdWriter& operator=(const BufferedFdWriter&) = delete;

  Status write(const void* data, std::size_t size);
  Status flush();
  // Flushes and closes; answers the first error.
  Status close();
  int fd() const { return fd_; }

 private:
  int fd_;
  std::size_t len_ = 0;
  unsigned char buf_[8192];
};

// ---- reading ---------------------------------------------------------------------------------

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

// ---- header repair ---------------------------------------------------------------------------

struct SessionWavCheck {
  bool is_recording = false;     // RIFF/WAVE with an accepted 16 kHz 16-bit 4-byte-frame format
  std::uint64_t data_bytes = 0;  // N: whole stereo frames in the data chunk
  bool repaired = false;         // the size fields were rewritten (and stray bytes cut off)
  double duration_sec() const { return static_cast<double>(data_bytes) / 64000.0; }
};

// Checks the file and, when its size fields do not match its length, truncates it to whole
// frames and rewrites both fields. Error: the I/O error text (the file may be partly repaired).
// A file that is not in the recording format is left untouched (is_recording false).
Result<SessionWavCheck> check_and_repair_session_wav(const std::filesystem::path& path);

}  // namespace vokt::media
