#pragma once
// The audio monitor loop: the engine's own thread, one per engine generation. It starts the
// session recorder, opens the microphone only while recording or previewing, keeps the meeting
// channel bound and supervised, sends "audio-amplitude" at most every 50 ms while recording or
// previewing, logs stalls and reopens a failed or changed microphone. It ends when the engine's
// generation moves on.
//
// MonitorLoop is one loop's state with one iteration per call, so that tests can drive it under
// a fake clock; audio_monitor_loop runs it on the calling thread until the generation changes.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "audio/capture.h"
#include "audio/channel.h"
#include "audio/engine_state.h"
#include "audio/monitor/meeting_channel.h"
#include "audio_meter/endpoint_meter.h"
#include "lib/core/app_handle.h"

namespace vokt::audio::monitor {

// The loop's endpoint meter comes from the engine state (AudioServices::make_meter).
struct MonitorOptions {
  // How long one iteration waits for a level. Tests under a fake clock use 0 (and then the loop
  // never waits).
  std::chrono::nanoseconds level_wait = std::chrono::milliseconds(20);
  // While nothing is recorded or previewed the loop has only its ticks to keep: it sleeps up to
  // the next one, but at most this long. The engine's bell ends the sleep at once.
  std::chrono::nanoseconds idle_wait = std::chrono::seconds(1);
};

// The loop as init_audio_engine starts it (AudioServices::monitor_loop).
using MonitorLoopFn = std::function<void(AppHandle&, std::uint64_t, std::shared_ptr<AudioEngineState>)>;
MonitorLoopFn make_monitor_loop(MonitorOptions options = {});

// Runs the loop until the generation changes.
void audio_monitor_loop(AppHandle& app, std::uint64_t generation, std::shared_ptr<AudioEngineState> state,
                        MonitorOptions options = {});

class MonitorLoop {
 public:
  // Start: the two channels, the session recorder thread, every clock set to now.
  MonitorLoop(AppHandle& app, std::uint64_t generation, std::shared_ptr<AudioEngineState> state,
              MonitorOptions options);
  ~MonitorLoop();  // runs the exit steps when iterate() has not
  MonitorLoop(const MonitorLoop&) = delete;
  MonitorLoop& operator=(const MonitorLoop&) = delete;

  // One iteration. False once the generation has changed (the exit steps have then run).
  bool iterate();

  // For tests.
  MeetingChannel& meeting() { return meeting_; }
  Sender<ChannelLevel> level_sender() const { return levels_.sender; }
  bool mic_open() const { return mic_.has_value(); }
  const MicStream* mic() const { return mic_ ? &*mic_ : nullptr; }
  float mic_level() const { return mic_level_; }

 private:
  void handle_microphone(MonoTime now);
  void check_microphone(MonoTime now);
  // A microphone that stands by to take over: the old one is let go once it delivers.
  void take_over_microphone(MonoTime now);
  void exit();
  MeetingChannelDeps meeting_deps();
  // How long this iteration waits for a level: the level wait while levels matter or something
  // is under way, else until the next tick.
  std::chrono::nanoseconds level_wait(bool levels_wanted, MonoTime now) const;

  AppHandle& app_;
  std::uint64_t generation_;
  std::shared_ptr<AudioEngineState> state_;
  std::shared_ptr<Clock> clock_;
  MonitorOptions options_;
  ChannelPair<ChannelLevel> levels_;
  ChannelPair<TaggedSamples> sessions_;  // the receiver goes to the session recorder
  std::unique_ptr<audio_meter::EndpointMeter> meter_;
  CaptureTargets targets_;
  MeetingChannel meeting_;
  std::shared_ptr<const EngineBell::Waker> bell_token_;  // the bell wakes the level wait

  std::optional<MicStream> mic_;
  std::optional<MicStream> next_mic_;
  MonoTime next_mic_since_{};
  // The microphone was lost during this recording: the next one that opens is told.
  bool mic_lost_ = false;
  std::optional<MonoTime> last_mic_attempt_;
  bool mic_failure_reported_ = false;
  float mic_level_ = 0.0f;
  bool levels_were_shown_ = false;  // the last "audio-amplitude" sent levels to be shown
  MonoTime last_iteration_;
  MonoTime last_amplitude_;
  MonoTime last_rms_log_;
  MonoTime last_follow_tick_;
  MonoTime last_maintenance_;
  // The recording the last two-second tick saw running (its start's serial), if any.
  std::optional<std::uint64_t> upkept_serial_;
  bool exited_ = false;
};

}  // namespace vokt::audio::monitor
