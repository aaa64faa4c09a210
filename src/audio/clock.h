#pragma once
// Time as the audio engine sees it: a monotonic clock for pauses and waits, the wall clock for
// file names, offsets and row times, and sleeping. Injected so rules are testable without
// waiting; FakeClock moves only when told to (or when someone sleeps on it).

#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

namespace vokt::audio {

using MonoTime = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual MonoTime now() const = 0;
  virtual WallTime wall_now() const = 0;
  virtual void sleep_for(std::chrono::nanoseconds duration) = 0;

  // Wall-clock time since the Unix epoch (0 before it).
  std::uint64_t unix_ms() const { return since_epoch<std::chrono::milliseconds>(); }
  std::uint64_t unix_us() const { return since_epoch<std::chrono::microseconds>(); }

 private:
  template <typename D>
  std::uint64_t since_epoch() const {
    auto count = std::chrono::duration_cast<D>(wall_now().time_since_epoch()).count();
    return count < 0 ? 0 : static_cast<std::uint64_t>(count);
  }
};

class SystemClock final : public Clock {
 public:
  MonoTime now() const override { return std::chrono::steady_clock::now(); }
  WallTime wall_now() const override { return std::chrono::system_clock::now(); }
  void sleep_for(std::chrono::nanoseconds duration) override { std::this_thread::sleep_for(duration); }
};

std::shared_ptr<Clock> system_clock();

}  // namespace vokt::audio
