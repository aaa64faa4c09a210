#pragma once
// Waits that tests use to know the engine has done what they asked before they look.

#include <chrono>
#include <memory>

#include "audio/channel.h"
#include "audio/engine_state.h"

namespace vokt::audio {

// Waits until the receiver has taken every message and waits for more (or is gone): the
// point at which everything sent so far has been handled.
template <typename T>
bool wait_drained(const std::shared_ptr<detail::ChannelCore<T>>& core, std::chrono::milliseconds timeout) {
  std::unique_lock lock(core->mutex);
  return core->changed.wait_for(
      lock, timeout, [&] { return !core->receiver_alive || (core->queue.empty() && core->receiver_waiting); });
}

// Waits until every capture stream's processor of `state` has taken all samples it can use so
// far (every whole chunk) and waits for more. False on time-out.
bool wait_capture_idle(const AudioEngineState& state, std::chrono::milliseconds timeout);

// Engine threads that have not ended yet; tests wait for 0 before they tear their fixtures down.
int live_engine_threads();
bool wait_for_engine_threads(std::chrono::milliseconds timeout);

}  // namespace vokt::audio
