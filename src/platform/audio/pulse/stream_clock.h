#pragma once
// Where a record stream's bytes were captured, from the sound server's timing answers. One
// answer dates the stream's byte 0 (its anchor) only to within some 20 ms on a loaded machine:
// its figures move with where the server's rendering of a block stands when it answers. The
// median of the last answers is steady to a millisecond or two, so a stream starts with a quick
// series of answers before its first block is dated, and then asks once a second.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace vokt::platform::pulse {

class StreamClock {
 public:
  using Time = std::chrono::steady_clock::time_point;
  static constexpr std::size_t kWindow = 15;
  // Answers before the first block goes out.
  static constexpr std::size_t kFirstAnswers = 8;
  static constexpr auto kQuickEvery = std::chrono::milliseconds(25);
  static constexpr auto kSteadyEvery = std::chrono::seconds(1);

  // One answer: when byte 0 of the stream was captured by its figures.
  void add(Time anchor);
  bool ready() const { return answers_ >= kFirstAnswers; }
  // How long after an answer the next one is asked for.
  std::chrono::milliseconds ask_every() const { return ready() ? kSteadyEvery : kQuickEvery; }
  // When the frame `offset` after byte 0 was captured (the median anchor plus the offset);
  // nullopt before any answer.
  std::optional<Time> time_of(std::chrono::microseconds offset) const;

 private:
  std::array<Time, kWindow> anchors_{};
  std::size_t answers_ = 0;
};

}  // namespace vokt::platform::pulse
