/*
 * Dates stream bytes: each timing answer becomes an anchor, the moment byte zero would have been
 * captured, and time_of adds an offset to the earliest anchor still counted.
 */
#include "platform/audio/pulse/stream_clock.h"

#include <algorithm>

namespace vokt::platform::pulse {

std::chrono::steady_clock::time_point anchor_of(const TimingFigures& figures, std::uint32_t bytes_per_second) {
  const auto written = std::chrono::microseconds(
      bytes_per_second == 0 ? 0 : figures.write_index * 1'000'000 / static_cast<std::int64_t>(bytes_per_second));
  // With 192000 bytes written at 192000 bytes per second, a source delay of 5 ms and no sink
  // delay, the anchor is 1.005 s before `at`.
  return figures.at - figures.source + figures.sink - written;
}

void StreamClock::add(Time anchor) {
  anchors_[answers_ % kWindow] = anchor;
  ++answers_;
  if (answers_ - since_ <= kStepAnswers) return;
  const std::size_t recent = answers_ - kStepAnswers;
  const auto before = earliest(since_);
  const auto last = earliest(recent);
  // When even the earliest recent anchor is later by more than kStep, the older ones no longer
  // count.
  if (before && last && *last - *before > kStep) since_ = recent;
}

std::optional<StreamClock::Time> StreamClock::earliest(std::size_t from) const {
  from = std::max(from, answers_ > kWindow ? answers_ - kWindow : std::size_t{0});
  if (from >= answers_) return std::nullopt;
  Time best = anchors_[from % kWindow];
  for (std::size_t i = from + 1; i < answers_; ++i) best = std::min(best, anchors_[i % kWindow]);
  return best;
}

std::optional<StreamClock::Time> StreamClock::time_of(std::chrono::microseconds offset) const {
  const auto anchor = earliest(since_);
  if (!anchor) return std::nullopt;
  return *anchor + offset;
}

}  // namespace vokt::platform::pulse
