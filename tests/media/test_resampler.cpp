/*
 * Feeds synthetic signals to a converter with a 16000 Hz output and checks the sample count,
 * delay, gain and independence from chunk size. Except in the count test, one helper builds a
 * converter, passes it whole chunks in order and joins the output for the test to judge. The
 * converter carries state from call to call, so a signal must go through a single instance from
 * start to end.
 */
#include <cmath>
#include <numbers>
#include <numeric>

#include <gtest/gtest.h>

#include "media/sinc_resampler.h"

namespace vokt::media {
namespace {

// The chunk the recorder feeds the converter: 50 ms of input, rounded up.
std::size_t chunk_of_50_ms(std::uint32_t rate) { return (rate + 19) / 20; }

// The phase is computed afresh from i, so rounding errors do not build up. The gain test divides
// by the default amplitude 0.5, so the two must change together.
std::vector<float> sine(std::uint32_t rate, double freq, std::size_t n, double amplitude = 0.5) {
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * freq * static_cast<double>(i) / rate));
  }
  return out;
}

// One vector collects the output of every call, so process must append to it. Input past the last
// whole chunk is dropped.
std::vector<float> run(std::uint32_t rate, const std::vector<float>& input, std::size_t chunk) {
  auto r = SincResampler::create(rate, 16000, 2.0, chunk);
  EXPECT_TRUE(r);
  std::vector<float> out;
  for (std::size_t i = 0; i + chunk <= input.size(); i += chunk) {
    EXPECT_TRUE(r.value()->process(std::span(input).subspan(i, chunk), out));
  }
  return out;
}

// RMS of the steady part (the filter's warm-up and the tail are left out).
double steady_rms(const std::vector<float>& v) {
  std::size_t from = v.size() / 4;
  std::size_t to = v.size() - v.size() / 4;
  double sum = 0;
  for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(v[i]) * v[i];
  return std::sqrt(sum / static_cast<double>(to - from));
}

TEST(Resampler, OutputCountsFollowTheRatio) {
  for (std::uint32_t rate : {48000u, 44100u, 32000u, 22050u, 16000u, 11025u, 8000u}) {
    std::size_t chunk = chunk_of_50_ms(rate);
    auto r = SincResampler::create(rate, 16000, 2.0, chunk);
    ASSERT_TRUE(r);
    std::vector<float> in(chunk, 0.0f);
    std::size_t total = 0;
    std::size_t chunks = 200;
    for (std::size_t c = 0; c < chunks; ++c) {
      std::vector<float> out;
      ASSERT_TRUE(r.value()->process(in, out));
      EXPECT_LE(out.size(), r.value()->output_frames_max());
      // Each chunk gives about 800 frames (50 ms) give or take one.
      double expected = static_cast<double>(chunk) * 16000.0 / rate;
      EXPECT_NEAR(static_cast<double>(out.size()), expected, 1.0) << rate;
      total += out.size();
    }
    // Over many chunks the count follows the ratio exactly.
    double exact = static_cast<double>(chunk * chunks) * 16000.0 / rate;
    // At 11025 Hz a chunk of 552 frames gives 801.09 outputs, so 200 chunks give 160217.69.
    // Rounding each chunk to 801 would pass the check per chunk but end 17 short here.
    EXPECT_NEAR(static_cast<double>(total), exact, 1.0) << rate;
  }
  std::vector<float> wrong(10, 0.0f);
  std::vector<float> out;
  EXPECT_FALSE(SincResampler::create(48000, 16000, 2.0, 2400).value()->process(wrong, out));
  EXPECT_FALSE(SincResampler::create(0, 16000, 2.0, 2400));
}

TEST(Resampler, DelayIsHalfTheFilter) {
  std::vector<float> impulse(2400 * 4, 0.0f);
  // Frame 3001 falls exactly on an output, (3001 + 128) / 3 = 1043 without remainder, so the peak
  // is not split between two neighbours.
  impulse[3001] = 1.0f;
  auto out = run(48000, impulse, 2400);
  std::size_t peak = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (std::fabs(out[i]) > std::fabs(out[peak])) peak = i;
  }
  EXPECT_EQ(peak, (3001u + 128u) / 3u);  // output j sits at input frame 3j - 128
}

TEST(Resampler, UnitGainForConstantSignal) {
  for (std::uint32_t rate : {48000u, 44100u, 16000u, 11025u}) {
    std::size_t chunk = chunk_of_50_ms(rate);
    std::vector<float> dc(chunk * 20, 0.25f);
    auto out = run(rate, dc, chunk);
    for (std::size_t i = out.size() / 2; i < out.size(); ++i) ASSERT_NEAR(out[i], 0.25f, 1e-5f) << rate;
  }
}

TEST(Resampler, PassBandAndStopBand) {
  struct Case {
    std::uint32_t rate;
    double freq;
    double min_gain_db;
    double max_gain_db;
  };
  // 10000, 12000 and 16000 Hz lie above half the output rate; unless removed they would fold back,
  // 10000 Hz as 6000 Hz.
  const Case cases[] = {
      {48000, 1000, -0.01, 0.01}, {48000, 6000, -0.05, 0.05}, {44100, 3000, -0.01, 0.01}, {48000, 10000, -400, -80},
      {48000, 16000, -400, -90},  {44100, 12000, -400, -80},  {11025, 4000, -0.05, 0.05},  // upsampling keeps the
                                                                                           // input's band
  };
  for (const auto& c : cases) {
    std::size_t chunk = chunk_of_50_ms(c.rate);
    auto out = run(c.rate, sine(c.rate, c.freq, chunk * 40), chunk);
    // The 1e-30 keeps log10 away from zero. Complete silence reads -600 dB and so fails even the
    // -400 lower bound.
    double gain_db = 20.0 * std::log10(steady_rms(out) / (0.5 / std::sqrt(2.0)) + 1e-30);
    EXPECT_GE(gain_db, c.min_gain_db) << c.rate << " Hz in, " << c.freq << " Hz";
    EXPECT_LE(gain_db, c.max_gain_db) << c.rate << " Hz in, " << c.freq << " Hz";
  }
}

TEST(Resampler, ChunkedEqualsOneShot) {
  for (std::uint32_t rate : {48000u, 44100u, 11025u}) {
    std::size_t chunk = chunk_of_50_ms(rate);
    auto input = sine(rate, 440.0, chunk * 12);
    for (std::size_t i = 0; i < input.size(); i += 97) input[i] += 0.3f;  // not a pure tone
    auto chunked = run(rate, input, chunk);
    auto one_shot = run(rate, input, input.size());
    ASSERT_EQ(chunked.size(), one_shot.size()) << rate;
    // Equality is exact, so the arithmetic for a sample must not depend on where a chunk ends.
    for (std::size_t i = 0; i < chunked.size(); ++i) ASSERT_EQ(chunked[i], one_shot[i]) << rate << " at " << i;
  }
}

}  // namespace
}  // namespace vokt::media
