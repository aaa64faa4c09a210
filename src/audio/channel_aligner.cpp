#include "audio/channel_aligner.h"

#include <algorithm>

namespace vokt::audio {

void ChannelAligner::add(CaptureChannel channel, std::span<const float> samples, std::optional<std::int64_t> position,
                         bool resync) {
  auto& queue = queue_[channel_index(channel)];
  bool& placed = placed_[channel_index(channel)];
  const std::int64_t channel_end = end(channel);
  if (!position || samples.empty()) {
    queue.push(samples);
    return;
  }
  const std::int64_t at = *position;
  if (resync || !placed) {
    if (at > channel_end) {
      queue.push_zeros(static_cast<std::size_t>(at - channel_end));  // a real gap
    } else if (at < channel_end) {
      // The first samples belong to frames the channel already holds (or has written): the
      // channel stays on its grid without them.
      const auto skip = static_cast<std::size_t>(std::min<std::int64_t>(channel_end - at, samples.size()));
      samples = samples.subspan(skip);
    }
    // A block of which nothing landed (it lies wholly before the recording's start, or inside
    // what the channel holds) places nothing: the next one goes to its own place too.
    placed = !samples.empty();
    queue.push(samples);
    return;
  }
  if (at > channel_end + kSlipFrames) {
    queue.push(samples.first(1));  // the channel is early by a frame: its first sample twice
  } else if (at < channel_end - kSlipFrames && samples.size() > 1) {
    samples = samples.subspan(1);  // late by a frame: one sample left out
  }
  queue.push(samples);
}

std::size_t ChannelAligner::ready(std::optional<std::int64_t> silent_until) const {
  const std::int64_t mic_end = end(CaptureChannel::Mic);
  const std::int64_t sys_end = end(CaptureChannel::System);
  std::int64_t upto = std::min(mic_end, sys_end);
  if (silent_until) upto = std::max(upto, std::min(*silent_until, std::max(mic_end, sys_end)));
  return upto > handed_out_ ? static_cast<std::size_t>(upto - handed_out_) : 0;
}

std::size_t ChannelAligner::buffered() const { return std::max(queue_[0].size(), queue_[1].size()); }

void ChannelAligner::take(std::size_t n, std::vector<float>& left, std::vector<float>& right) {
  left.clear();
  right.clear();
  queue_[channel_index(CaptureChannel::Mic)].pop_into(left, n);
  queue_[channel_index(CaptureChannel::System)].pop_into(right, n);
  left.resize(n, 0.0f);
  right.resize(n, 0.0f);
  handed_out_ += static_cast<std::int64_t>(n);
}

}  // namespace vokt::audio
