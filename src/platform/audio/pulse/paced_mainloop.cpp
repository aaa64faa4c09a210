#include "platform/audio/pulse/paced_mainloop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "lib/core/thread_name.h"

namespace vokt::platform::pulse {

PacedMainloop::PacedMainloop(std::chrono::milliseconds interval) : interval_(interval) {
  loop_ = pa_mainloop_new();
  kick_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (loop_ != nullptr) pa_mainloop_set_poll_func(loop_, &PacedMainloop::poll, this);
}

PacedMainloop::~PacedMainloop() {
  if (thread_.joinable()) {
    if (in_thread()) {
      thread_.detach();  // cannot join itself; the caller keeps the loop alive
    } else {
      stop();
    }
  }
  if (loop_ != nullptr) pa_mainloop_free(loop_);
  if (kick_fd_ >= 0) close(kick_fd_);
}

bool PacedMainloop::start(std::string_view thread_name) {
  if (!valid() || thread_.joinable()) return false;
  thread_ = std::thread([this, name = std::string(thread_name)] {
    name_this_thread(name);
    run();
  });
  return true;
}

void PacedMainloop::stop() {
  if (!thread_.joinable() || in_thread()) return;
  {
    std::lock_guard guard(mutex_);
    pa_mainloop_quit(loop_, 0);
  }
  kick();
  pa_mainloop_wakeup(loop_);
  thread_.join();
}

void PacedMainloop::run() {
  std::lock_guard guard(mutex_);
  int result = 0;
  pa_mainloop_run(loop_, &result);
}

void PacedMainloop::kick() {
  const std::uint64_t one = 1;
  [[maybe_unused]] auto written = write(kick_fd_, &one, sizeof(one));
}

void PacedMainloop::hold_pace() {
  holds_.fetch_add(1);
  kick();
}

void PacedMainloop::release_pace() { holds_.fetch_sub(1); }

int PacedMainloop::poll(struct pollfd* fds, unsigned long nfds, int timeout_ms, void* self) {
  auto* loop = static_cast<PacedMainloop*>(self);
  loop->mutex_.unlock();
  int result = loop->paced_poll(fds, nfds, timeout_ms);
  loop->mutex_.lock();
  return result;
}

// Called without the lock. What was ready at a wake-up is read before the loop sleeps again:
// libpulse reads one piece of one packet per pass (a packet's header, then its payload), so a
// single pass per interval would read two streams' packets four times slower than they come,
// and a backlog would build until someone next held the pace. Those passes find their data
// already there and do not sleep. Otherwise the loop waits out the rest of the interval since
// the wake-up, unless someone holds the pace (the kick ends the wait at once).
int PacedMainloop::paced_poll(struct pollfd* fds, unsigned long nfds, int timeout_ms) {
  using namespace std::chrono;
  if (timeout_ms != 0 && draining_ && drain_passes_ < kMaxDrainPasses) {
    const int ready = ::poll(fds, nfds, 0);
    if (ready != 0) {
      ++drain_passes_;
      return ready;
    }
  }
  auto now = steady_clock::now();
  if (interval_.count() > 0 && timeout_ms != 0 && holds_.load() == 0) {
    auto rest = duration_cast<milliseconds>(last_wake_ + interval_ - now);
    if (timeout_ms > 0) rest = std::min(rest, milliseconds(timeout_ms));
    if (rest.count() > 0) {
      pollfd kick{kick_fd_, POLLIN, 0};
      if (::poll(&kick, 1, static_cast<int>(rest.count())) > 0) {
        std::uint64_t count = 0;
        [[maybe_unused]] auto got = read(kick_fd_, &count, sizeof(count));
      }
      const auto after = steady_clock::now();
      if (timeout_ms > 0) {
        timeout_ms = std::max(0, timeout_ms - static_cast<int>(duration_cast<milliseconds>(after - now).count()));
      }
    }
  }
  int result = ::poll(fds, nfds, timeout_ms);
  last_wake_ = steady_clock::now();
  wakeups_.fetch_add(1, std::memory_order_relaxed);
  draining_ = result > 0;
  drain_passes_ = 0;
  return result;
}

}  // namespace vokt::platform::pulse
