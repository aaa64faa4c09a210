#pragma once
// Windowed-sinc sample-rate converter with a fixed input chunk: 256 taps, cut-off at 0.95 of
// the Nyquist frequency of the lower rate, a sinc table oversampled 128 times between input
// samples, the squared Blackman-Harris window, and linear interpolation between the two
// nearest table points. One channel.
//
// Every call takes exactly chunk_frames() input frames and appends the output frames whose
// whole filter support has arrived; the output lags the input by 128 input frames. The
// output depends only on the input, never on how it was cut into calls.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "lib/core/result.h"

namespace vokt::media {

class SincResampler {
 public:
  static constexpr std::size_t kSincLen = 256;
  static constexpr std::size_t kOversampling = 128;
  static constexpr double kCutoff = 0.95;

  // Converts from in_rate to out_rate. max_relative_ratio is accepted for the converter's
  // interface (the ratio is never changed afterwards) and must be at least 1.
  static Result<std::unique_ptr<SincResampler>> create(std::uint32_t in_rate, std::uint32_t out_rate,
                                                       double max_relative_ratio, std::size_t chunk_frames);

  std::size_t chunk_frames() const { return chunk_; }
  // Largest number of frames one call can produce.
  std::size_t output_frames_max() const;

  // `input` must hold exactly chunk_frames() samples. Appends to `out`.
  Status process(std::span<const float> input, std::vector<float>& out);

 private:
  SincResampler(std::uint32_t in_rate, std::uint32_t out_rate, std::size_t chunk);
  void build_tables();
  float filter_at(const float* window_start, std::int64_t frac_num) const;
  // Whole-number decimation (one phase): eight outputs at a time over the polyphase split.
  void process_decimating(std::int64_t first_center, std::size_t count, std::vector<float>& out);

  std::uint32_t in_rate_;
  std::uint32_t out_rate_;
  std::size_t chunk_;
  std::int64_t gcd_;
  // (kOversampling + 1) rows of kSincLen taps.
  std::vector<float> table_;
  // One interpolated kernel per distinct output phase when there are few of them.
  std::vector<float> phase_kernels_;
  std::size_t phase_count_ = 0;
  // For whole-number decimation by decim_: the kernel split into decim_ phases of
  // poly_taps_ taps (zero-padded), and room for the input split the same way.
  std::size_t decim_ = 0;
  std::size_t poly_taps_ = 0;
  std::vector<float> poly_kernel_;
  std::vector<float> poly_input_;
  std::vector<float> poly_out_;
  // The last kSincLen input frames, then the current chunk.
  std::vector<float> buffer_;
  // Time of the next output frame in buffer frames, in units of 1/out_rate frame.
  std::int64_t pos_num_;
};

}  // namespace vokt::media
