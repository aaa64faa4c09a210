/*
 * Changes the sample rate of single-channel float audio, chunk by chunk, with a windowed-sinc
 * filter. create checks the settings and builds the filter tables; process then takes chunks of
 * one fixed size, joins each to the tail of the earlier input and appends its output to the
 * caller's vector. For a whole-number ratio process_decimating works out many outputs at once with
 * poly_blocks; otherwise filter_at computes them one by one with dot. The position is carried
 * between calls as an integer fraction, so it doesn't drift. The vector routines are chosen at run
 * time.
 */
#include "media/sinc_resampler.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>
#include <string>

#include <fmt/format.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vokt::media {
namespace {

// Limit on the memory for ready-made kernels, one per possible fractional position. 44100 to 48000
// Hz needs 160 of them; a pair of rates that needs more than the limit interpolates while it runs.
constexpr std::size_t kMaxCachedPhases = 4096;
// Outputs per block. Output counts are rounded up to a multiple of this, and the scratch buffers
// have room for the surplus.
constexpr std::size_t kLanes = 8;

// The four weights add up to 1 at x = 0.5, the middle of the filter, and nearly cancel out at both
// ends (0.00006), so the filter fades out instead of stopping short.
double blackman_harris(double x) {  // x in [0, 1]
  using std::numbers::pi;
  return 0.35875 - 0.48829 * std::cos(2.0 * pi * x) + 0.14128 * std::cos(4.0 * pi * x) -
         0.01168 * std::cos(6.0 * pi * x);
}

double sinc(double x) {
  // The limit at zero, where the formula below would divide 0 by 0.
  if (x == 0.0) return 1.0;
  double px = std::numbers::pi * x;
  return std::sin(px) / px;
}

// Dot product over one filter length with eight independent sums, which the compiler turns
// into vector code.
float dot_generic(const float* a, const float* b) {
  // The loop takes whole groups of eight and has no tail, so the filter length must be a multiple
  // of eight.
  static_assert(SincResampler::kSincLen % 8 == 0);
  float acc[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  for (std::size_t i = 0; i < SincResampler::kSincLen; i += 8) {
    for (std::size_t k = 0; k < 8; ++k) acc[k] += a[i + k] * b[i + k];
  }
  return ((acc[0] + acc[4]) + (acc[1] + acc[5])) + ((acc[2] + acc[6]) + (acc[3] + acc[7]));
}

#if defined(__x86_64__)
// The same with 256-bit fused multiply-adds, where the processor has them.
__attribute__((target("avx2,fma"))) float dot_avx2(const float* a, const float* b) {
  // A round consumes 32 taps, again without a tail. The four sums don't depend on each other, so a
  // multiply-add needn't wait for the one before it.
  static_assert(SincResampler::kSincLen % 32 == 0);
  __m256 acc0 = _mm256_setzero_ps();
  __m256 acc1 = _mm256_setzero_ps();
  __m256 acc2 = _mm256_setzero_ps();
  __m256 acc3 = _mm256_setzero_ps();
  for (std::size_t i = 0; i < SincResampler::kSincLen; i += 32) {
    acc0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), acc0);
    acc1 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 8), _mm256_loadu_ps(b + i + 8), acc1);
    acc2 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 16), _mm256_loadu_ps(b + i + 16), acc2);
    acc3 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 24), _mm256_loadu_ps(b + i + 24), acc3);
  }
  __m256 sum = _mm256_add_ps(_mm256_add_ps(acc0, acc1), _mm256_add_ps(acc2, acc3));
  // Folds the eight sums into one: the upper four onto the lower four, then the upper pair onto
  // the lower pair, then the second lane onto the first.
  __m128 half = _mm_add_ps(_mm256_castps256_ps128(sum), _mm256_extractf128_ps(sum, 1));
  half = _mm_add_ps(half, _mm_movehl_ps(half, half));
  half = _mm_add_ss(half, _mm_shuffle_ps(half, half, 0x55));
  return _mm_cvtss_f32(half);
}

bool has_avx2_fma() {
  // The processor is asked once, on the first call; later calls read the stored answer.
  static const bool supported = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return supported;
}
#endif

