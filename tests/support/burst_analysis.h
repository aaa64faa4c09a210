#pragma once
// What the alignment benchmark and the engine's trace replays read out of a session WAV that
// recorded one signal on both channels: a quiet tone that never stops, with a loud burst at the
// start of every second.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

namespace vokt::testing {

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

// What one channel of one recording shows.
struct ChannelFigures {
  std::vector<std::size_t> onsets;
  std::size_t zero_runs = 0;
  std::size_t zeros = 0;
  std::size_t odd_periods = 0;  // burst periods off one second by more than 2 samples
};

inline ChannelFigures channel_figures(const std::vector<float>& samples, std::size_t from, std::size_t to) {
  ChannelFigures f;
  for (std::size_t at : burst_onsets(samples)) {
    if (at >= from && at + 1600 < to) f.onsets.push_back(at);
  }
  for (const auto& run : zero_runs(samples, from, to)) {
    ++f.zero_runs;
    f.zeros += run.length;
  }
  for (std::size_t i = 1; i < f.onsets.size(); ++i) {
    const auto period = static_cast<long>(f.onsets[i] - f.onsets[i - 1]);
    if (std::labs(period - 16000) > 2) ++f.odd_periods;
  }
  return f;
}

// Both channels of one recording, each from its first sound to half a second before the shorter
// one ends (at the stop the channel that is behind is padded), and the L-R offset of each burst
// in milliseconds.
struct RecordingFigures {
  ChannelFigures left;
  ChannelFigures right;
  std::size_t left_from = 0;  // the microphone's first sound
  std::vector<double> offsets;
  double settled = 0.0;  // the median offset
  double lo = 0.0;
  double hi = 0.0;
  double in_run() const { return std::max(settled - lo, hi - settled); }
  double worst() const { return std::max(std::fabs(lo), std::fabs(hi)); }
};

inline RecordingFigures recording_figures(const std::vector<float>& left, const std::vector<float>& right) {
  RecordingFigures f;
  const std::size_t shorter = std::min(left.size(), right.size());
  const std::size_t end = shorter > 16000 ? shorter - 16000 : 0;
  f.left_from = first_sound(left).value_or(end);
  f.left = channel_figures(left, f.left_from, end);
  f.right = channel_figures(right, first_sound(right).value_or(end), end);
  for (std::size_t l : f.left.onsets) {
    for (std::size_t r : f.right.onsets) {
      if (l + 8000 > r && r + 8000 > l) f.offsets.push_back((static_cast<double>(l) - static_cast<double>(r)) / 16.0);
    }
  }
  if (f.offsets.empty()) return f;
  std::vector<double> sorted = f.offsets;
  std::sort(sorted.begin(), sorted.end());
  f.settled = sorted[sorted.size() / 2];
  f.lo = sorted.front();
  f.hi = sorted.back();
  return f;
}

}  // namespace vokt::testing
