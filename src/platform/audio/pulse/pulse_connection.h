#pragma once
// One connection to a PulseAudio server: a threaded main loop and its context. Every call made
// through it waits at most until a deadline, and waiting never happens inside a PulseAudio
// callback: callbacks only copy their answer and wake the waiting caller.
//
// A connection that the server dropped stays dropped (alive() turns false); the owner makes a
// new one on its next call. Streams keep their connection alive through a shared pointer, so an
// old connection lives until its last stream is gone.

#include <pulse/pulseaudio.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/core/result.h"
#include "platform/audio/pulse/paced_mainloop.h"

namespace vokt::platform::pulse {

struct PulseOptions {
  // Server address; absent: libpulse's own choice (PULSE_SERVER, the per-user socket, ...).
  std::optional<std::string> server;
  std::string app_name = "Vokt";
  // Longest wait of any single call (connect, query, stream set-up).
  std::chrono::milliseconds call_timeout{3000};
  // Fragment size of capture streams.
  std::chrono::milliseconds fragment{20};
  // While nobody waits for an answer, the main loop wakes at most this often and reads what
  // has gathered (0: at every packet).
  std::chrono::milliseconds pace{20};
  // The name of the main loop's thread.
  std::string thread_name = "vokt-pulse";
};

struct SinkInfo {
  std::string name;  // the PulseAudio name
  std::string description;
  std::string monitor_source;
  pa_sample_spec sample_format{};
  pa_channel_map map{};
};

struct SourceInfo {
  std::string name;
  std::string description;
  bool is_monitor = false;
  pa_sample_spec sample_format{};
  pa_channel_map map{};
};

struct ServerDefaults {
  std::string default_sink;
  std::string default_source;
};

using Clock = std::chrono::steady_clock;

class PulseConnection {
 public:
  // Connects and waits (up to the call time-out) until the context is ready.
  static Result<std::shared_ptr<PulseConnection>> connect(const PulseOptions& options);
  ~PulseConnection();
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  // False once the server dropped the connection.
  bool alive() const;
  const PulseOptions& options() const { return options_; }
  Clock::time_point deadline() const { return Clock::now() + options_.call_timeout; }

  Result<std::vector<SinkInfo>> sinks();
  Result<std::vector<SourceInfo>> sources();
  Result<ServerDefaults> defaults();

  // The main loop's lock: callbacks of this connection run only while it is free.
  void lock();
  void unlock();
  pa_context* context() const { return context_; }
  // While held, the main loop reads what arrives at once (see PacedMainloop).
  void hold_pace() { mainloop_->hold_pace(); }
  void release_pace() { mainloop_->release_pace(); }
  // Text of the context's last error.
  std::string last_error() const;

  // Waiting for a callback. The callback stores its result, then sets its flag with mark_done;
  // the caller waits with wait_until(pred, deadline), which also wakes when the connection fails.
  // The predicate runs under the wait lock.
  void wake();
  // Sets a callback's completion flag under the wait lock and wakes the caller.
  void mark_done(bool& flag);
  bool wait_until(const std::function<bool()>& ready, Clock::time_point deadline);

  // Runs one operation started by `start` (called with the main-loop lock held), waits for
  // `done` (set by the operation's callback) or the deadline. On time-out the operation is
  // cancelled under the lock, so the callback never runs afterwards.
  Status run_operation(const std::function<pa_operation*()>& start, const bool& done, const char* what);

 private:
  explicit PulseConnection(PulseOptions options);
  static void on_context_state(pa_context* context, void* self);

  PulseOptions options_;
  std::unique_ptr<PacedMainloop> mainloop_;
  pa_context* context_ = nullptr;
  bool started_ = false;

  std::mutex wait_mutex_;
  std::condition_variable wait_cv_;
  std::uint64_t wakes_ = 0;
  bool ready_ = false;
  bool failed_ = false;
};

// Sample format as the engine sees it: float32 and s16 are themselves, anything else is
// reported as float32 (PulseAudio converts).
bool is_s16(pa_sample_format_t format);

}  // namespace vokt::platform::pulse
