#pragma once
// Places the two channels of the session WAV on one grid of 16 kHz frames: each chunk goes to
// the frame its capture time maps to. Within a channel, chunks that follow each other stay
// contiguous (late delivery changes nothing); a chunk that starts after its channel's end leaves
// a real gap, which becomes silence, and one that starts before it loses the samples of frames
// the channel already holds. Frames are handed out once both channels have reached them, or when
// the caller lets a channel that fell silent count as silence.
//
// The positions come from the processors, which keep jitter out of them: only a rounding of a
// frame or two separates chunks that follow each other.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "audio/capture_channel.h"
#include "audio/float_queue.h"

namespace vokt::audio {

class ChannelAligner {
 public:
  // A chunk whose position differs from its channel's end by at most this many frames is
  // taken as contiguous.
  static constexpr std::int64_t kContiguousFrames = 16;  // 1 ms

  // Adds a chunk. `position`: frame of its first sample on the recording's grid (may be
  // negative); absent: right after the channel's last sample.
  void add(CaptureChannel channel, std::span<const float> samples, std::optional<std::int64_t> position);

  // Frames both channels have reached, counting a channel as silent up to `silent_until`
  // (never beyond the other channel's end).
  std::size_t ready(std::optional<std::int64_t> silent_until = std::nullopt) const;
  // Every frame either channel has reached (for the stop).
  std::size_t buffered() const;
  // The channel that is behind, and its end.
  CaptureChannel lagging() const {
    return end(CaptureChannel::Mic) <= end(CaptureChannel::System) ? CaptureChannel::Mic : CaptureChannel::System;
  }
  std::int64_t end(CaptureChannel channel) const {
    return handed_out_ + static_cast<std::int64_t>(queue_[channel_index(channel)].size());
  }

  // Hands out the next n frames; a channel without samples there gives 0.0.
  void take(std::size_t n, std::vector<float>& left, std::vector<float>& right);

  std::int64_t handed_out() const { return handed_out_; }

 private:
  std::int64_t handed_out_ = 0;
  std::array<FloatQueue, 2> queue_;
};

}  // namespace vokt::audio
