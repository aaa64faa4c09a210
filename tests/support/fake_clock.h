#pragma once
// A clock for tests that moves only when told to (or when someone sleeps on it).

#include <chrono>
#include <mutex>
#include <thread>

#include "audio/clock.h"

namespace vokt::audio {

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