// y[i] = sum over phases p and taps m of h[p][m] * x[p][i + m], for `blocks` blocks of eight
// consecutive outputs. Each output is summed in the same order whatever block it falls in, so
// the result does not depend on how the input was cut into calls.
void poly_blocks_generic(const float* h, const float* x, std::size_t phases, std::size_t taps, std::size_t stride,
                         std::size_t blocks, float* y) {
  for (std::size_t b = 0; b < blocks; ++b) {
    float acc[kLanes] = {};
    for (std::size_t p = 0; p < phases; ++p) {
      const float* hp = h + p * taps;
      // A row of x must hold at least blocks * 8 + taps - 1 floats, since the last lane of the
      // last block reads that far with its last tap.
      const float* xp = x + p * stride + b * kLanes;
      for (std::size_t m = 0; m < taps; ++m) {
        for (std::size_t i = 0; i < kLanes; ++i) acc[i] += hp[m] * xp[m + i];
      }
    }
    for (std::size_t i = 0; i < kLanes; ++i) y[b * kLanes + i] = acc[i];
  }
}

#if defined(__x86_64__)
// Eight blocks at a time keep eight independent multiply-add chains in flight; every lane
// still sums its own output in the one fixed order.
__attribute__((target("avx2,fma"))) void poly_blocks_avx2(const float* h, const float* x, std::size_t phases,
                                                          std::size_t taps, std::size_t stride, std::size_t blocks,
                                                          float* y) {
  constexpr std::size_t kGroup = 8;
  std::size_t b = 0;
  // 64 outputs per round. The loops after this one take what is left in fours and then singly: 13
  // blocks are done as 8, 4 and 1.
  for (; b + kGroup <= blocks; b += kGroup) {
    __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0, a7 = a0;
    for (std::size_t p = 0; p < phases; ++p) {
      const float* hp = h + p * taps;
      const float* xp = x + p * stride + b * kLanes;
      for (std::size_t m = 0; m < taps; ++m) {
        // One coefficient is multiplied with eight neighbouring inputs, which adds one tap to
        // eight neighbouring outputs. The inputs start one float further on for the next tap,
        // hence the unaligned loads.
        const __m256 c = _mm256_broadcast_ss(hp + m);
        const float* xm = xp + m;
        a0 = _mm256_fmadd_ps(c, _mm256_loadu_ps(xm), a0);
        a1 = _mm256_fmadd_ps(c, _mm256_loadu_ps(xm + 8), a1);
        a2 = _mm256_fmadd_ps(c, _mm256_loadu_ps(xm + 16), a2);
        a3 = _mm256_fmadd_ps(c, _mm256_loadu_ps(xm + 24), a3);
        a4 = _mm256_fmadd_ps(c, _mm256_loadu_ps(xm + 32), a4);
        a5 = _mm256_fmadd_ps(c, _mm256_loadu_ps(xm + 40), a5);
        a6 = _mm256_fmadd_ps(c, _mm256_loadu_ps(xm + 48), a6);
        a7 = _mm256_fmadd_ps(c, _mm256_loadu_ps(xm + 56), a7);
      }
    }
    float* yb = y + b * kLanes;
    _mm256_storeu_ps(yb, a0);
    _mm256_storeu_ps(yb + 8, a1);
    _mm256_storeu_ps(yb + 16, a2);
    _mm256_storeu_ps(yb + 24, a3);
    _mm256_storeu_ps(yb + 32, a4);
    _mm256_storeu_ps(yb + 40, a5);
    _mm256_storeu_ps(yb + 48, a6);
    _mm256_storeu_ps(yb + 56, a7);
  }
  for (; b + 4 <= blocks; b += 4) {
    __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
    for (std::size_t p = 0; p < phases; ++p) {
      const float* hp = h + p * taps;
      const float* xp = x + p * stride + b * kLanes;
      for (std::size_t m = 0; m < taps; ++m) {
        const __m256 c = _mm256_broadcast_ss(hp + m);
        const float* xm = xp + m;
        a0 = _mm256_fmadd_ps(c, _mm256_loadu_ps(xm), a0);
        a1 = _mm256_fmadd_ps(c, _mm256_loadu_ps(xm + 8), a1);
        a2 = _mm256_fmadd_ps(c, _mm256_loadu_ps(xm + 16), a2);
        a3 = _mm256_fmadd_ps(c, _mm256_loadu_ps(xm + 24), a3);
      }
    }
    float* yb = y + b * kLanes;
    _mm256_storeu_ps(yb, a0);
    _mm256_storeu_ps(yb + 8, a1);
    _mm256_storeu_ps(yb + 16, a2);
    _mm256_storeu_ps(yb + 24, a3);
  }
  for (; b < blocks; ++b) {
    __m256 acc = _mm256_setzero_ps();
    for (std::size_t p = 0; p < phases; ++p) {
      const float* hp = h + p * taps;
      const float* xp = x + p * stride + b * kLanes;
      for (std::size_t m = 0; m < taps; ++m) {
        acc = _mm256_fmadd_ps(_mm256_broadcast_ss(hp + m), _mm256_loadu_ps(xp + m), acc);
      }
    }
    _mm256_storeu_ps(y + b * kLanes, acc);
  }
}
#endif

