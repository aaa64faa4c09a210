/*
 * Keeps one process-wide timing observer behind a mutex and hands out shared_ptr copies, so
 * replacing it leaves the former alive while a reader holds it.
 */
#include "platform/audio/pulse/timing_trace.h"

#include <mutex>

namespace vokt::platform::pulse {
namespace {

std::mutex observer_mutex;
std::shared_ptr<TimingObserver> current_observer;

}  // namespace

void set_timing_observer(std::shared_ptr<TimingObserver> observer) {
  std::lock_guard lock(observer_mutex);
  current_observer = std::move(observer);
}

std::shared_ptr<TimingObserver> timing_observer() {
  std::lock_guard lock(observer_mutex);
  return current_observer;
}

}  // namespace vokt::platform::pulse
