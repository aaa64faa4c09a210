#pragma once
// A PulseAudio main loop on a thread of its own, like pa_threaded_mainloop (one recursive lock,
// callbacks run with it held), that wakes at most once per pacing interval while nobody waits
// for the server. A record stream delivers a packet each time its source posts one (every few
// milliseconds when a player asks for low latency); each wake-up of a thread costs far more
// than reading a few packets at once, so the loop lets them gather for one interval and then
// reads all of them before it sleeps again. While a caller waits for an answer (hold_pace),
// the loop runs unpaced, so calls are as quick as ever.

#include <pulse/mainloop.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string_view>
#include <thread>

namespace vokt::platform::pulse {

class PacedMainloop {
 public:
  // interval 0: never paced (a plain threaded main loop).
  explicit PacedMainloop(std::chrono::milliseconds interval);
  ~PacedMainloop();  // stops the thread when it runs
  PacedMainloop(const PacedMainloop&) = delete;
  PacedMainloop& operator=(const PacedMainloop&) = delete;

  // False when the loop could not be set up.
  bool valid() const { return loop_ != nullptr && kick_fd_ >= 0; }
  pa_mainloop_api* api() const { return pa_mainloop_get_api(loop_); }

  // The loop's thread carries `thread_name` (see lib/core/thread_name.h).
  bool start(std::string_view thread_name = "vokt-pulse");
  // Not from the loop's own thread.
  void stop();
  bool in_thread() const { return std::this_thread::get_id() == thread_.get_id(); }

  void lock() { mutex_.lock(); }
  void unlock() { mutex_.unlock(); }

  // Someone waits for the server: the loop runs unpaced until the matching release_pace.
  void hold_pace();
  void release_pace();

  // After a wake-up, the passes that find something ready at once and so do not sleep; at most
  // this many, so that a descriptor that stays ready cannot keep the loop from its pace.
  static constexpr int kMaxDrainPasses = 64;
  // Wake-ups of the loop thread so far (the passes through poll that may sleep).
  std::uint64_t wakeups() const { return wakeups_.load(std::memory_order_relaxed); }

 private:
  static int poll(struct pollfd* fds, unsigned long nfds, int timeout_ms, void* self);
  int paced_poll(struct pollfd* fds, unsigned long nfds, int timeout_ms);
  void run();
  void kick();

  const std::chrono::milliseconds interval_;
  pa_mainloop* loop_ = nullptr;
  int kick_fd_ = -1;
  std::recursive_mutex mutex_;
  std::thread thread_;
  std::atomic<int> holds_{0};
  std::atomic<std::uint64_t> wakeups_{0};
  std::chrono::steady_clock::time_point last_wake_{};
  bool draining_ = false;
  int drain_passes_ = 0;
};

}  // namespace vokt::platform::pulse