#if defined(__x86_64__)
// The same with 512-bit registers: two blocks of eight per register.
__attribute__((target("avx512f"))) void poly_blocks_avx512(const float* h, const float* x, std::size_t phases,
                                                           std::size_t taps, std::size_t stride, std::size_t blocks,
                                                           float* y) {
  std::size_t b = 0;
  // 128 outputs per round in eight registers. Smaller loops follow, so 23 blocks are done as 16,
  // 4, 2 and 1.
  for (; b + 16 <= blocks; b += 16) {
    __m512 a0 = _mm512_setzero_ps(), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0, a7 = a0;
    for (std::size_t p = 0; p < phases; ++p) {
      const float* hp = h + p * taps;
      const float* xp = x + p * stride + b * kLanes;
      for (std::size_t m = 0; m < taps; ++m) {
        const __m512 c = _mm512_set1_ps(hp[m]);
        const float* xm = xp + m;
        a0 = _mm512_fmadd_ps(c, _mm512_loadu_ps(xm), a0);
        a1 = _mm512_fmadd_ps(c, _mm512_loadu_ps(xm + 16), a1);
        a2 = _mm512_fmadd_ps(c, _mm512_loadu_ps(xm + 32), a2);
        a3 = _mm512_fmadd_ps(c, _mm512_loadu_ps(xm + 48), a3);
        a4 = _mm512_fmadd_ps(c, _mm512_loadu_ps(xm + 64), a4);
        a5 = _mm512_fmadd_ps(c, _mm512_loadu_ps(xm + 80), a5);
        a6 = _mm512_fmadd_ps(c, _mm512_loadu_ps(xm + 96), a6);
        a7 = _mm512_fmadd_ps(c, _mm512_loadu_ps(xm + 112), a7);
      }
    }
    float* yb = y + b * kLanes;
    _mm512_storeu_ps(yb, a0);
    _mm512_storeu_ps(yb + 16, a1);
    _mm512_storeu_ps(yb + 32, a2);
    _mm512_storeu_ps(yb + 48, a3);
    _mm512_storeu_ps(yb + 64, a4);
    _mm512_storeu_ps(yb + 80, a5);
    _mm512_storeu_ps(yb + 96, a6);
    _mm512_storeu_ps(yb + 112, a7);
  }
  for (; b + 4 <= blocks; b += 4) {
    __m512 a0 = _mm512_setzero_ps(), a1 = a0;
    for (std::size_t p = 0; p < phases; ++p) {
      const float* hp = h + p * taps;
      const float* xp = x + p * stride + b * kLanes;
      for (std::size_t m = 0; m < taps; ++m) {
        const __m512 c = _mm512_set1_ps(hp[m]);
        a0 = _mm512_fmadd_ps(c, _mm512_loadu_ps(xp + m), a0);
        a1 = _mm512_fmadd_ps(c, _mm512_loadu_ps(xp + m + 16), a1);
      }
    }
    _mm512_storeu_ps(y + b * kLanes, a0);
    _mm512_storeu_ps(y + b * kLanes + 16, a1);
  }
  for (; b + 2 <= blocks; b += 2) {
    __m512 a0 = _mm512_setzero_ps();
    for (std::size_t p = 0; p < phases; ++p) {
      const float* hp = h + p * taps;
      const float* xp = x + p * stride + b * kLanes;
      for (std::size_t m = 0; m < taps; ++m) a0 = _mm512_fmadd_ps(_mm512_set1_ps(hp[m]), _mm512_loadu_ps(xp + m), a0);
    }
    _mm512_storeu_ps(y + b * kLanes, a0);
  }
  // A single leftover block fills half a register and goes to the 256-bit routine. Input and
  // output move on by the finished blocks, while stride stays the same because it is the distance
  // between whole rows.
  if (b < blocks) poly_blocks_avx2(h, x + b * kLanes, phases, taps, stride, blocks - b, y + b * kLanes);
}

