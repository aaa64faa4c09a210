#pragma once
// Interleaved capture buffers to mono: one float per frame, the frame's samples converted to
// float and summed in order, then divided by the full channel count (also for a trailing
// partial frame, which counts as a frame). Float NaN and infinities are left out of the sum; a
// NaN result becomes 0. 16-bit signed samples are s / 32768, unsigned ones (s - 32768) / 32768.
// The output goes into space the caller provides, so the capture thread allocates nothing.

#include <cstddef>
#include <cstdint>
#include <span>

namespace vokt::media {

// Frames in an interleaved buffer of `samples` samples (a trailing partial frame counts).
constexpr std::size_t downmix_frames(std::size_t samples, std::size_t channels) {
  return channels == 0 ? 0 : (samples + channels - 1) / channels;
}

// Each writes min(downmix_frames(in), out.size()) frames to the front of `out` and returns how
// many; a buffer cut short by `out` ends at a whole frame.
std::size_t downmix_f32(std::span<const float> in, std::size_t channels, std::span<float> out);
std::size_t downmix_i16(std::span<const std::int16_t> in, std::size_t channels, std::span<float> out);
std::size_t downmix_u16(std::span<const std::uint16_t> in, std::size_t channels, std::span<float> out);

}  // namespace vokt::media
