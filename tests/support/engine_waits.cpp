/*
 * Lets tests block until capture rings are idle or engine threads have ended, reading the shared
 * ring list and thread count under their mutexes.
 */
#include "support/engine_waits.h"

#include <vector>

#include "audio/capture_ring.h"

namespace vokt::audio {

bool wait_capture_idle(const AudioEngineState& state, std::chrono::milliseconds timeout) {
  // Owning pointers keep the rings alive after the list's mutex is released, so waiting does not
  // block others from using the list.
  std::vector<std::shared_ptr<CaptureRing>> live;
  {
    std::lock_guard lock(state.captures->mutex);
    for (const auto& weak : state.captures->rings) {
      if (auto ring = weak.lock()) live.push_back(ring);
    }
  }
  // Each ring gets the full timeout, so waits can add up.
  for (const auto& ring : live) {
    if (!ring->wait_idle(timeout)) return false;
  }
  return true;
}

int live_engine_threads() {
  EngineThreads& threads = engine_threads();
  std::lock_guard lock(threads.mutex);
  return threads.alive;
}

bool wait_for_engine_threads(std::chrono::milliseconds timeout) {
  EngineThreads& threads = engine_threads();
  std::unique_lock lock(threads.mutex);
  return threads.changed.wait_for(lock, timeout, [&] { return threads.alive == 0; });
}

}  // namespace vokt::audio