bool has_avx512() {
  // AVX2 and FMA are asked for as well because poly_blocks_avx512 calls the AVX2 routine for an
  // odd last block.
  static const bool supported = __builtin_cpu_supports("avx512f") && has_avx2_fma();
  return supported;
}
#endif

// Takes the widest routine the processor has. A fused multiply-add rounds once where a separate
// multiply and add round twice, so the last bits of a result may differ between machines.
void poly_blocks(const float* h, const float* x, std::size_t phases, std::size_t taps, std::size_t stride,
                 std::size_t blocks, float* y) {
#if defined(__x86_64__)
  if (has_avx512()) return poly_blocks_avx512(h, x, phases, taps, stride, blocks, y);
  if (has_avx2_fma()) return poly_blocks_avx2(h, x, phases, taps, stride, blocks, y);
#endif
  poly_blocks_generic(h, x, phases, taps, stride, blocks, y);
}

float dot(const float* a, const float* b) {
#if defined(__x86_64__)
  if (has_avx2_fma()) return dot_avx2(a, b);
#endif
  return dot_generic(a, b);
}

}  // namespace

Result<std::unique_ptr<SincResampler>> SincResampler::create(std::uint32_t in_rate, std::uint32_t out_rate,
                                                             double max_relative_ratio, std::size_t chunk_frames) {
  if (in_rate == 0 || out_rate == 0) {
    return Error{fmt::format("Invalid resample ratio: {} / {}", out_rate, in_rate)};
  }
  // Written as a negation so that NaN, for which every comparison is false, is refused too.
  if (!(max_relative_ratio >= 1.0)) {
    return Error{fmt::format("Invalid max relative ratio: {}", max_relative_ratio)};
  }
  if (chunk_frames == 0) return Error{"Invalid chunk size: 0"};
  std::unique_ptr<SincResampler> resampler(new SincResampler(in_rate, out_rate, chunk_frames));
  // Must come before the first process call, which reads the tables and the decimation settings
  // made here.
  resampler->build_tables();
  return resampler;
}

// The buffer holds kSincLen frames of history followed by one chunk. The history starts as zeros,
// so the first outputs see silence before the sound. pos_num_ is the next output's place in that
// buffer, counted in steps of 1/out_rate of an input frame.
SincResampler::SincResampler(std::uint32_t in_rate, std::uint32_t out_rate, std::size_t chunk)
    : in_rate_(in_rate),
      out_rate_(out_rate),
      chunk_(chunk),
      gcd_(std::gcd(static_cast<std::int64_t>(in_rate), static_cast<std::int64_t>(out_rate))),
      buffer_(kSincLen + chunk, 0.0f),
      // The first output sits half a filter before the first input frame.
      pos_num_(static_cast<std::int64_t>(kSincLen / 2) * out_rate) {}

