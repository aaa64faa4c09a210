#pragma once
// What the alignment benchmark reads out of a session WAV that recorded one signal on both
// channels: a quiet tone that never stops, with a loud burst at the start of every second.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

namespace vokt::bench {

// One channel of a 16-bit stereo WAV with a 44-byte header, as floats.
inline std::vector<float> wav_channel(const std::filesystem::path& wav, int channel) {
  std::ifstream in(wav, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> out;
  for (std::size_t at = 44 + 2 * static_cast<std::size_t>(channel); at + 1 < bytes.size(); at += 4) {
    auto v = static_cast<std::int16_t>(static_cast<unsigned char>(bytes[at]) |
                                       (static_cast<unsigned char>(bytes[at + 1]) << 8));
    out.push_back(static_cast<float>(v) / 32768.0f);
  }
  return out;
}

// Frames where a burst starts: the first sample over `level` after at least half a second
// under it.
inline std::vector<std::size_t> burst_onsets(const std::vector<float>& samples, float level = 0.3f) {
  std::vector<std::size_t> out;
  std::size_t quiet = 8000;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (std::fabs(samples[i]) > level) {
      if (quiet >= 8000) out.push_back(i);
      quiet = 0;
    } else {
      ++quiet;
    }
  }
  return out;
}

// Runs of at least `min_run` exact zeros in [from, to): the tone never has them, so each one is
// silence that was put in.
struct ZeroRun {
  std::size_t at = 0;
  std::size_t length = 0;
};
inline std::vector<ZeroRun> zero_runs(const std::vector<float>& samples, std::size_t from, std::size_t to,
                                      std::size_t min_run = 4) {
  std::vector<ZeroRun> out;
  std::size_t run = 0;
  to = std::min(to, samples.size());
  for (std::size_t i = from; i < to; ++i) {
    if (samples[i] == 0.0f) {
      ++run;
      continue;
    }
    if (run >= min_run) out.push_back({i - run, run});
    run = 0;
  }
  if (run >= min_run) out.push_back({to - run, run});
  return out;
}

// The first sample that is not zero (the channel's first audio), or nullopt.
inline std::optional<std::size_t> first_sound(const std::vector<float>& samples) {
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (samples[i] != 0.0f) return i;
  }
  return std::nullopt;
}

}  // namespace vokt::bench
