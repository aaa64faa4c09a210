/*
 * Averages interleaved samples into one mono float per frame. The three public functions differ in
 * the lambda that adds a sample to the frame's sum; downmix does the framing, the bounds and the
 * division.
 */
#include "media/downmix.h"

#include <algorithm>
#include <cmath>

namespace vokt::media {
namespace {

template <typename T, typename Convert>
std::size_t downmix(std::span<const T> in, std::size_t channels, std::span<float> out, Convert convert) {
  // Zero channels give zero frames, so the division by the channel count isn't reached.
  const std::size_t frames = std::min(downmix_frames(in.size(), channels), out.size());
  const float divisor = static_cast<float>(channels);
  for (std::size_t f = 0; f < frames; ++f) {
    const std::size_t begin = f * channels;
    // Five stereo samples make three frames; the last one reads index 4 alone and is still halved.
    const std::size_t end = std::min(in.size(), begin + channels);
    float sum = 0.0f;
    for (std::size_t k = begin; k < end; ++k) convert(in[k], sum);
    const float mono = sum / divisor;
    out[f] = std::isnan(mono) ? 0.0f : mono;
  }
  return frames;
}

}  // namespace

std::size_t downmix_f32(std::span<const float> in, std::size_t channels, std::span<float> out) {
  return downmix(in, channels, out, [](float s, float& sum) {
    if (std::isfinite(s)) sum += s;
  });
}

std::size_t downmix_i16(std::span<const std::int16_t> in, std::size_t channels, std::span<float> out) {
  return downmix(in, channels, out,
                 [](std::int16_t s, float& sum) { sum += static_cast<float>(s) * (1.0f / 32768.0f); });
}

std::size_t downmix_u16(std::span<const std::uint16_t> in, std::size_t channels, std::span<float> out) {
  return downmix(in, channels, out, [](std::uint16_t s, float& sum) {
    // Flipping the top bit moves the midpoint to zero: 0 becomes -32768, 32768 becomes 0 and 65535
    // becomes 32767.
    auto flipped = static_cast<std::int16_t>(static_cast<std::uint16_t>(s ^ 0x8000u));
    sum += static_cast<float>(flipped) * (1.0f / 32768.0f);
  });
}

}  // namespace vokt::media