void SincResampler::build_tables() {
  // When the rate goes down, the cutoff shrinks with it, so that frequencies the output can't hold
  // are filtered out: 48000 to 16000 Hz takes a third of kCutoff. Going up leaves it unchanged.
  const double cutoff = kCutoff * std::min(1.0, static_cast<double>(out_rate_) / in_rate_);
  const double half = static_cast<double>(kSincLen / 2);
  // One row more than kOversampling: the last has a shift of a whole frame, so that interpolation
  // can read row i0 + 1 without wrapping round.
  table_.assign((kOversampling + 1) * kSincLen, 0.0f);
  std::vector<double> row(kSincLen);
  for (std::size_t r = 0; r <= kOversampling; ++r) {
    double shift = static_cast<double>(r) / kOversampling;
    double sum = 0.0;
    for (std::size_t k = 0; k < kSincLen; ++k) {
      // Distance of tap k from the output time, in input frames.
      double x = static_cast<double>(k) - (half - 1.0) - shift;
      // x + half equals k + 1 - shift, which runs from 0 to kSincLen, so the window's argument
      // stays within [0, 1].
      double w = blackman_harris((x + half) / static_cast<double>(kSincLen));
      row[k] = cutoff * sinc(cutoff * x) * w * w;
      sum += row[k];
    }
    // Each row sums to exactly one: a constant signal passes at unit gain at every phase.
    for (std::size_t k = 0; k < kSincLen; ++k) table_[r * kSincLen + k] = static_cast<float>(row[k] / sum);
  }

  // The position starts at a multiple of out_rate_ and moves by in_rate_, so its fraction is a
  // multiple of the common divisor. That leaves out_rate_ / gcd_ possible fractions: 48000 / 300 =
  // 160 for 44100 to 48000 Hz.
  std::size_t phases = static_cast<std::size_t>(out_rate_ / gcd_);
  if (phases <= kMaxCachedPhases) {
    phase_count_ = phases;
    phase_kernels_.assign(phases * kSincLen, 0.0f);
    for (std::size_t p = 0; p < phases; ++p) {
      double q = static_cast<double>(p) * static_cast<double>(gcd_) * kOversampling / out_rate_;
      auto i0 = static_cast<std::size_t>(q);
      // Keeps row i0 + 1 inside the table even if rounding lifts q to kOversampling.
      if (i0 >= kOversampling) i0 = kOversampling - 1;
      float w = static_cast<float>(q - static_cast<double>(i0));
      const float* a = &table_[i0 * kSincLen];
      const float* b = &table_[(i0 + 1) * kSincLen];
      float* dst = &phase_kernels_[p * kSincLen];
      // A straight line between the two nearest table rows, the same rule filter_at uses when no
      // kernels are cached.
      for (std::size_t k = 0; k < kSincLen; ++k) dst[k] = a[k] + w * (b[k] - a[k]);
    }
  }

  // When the input rate is a multiple of the output rate, the outputs fall exactly on input frames
  // and kernel 0 serves them all. Equal rates also come here, with a factor of 1.
  if (in_rate_ % out_rate_ == 0 && phases == 1) {
    decim_ = in_rate_ / out_rate_;
    poly_taps_ = (kSincLen + decim_ - 1) / decim_;
    poly_kernel_.assign(decim_ * poly_taps_, 0.0f);
    // Deals the taps out over decim_ rows: with a factor of 3, tap 7 lands in row 1, slot 2. Slots
    // without a tap keep their zero and add nothing to the sum.
    for (std::size_t k = 0; k < kSincLen; ++k) poly_kernel_[(k % decim_) * poly_taps_ + k / decim_] = phase_kernels_[k];
    // The extra kLanes leaves room for rounding the output count up to whole blocks.
    std::size_t max_out = output_frames_max() + kLanes;
    poly_input_.assign(decim_ * (max_out + poly_taps_), 0.0f);
    poly_out_.assign(max_out, 0.0f);
  }
}

// An upper bound for one chunk, with two frames to spare because the count varies with the
// starting position. 1024 frames from 44100 to 48000 Hz come to about 1114.6, so the answer is
// 1117.
std::size_t SincResampler::output_frames_max() const {
  return static_cast<std::size_t>(std::ceil(static_cast<double>(chunk_) * out_rate_ / static_cast<double>(in_rate_))) +
         2;
}

// window_start must have kSincLen readable floats. frac_num is the fraction in units of
// 1/out_rate_, below out_rate_, and a multiple of gcd_, so the division that picks a cached kernel
// is exact.
float SincResampler::filter_at(const float* window_start, std::int64_t frac_num) const {
  if (phase_count_ != 0) {
    return dot(window_start, &phase_kernels_[static_cast<std::size_t>(frac_num / gcd_) * kSincLen]);
  }
  double q = static_cast<double>(frac_num) * kOversampling / out_rate_;
  auto i0 = static_cast<std::size_t>(q);
  if (i0 >= kOversampling) i0 = kOversampling - 1;
  float w = static_cast<float>(q - static_cast<double>(i0));
  // Interpolates between two filter results instead of building a kernel first. The filter is
  // linear, so apart from rounding the value is the same, at the cost of a second dot product.
  float y0 = dot(window_start, &table_[i0 * kSincLen]);
  float y1 = dot(window_start, &table_[(i0 + 1) * kSincLen]);
  return y0 + w * (y1 - y0);
}

