#pragma once
// What a record stream learns of its timing, handed to an observer that keeps it: the alignment
// benchmark records these traces of a loaded machine, and the engine's tests replay them. The
// program itself sets no observer; then nothing here costs more than one load per read.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/audio/pulse/stream_clock.h"

namespace vokt::platform::pulse {

struct TracedStream {
  std::string source;  // the PulseAudio source's name
  std::uint32_t rate = 0;
  std::uint16_t channels = 0;
  bool float_samples = false;  // F32, else S16
};

// One piece read out of the stream.
struct TracedRead {
  StreamClock::Time arrived;    // when it was read
  std::int64_t read_index = 0;  // bytes: its first byte's place in the server's count
  const void* data = nullptr;   // null: a hole
  std::size_t bytes = 0;
  // libpulse's own estimate of the stream's latency at the read (pa_stream_get_latency), if any.
  std::optional<std::chrono::microseconds> latency;
};

// Called on the connection's main-loop thread; must not block. `stream` tells the streams apart.
class TimingObserver {
 public:
  virtual ~TimingObserver() = default;
  virtual void opened(const void* stream, const TracedStream& what) = 0;
  virtual void answered(const void* stream, const TimingFigures& figures) = 0;
  virtual void read(const void* stream, const TracedRead& piece) = 0;
};

// Streams opened from now on report to `observer` (null: to nobody).
void set_timing_observer(std::shared_ptr<TimingObserver> observer);
std::shared_ptr<TimingObserver> timing_observer();

}  // namespace vokt::platform::pulse
