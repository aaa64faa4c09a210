#include "audio/channel_aligner.h"

#include <algorithm>

namespace vokt::audio {

void ChannelAligner::add(Channel channel, std::span<const float> samples, std::optional<std::int64_t> position) {
  auto& queue = queue_[channel];
  const std::int64_t channel_end = end(channel);
  std::int64_t at = position.value_or(channel_end);
  if (at > channel_end + kContiguousFrames) {
    queue.insert(queue.end(), static_cast<std::size_t>(at - channel_end), 0.0f);  // a real gap
  } else if (at < handed_out_) {
    // The first samples belong to frames already written: they can no longer be placed.
    const auto skip = static_cast<std::size_t>(std::min<std::int64_t>(handed_out_ - at, samples.size()));
    samples = samples.subspan(skip);
  }
  // Otherwise contiguous: a small difference is jitter in the capture times, not a gap.
  queue.insert(queue.end(), samples.begin(), samples.end());
}

std::size_t ChannelAligner::ready(std::optional<std::int64_t> silent_until) const {
  std::int64_t upto = std::min(end(Mic), end(Sys));
  if (silent_until) upto = std::max(upto, std::min(*silent_until, std::max(end(Mic), end(Sys))));
  return upto > handed_out_ ? static_cast<std::size_t>(upto - handed_out_) : 0;
}

std::size_t ChannelAligner::buffered() const { return std::max(queue_[Mic].size(), queue_[Sys].size()); }

void ChannelAligner::take(std::size_t n, std::vector<float>& left, std::vector<float>& right) {
  left.clear();
  right.clear();
  left.reserve(n);
  right.reserve(n);
  for (std::size_t c = 0; c < 2; ++c) {
    auto& queue = queue_[c];
    auto& out = c == Mic ? left : right;
    const std::size_t have = std::min(n, queue.size());
    out.insert(out.end(), queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(have));
    out.resize(n, 0.0f);
    queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(have));
  }
  handed_out_ += static_cast<std::int64_t>(n);
}

}  // namespace vokt::audio