Status SincResampler::process(std::span<const float> input, std::vector<float>& out) {
  // Checked before anything is changed, so after this error the stream can go on with a chunk of
  // the right size.
  if (input.size() != chunk_) {
    return Error{fmt::format("Wrong number of frames {} in input, expected {}", input.size(), chunk_)};
  }
  std::copy(input.begin(), input.end(), buffer_.begin() + kSincLen);
  const auto half = static_cast<std::int64_t>(kSincLen / 2);
  // The last center whose window still ends inside the buffer. Later ones need frames of the next
  // chunk and wait for it, which is why output lags behind input.
  const auto last_center = half + static_cast<std::int64_t>(chunk_) - 1;
  const auto out_rate = static_cast<std::int64_t>(out_rate_);
  // Walk the output times with whole and fractional steps instead of dividing per frame.
  const std::int64_t step_whole = static_cast<std::int64_t>(in_rate_) / out_rate;
  // Going from 48000 to 44100 Hz, an output step is 1 whole frame and 3900/44100 of another.
  const std::int64_t step_frac = static_cast<std::int64_t>(in_rate_) % out_rate;
  std::int64_t center = pos_num_ / out_rate;
  std::int64_t frac_num = pos_num_ - center * out_rate;
  std::int64_t produced = 0;
  // An output step can be longer than a chunk, so the first center may lie beyond this one. The
  // count below is unsigned and needs a distance that isn't negative.
  if (decim_ != 0 && center <= last_center) {
    auto count = static_cast<std::size_t>((last_center - center) / step_whole + 1);
    process_decimating(center, count, out);
    produced = static_cast<std::int64_t>(count);
    center = last_center + 1;  // done: the loop below has nothing left
  }
  while (center <= last_center) {
    out.push_back(filter_at(&buffer_[static_cast<std::size_t>(center - half + 1)], frac_num));
    ++produced;
    center += step_whole;
    frac_num += step_frac;
    // Both parts were below out_rate, so their sum holds at most one whole frame to carry over.
    if (frac_num >= out_rate) {
      frac_num -= out_rate;
      ++center;
    }
  }
  // Moves on by exactly the outputs produced, in integers, then shifts the origin by one chunk to
  // match the buffer below. The next center is therefore at least half, and its window can't start
  // before the buffer.
  pos_num_ += produced * static_cast<std::int64_t>(in_rate_);
  pos_num_ -= static_cast<std::int64_t>(chunk_) * out_rate;
  // The last kSincLen frames become the next call's history. For a chunk shorter than the filter
  // the two ranges overlap, which a forward copy allows because the target starts first.
  std::copy(buffer_.end() - kSincLen, buffer_.end(), buffer_.begin());
  return ok_status();
}

namespace {
// The stride is a template argument, so the compiler knows it while it builds the loop.
template <std::size_t D>
void strided_copy(const float* from, float* dst, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) dst[i] = from[i * D];
}
}  // namespace

// Expects decim_ to be set, a first center within the chunk, and a count that keeps the last
// center there too.
void SincResampler::process_decimating(std::int64_t first_center, std::size_t count, std::vector<float>& out) {
  const std::size_t start = static_cast<std::size_t>(first_center) - kSincLen / 2 + 1;
  // 107 outputs need 14 blocks, which compute 112 values.
  const std::size_t blocks = (count + kLanes - 1) / kLanes;
  const std::size_t stride = poly_input_.size() / decim_;
  const std::size_t needed = blocks * kLanes + poly_taps_;
  // Split the input from the first window on into decim_ phases; past the buffer's end
  // (only ever read for outputs that are thrown away) it is zero.
  const float* src = buffer_.data();
  // Row p takes the frames start + p, start + p + decim_ and so on. Output i with tap m of row p
  // thus reads frame start + i * decim_ + (m * decim_ + p), which is where build_tables put that
  // tap of the kernel.
  for (std::size_t p = 0; p < decim_; ++p) {
    float* dst = &poly_input_[p * stride];
    const std::size_t first = start + p;
    // The number of real frames for this row, rounded up: 10 frames left at a stride of 3 give 4
    // values, from offsets 0, 3, 6 and 9. A row that starts past the end gets none.
    const std::size_t valid =
        first < buffer_.size() ? std::min(needed, (buffer_.size() - first + decim_ - 1) / decim_) : 0;
    const float* from = src + first;
    switch (decim_) {  // constant strides let the compiler vectorize the common rates
      case 2: strided_copy<2>(from, dst, valid); break;
      case 3: strided_copy<3>(from, dst, valid); break;
      case 6: strided_copy<6>(from, dst, valid); break;
      default:
        for (std::size_t n = 0; n < valid; ++n) dst[n] = from[n * decim_];
    }
    // The scratch rows are reused between calls, so old values after the real ones must be
    // cleared.
    std::fill(dst + valid, dst + needed, 0.0f);
  }
  poly_blocks(poly_kernel_.data(), poly_input_.data(), decim_, poly_taps_, stride, blocks, poly_out_.data());
  // Appends count values and leaves the rest of the last block behind: of the 112 above, 5 are
  // dropped.
  out.insert(out.end(), poly_out_.begin(), poly_out_.begin() + static_cast<std::ptrdiff_t>(count));
}

}  // namespace vokt::media
