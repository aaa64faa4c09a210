#pragma once
// The engine's bell: rung by every command that changes what the engine threads must do (a
// recording starts or stops, the preview goes on or off, the microphone or the generation
// changes). A thread that has nothing to do sleeps long between its looks at the engine's
// cells; the bell ends its sleep at once, so a change is acted on without the thread waking
// every few milliseconds to look.

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace vokt::audio {

class EngineBell {
 public:
  using Waker = std::function<void()>;

  // `waker` is called at each ring for as long as the returned token lives.
  std::shared_ptr<const Waker> listen(Waker waker) {
    auto token = std::make_shared<const Waker>(std::move(waker));
    std::lock_guard lock(mutex_);
    std::erase_if(listeners_, [](const auto& weak) { return weak.expired(); });
    listeners_.push_back(token);
    return token;
  }

  // Calls every living waker (outside the bell's own lock: a waker takes its channel's).
  void ring() {
    std::vector<std::shared_ptr<const Waker>> living;
    {
      std::lock_guard lock(mutex_);
      for (const auto& weak : listeners_) {
        if (auto waker = weak.lock()) living.push_back(std::move(waker));
      }
    }
    for (const auto& waker : living) (*waker)();
  }

 private:
  std::mutex mutex_;
  std::vector<std::weak_ptr<const Waker>> listeners_;
};

}  // namespace vokt::audio
