#pragma once
// Time as the audio engine sees it: a monotonic clock for pauses and waits, the wall clock for
// file names, offsets and row times, and sleeping. Injected so rules are testable without
// waiting; FakeClock moves only when told to (or when someone sleeps on it).

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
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

// Both clocks advance together. sleep_for advances them by the duration and returns at once
// (after yielding briefly, so that threads polling each other make progress).
class FakeClock final : public Clock {
 public:
  explicit FakeClock(WallTime wall_start = WallTime(std::chrono::milliseconds(1'700'000'000'000)))
      : mono_(MonoTime(std::chrono::hours(1000))), wall_(wall_start) {}

  MonoTime now() const override {
    std::lock_guard lock(mutex_);
    return mono_;
  }
  WallTime wall_now() const override {
    std::lock_guard lock(mutex_);
    return wall_;
  }
  void sleep_for(std::chrono::nanoseconds duration) override {
    advance(duration);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  void advance(std::chrono::nanoseconds duration) {
    std::lock_guard lock(mutex_);
    mono_ += duration;
    wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(duration);
  }

 private:
  mutable std::mutex mutex_;
  MonoTime mono_;
  WallTime wall_;
};

}  // namespace vokt::audio
