#pragma once
// Where a record stream's bytes were captured, from the sound server's timing answers. One
// answer dates the stream's byte 0 (its anchor) only to within some 20 ms on a loaded machine,
// and always late: the server stamps its figures after its own thread ran, and a rendering thread
// that was held up has written fewer bytes than the moment asks for; nothing makes an answer
// early. So the earliest anchor of the last answers is the stream's: on the PulseAudio daemon
// under load it lies within a millisecond or two of where the stream's bursts say, where the
// median wandered by ±6 ms. A stream starts with a quick series of answers before its first
// block is dated, and then asks once a second; the window forgets old answers so that the anchor
// can follow a device whose clock drifts from the system's.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace vokt::platform::pulse {

// One timing answer of the server for a record stream (its pa_timing_info), times on the steady
// clock and sizes in bytes.
struct TimingFigures {
  std::chrono::steady_clock::time_point at;  // the server's moment of the answer
  std::int64_t write_index = 0;              // bytes the server had written into the stream
  std::int64_t read_index = 0;               // bytes read out of it
  std::chrono::microseconds source{0};       // how long ago the last written byte was captured
  std::chrono::microseconds sink{0};         // a monitor's: how long until the sink plays it
  std::chrono::microseconds transport{0};
};

// When byte 0 of the stream was captured by one answer's figures: at their moment the server
// had written write_index bytes, the last of them captured `source` before; a sink's monitor
// "captures" its bytes as the sink plays them, `sink` after they were written.
std::chrono::steady_clock::time_point anchor_of(const TimingFigures& figures, std::uint32_t bytes_per_second);

class StreamClock {
 public:
  using Time = std::chrono::steady_clock::time_point;
  static constexpr std::size_t kWindow = 15;
  // Answers before the first block goes out.
  static constexpr std::size_t kFirstAnswers = 8;
  static constexpr auto kQuickEvery = std::chrono::milliseconds(25);
  static constexpr auto kSteadyEvery = std::chrono::seconds(1);
  // The stream lost time on the server's side once this many answers in a row lie this much
  // after the earliest: the bytes written since began later than the count says (PipeWire's
  // monitor of a sink stops writing while its graph is held up, and reports no gap). Then only
  // those answers count. On the PulseAudio daemon under load one answer was at most 26 ms late
  // and three in a row never over 40 ms.
  static constexpr std::size_t kStepAnswers = 3;
  static constexpr auto kStep = std::chrono::milliseconds(40);

  // One answer: when byte 0 of the stream was captured by its figures.
  void add(Time anchor);
  bool ready() const { return answers_ >= kFirstAnswers; }
  // How long after an answer the next one is asked for.
  std::chrono::milliseconds ask_every() const { return ready() ? kSteadyEvery : kQuickEvery; }
  // When the frame `offset` after byte 0 was captured (the earliest anchor of the window plus
  // the offset); nullopt before any answer.
  std::optional<Time> time_of(std::chrono::microseconds offset) const;

 private:
  std::array<Time, kWindow> anchors_{};
  std::size_t answers_ = 0;
  std::size_t since_ = 0;  // the first answer that counts
  // The earliest anchor of the answers [from, answers_); nullopt when there are none.
  std::optional<Time> earliest(std::size_t from) const;
};

}  // namespace vokt::platform::pulse
