#pragma once
// Sounds kept in the sound server's sample cache and started over a connection the test holds
// open. The server plays a cached sound the moment it is asked, so when it began is known to
// within the server's own latency; a player program started for each sound takes anything from
// a fifth of a second to well over half of one on a loaded machine before it sounds.

#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "pulse_test_support.h"

namespace vokt::testing::pulse {

class SampleCache {
 public:
  using Time = std::chrono::steady_clock::time_point;

  // Connects to the server PULSE_SERVER names now.
  SampleCache() : loop_(pa_threaded_mainloop_new()) {
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Vokt test samples");
    pa_context_set_state_callback(context_, &SampleCache::on_state, loop_);
    pa_threaded_mainloop_start(loop_);
    pa_threaded_mainloop_lock(loop_);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
      for (;;) {
        const auto state = pa_context_get_state(context_);
        if (state == PA_CONTEXT_READY) ready_ = true;
        if (!PA_CONTEXT_IS_GOOD(state) || state == PA_CONTEXT_READY) break;
        pa_threaded_mainloop_wait(loop_);
      }
    }
    pa_threaded_mainloop_unlock(loop_);
  }
  ~SampleCache() {
    pa_threaded_mainloop_lock(loop_);
    pa_context_disconnect(context_);
    pa_threaded_mainloop_unlock(loop_);
    pa_threaded_mainloop_stop(loop_);
    pa_context_unref(context_);
    pa_threaded_mainloop_free(loop_);
  }
  SampleCache(const SampleCache&) = delete;
  SampleCache& operator=(const SampleCache&) = delete;

  bool ready() const { return ready_; }

  // Puts a WAV file into the cache under `name`.
  bool upload(const std::string& name, const std::filesystem::path& wav) {
    return run("pactl upload-sample '" + wav.string() + "' " + cached(name) + " >/dev/null 2>&1 && echo ok") == "ok";
  }

  // Starts the sound `name` on `sink`: the moment it was asked for, once the server has taken it up.
  std::optional<Time> play(const std::string& name, const std::string& sink) {
    pa_threaded_mainloop_lock(loop_);
    answered_ = false;
    played_ = false;
    const Time asked = std::chrono::steady_clock::now();
    pa_operation* op = pa_context_play_sample(context_, cached(name).c_str(), sink.c_str(), PA_VOLUME_NORM,
                                              &SampleCache::on_played, this);
    if (op != nullptr) {
      while (!answered_ && pa_context_get_state(context_) == PA_CONTEXT_READY) pa_threaded_mainloop_wait(loop_);
      pa_operation_unref(op);
    }
    const bool played = played_;
    pa_threaded_mainloop_unlock(loop_);
    if (!played) return std::nullopt;
    return asked;
  }

 private:
  // The shared daemon serves several test programs at once: each keeps to names of its own.
  static std::string cached(const std::string& name) { return "vokt_test_" + std::to_string(::getpid()) + "_" + name; }
  static void on_state(pa_context*, void* loop) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
  }
  static void on_played(pa_context*, int success, void* self) {
    auto* cache = static_cast<SampleCache*>(self);
    cache->played_ = success != 0;
    cache->answered_ = true;
    pa_threaded_mainloop_signal(cache->loop_, 0);
  }

  pa_threaded_mainloop* loop_;
  pa_context* context_ = nullptr;
  bool ready_ = false;
  bool answered_ = false;
  bool played_ = false;
};

}  // namespace vokt::testing::pulse
