#pragma once
// Places the two channels of the session WAV on one grid of 16 kHz frames. A channel's first
// chunk, and a chunk whose channel clock was set again (a gap in its samples), goes to the frame
// its capture time maps to: after the channel's end the gap becomes silence, before it the
// samples of frames the channel already holds are lost. Every other chunk follows its channel's
// last sample, whatever its position says: its place only nudges the channel, one frame per
// chunk (a sample repeated or left out) where it lies more than half a millisecond away, so
// that the slow drift of a device's clock is taken up without a hole. Frames are handed out once
// both channels have reached them, or when the caller lets a channel that fell silent count as
// silence.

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
  // A following chunk whose position differs from its channel's end by more than this nudges the
  // channel by one frame.
  static constexpr std::int64_t kSlipFrames = 8;  // 0.5 ms

  // Adds a chunk. `position`: frame of its first sample on the recording's grid (may be
  // negative); absent: right after the channel's last sample. `resync`: the chunk goes exactly
  // to its position (as a channel's first chunk does).
  void add(CaptureChannel channel, std::span<const float> samples, std::optional<std::int64_t> position,
           bool resync = false);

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
  // A chunk has landed since the channel began or its clock was set again.
  std::array<bool, 2> placed_{};
};

}  // namespace vokt::audio
