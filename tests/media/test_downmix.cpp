/*
 * Checks the downmix functions for float, signed and unsigned 16-bit input with small
 * hand-computed buffers. The helper allocates one output slot per frame, runs the chosen function
 * and trims the result to the count it returns, so a wrong count shows up as a wrong size. The
 * last test calls the functions directly, because it needs an output span smaller than the input
 * asks for.
 */
#include "media/downmix.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace vokt::media {
namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

template <typename T, typename Fn>
std::vector<float> mix(Fn fn, const std::vector<T>& in, std::size_t channels) {
  // -9 lies outside the -1 to 1 range of the expected results, so a slot that is counted but never
  // written stands out.
  std::vector<float> out(downmix_frames(in.size(), channels), -9.0f);
  out.resize(fn(in, channels, out));
  return out;
}

struct F32Case {
  std::vector<float> buffer;
  std::size_t channels;
  std::vector<float> expected;
};

TEST(Downmix, FloatTable) {
  const std::vector<F32Case> cases = {
      {{}, 2, {}},
      {{0.5f, kNaN}, 2, {0.25f}},                               // NaN left out, divisor stays 2
      {{kInf, 0.2f}, 2, {0.1f}},                                // infinity left out
      {{-kInf, kNaN}, 2, {0.0f}},                               // nothing finite: 0
      {{0.2f, 0.4f, 0.6f, 0.8f, 1.0f}, 2, {0.3f, 0.7f, 0.5f}},  // partial frame divided by 2
      {{0.1f, 0.2f, 0.3f}, 1, {0.1f, 0.2f, 0.3f}},
      {{0.3f, 0.3f, 0.3f, 0.6f}, 3, {0.3f, 0.2f}},
  };
  for (const auto& c : cases) {
    auto out = mix<float>(downmix_f32, c.buffer, c.channels);
    ASSERT_EQ(out.size(), c.expected.size());
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_FLOAT_EQ(out[i], c.expected[i]) << i;
  }
}

TEST(Downmix, SixteenBitLimits) {
  using I = std::vector<std::int16_t>;
  using U = std::vector<std::uint16_t>;
  EXPECT_EQ(mix<std::int16_t>(downmix_i16, I{16384, -16384}, 2), std::vector<float>{0.0f});
  EXPECT_EQ(mix<std::int16_t>(downmix_i16, I{16384}, 1), std::vector<float>{0.5f});
  EXPECT_EQ(mix<std::int16_t>(downmix_i16, I{-32768}, 1), std::vector<float>{-1.0f});
  EXPECT_EQ(mix<std::int16_t>(downmix_i16, I{32767}, 1), std::vector<float>{32767.0f / 32768.0f});
  // The lone 3000 fills half a frame and is still divided by 2, giving 1500, the same as (1000 +
  // 2000) / 2.
  EXPECT_EQ(mix<std::int16_t>(downmix_i16, I{1000, 2000, 3000}, 2),
            (std::vector<float>{1500.0f / 32768.0f, 1500.0f / 32768.0f}));

  EXPECT_EQ(mix<std::uint16_t>(downmix_u16, U{32768}, 1), std::vector<float>{0.0f});
  EXPECT_EQ(mix<std::uint16_t>(downmix_u16, U{0}, 1), std::vector<float>{-1.0f});
  EXPECT_EQ(mix<std::uint16_t>(downmix_u16, U{65535}, 1), std::vector<float>{32767.0f / 32768.0f});
  // Unsigned samples are centred on 32768: 65535 becomes 32767 and 0 becomes -32768, so their mean
  // is -0.5 before scaling.
  EXPECT_EQ(mix<std::uint16_t>(downmix_u16, U{65535, 0}, 2), std::vector<float>{-0.5f / 32768.0f});
}

// Output space shorter than the buffer: whole frames up to its end, nothing written beyond.
TEST(Downmix, StopsAtTheEndOfTheOutput) {
  const std::vector<std::int16_t> in = {16384, 16384, -16384, -16384, 8192, 8192};
  std::vector<float> out(3, -9.0f);
  // Three frames are available but the span holds two, so the third slot must keep its -9.
  EXPECT_EQ(downmix_i16(in, 2, std::span<float>(out).first(2)), 2u);
  EXPECT_EQ(out, (std::vector<float>{0.5f, -0.5f, -9.0f}));
  EXPECT_EQ(downmix_f32(std::vector<float>{0.5f}, 1, std::span<float>()), 0u);
  // Zero channels must yield zero frames rather than a division by zero.
  EXPECT_EQ(downmix_frames(5, 0), 0u);
}

}  // namespace
}  // namespace vokt::media
