#include "platform/audio/pulse/stream_clock.h"

#include <algorithm>

namespace vokt::platform::pulse {

std::chrono::steady_clock::time_point anchor_of(const TimingFigures& figures, std::uint32_t bytes_per_second) {
  const auto written = std::chrono::microseconds(
      bytes_per_second == 0 ? 0 : figures.write_index * 1'000'000 / static_cast<std::int64_t>(bytes_per_second));
  return figures.at - figures.source + figures.sink - written;
}

void StreamClock::add(Time anchor) {
  anchors_[answers_ % kWindow] = anchor;
  ++answers_;
}

std::optional<StreamClock::Time> StreamClock::time_of(std::chrono::microseconds offset) const {
  const std::size_t n = std::min(answers_, kWindow);
  if (n == 0) return std::nullopt;
  return *std::min_element(anchors_.begin(), anchors_.begin() + static_cast<std::ptrdiff_t>(n)) + offset;
}

}  // namespace vokt::platform::pulse
