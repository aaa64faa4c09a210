#pragma once
// Supervision of the meeting channel ("MÖTET"): keeps a loopback capture bound to the output
// device that plays the meeting. Retries failed binds with back-off (5, 15, 60, then 300 s),
// counts a rebuilt capture as good only after 30 s without error, follows the audio to another
// output device while recording, quarantines a device a pin did not hold on, unpins when the
// recording ends, and raises and clears the audio warnings.
//
// A state machine driven by the time it is given: the monitor loop calls the five steps at fixed
// points of each iteration with its clock's now. Everything runs on the loop's thread.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "audio/capture.h"
#include "audio/clock.h"
#include "audio/monitor/loopback_bind.h"
#include "audio_meter/endpoint_meter.h"
#include "lib/core/app_handle.h"
#include "platform/audio/audio_backend.h"

namespace vokt::audio::monitor {

inline constexpr const char* kWarningUnavailable = "Systemljud är inte tillgängligt — mötesljud (MÖTET) spelas inte in";
inline constexpr const char* kWarningNotCaptured = "Systemljud fångas inte — kontrollera ljudutgången";

// The wait after the streak-th failure in a row: 5, 15, 60, then 300 s.
std::chrono::seconds backoff_for_streak(std::uint32_t streak);

// Whole seconds of a duration, the fraction dropped (0 for negative durations).
std::int64_t whole_seconds(std::chrono::nanoseconds duration);

struct MeetingChannelDeps {
  platform::AudioBackend* backend = nullptr;    // null: no devices at all
  audio_meter::EndpointMeter* meter = nullptr;  // null: nothing plays, every pin exists
  AppHandle* app = nullptr;
  CaptureTargets targets;  // handed on to every bind
  SharedCell<bool> is_recording;
};

class MeetingChannel {
 public:
  MeetingChannel(MeetingChannelDeps deps, MonoTime start);

  // S1: collect the outcome of a bind.
  void collect(MonoTime now);
  // S2: bind when unbound, respecting the back-off.
  void bind_if_unbound(MonoTime now);
  // S3: a system level above 0.0 arrived.
  void heard(MonoTime now);
  // S4: follow-the-audio (one-second tick).
  void follow(MonoTime now);
  // S5: upkeep (two-second tick), with the recording flag the loop just read.
  void upkeep(MonoTime now, bool recording);
  // Whether the bound loopback delivers its samples: only while they are used (a recording, or
  // levels the page shows). Otherwise it stays bound to its device, paused: it is watched for
  // failures and rebound as ever, but costs no wake-ups. A pause or resume that fails counts as
  // a failed stream, torn down at the next upkeep.
  void deliver(bool wanted);

  // Releases the pin, quarantine and follow candidate, then the bind in progress, then the
  // bound loopback (in this order).
  void release();

  // The loop's latest meeting-channel level; set to 0 whenever the loopback is dropped.
  float sys_level = 0.0f;

  // For the loop and tests.
  bool bound() const { return loopback_.has_value(); }
  const LoopbackStream* loopback() const { return loopback_ ? &*loopback_ : nullptr; }
  bool binding() const { return !build_.idle(); }
  bool delivering() const { return loopback_.has_value() && delivering_; }
  std::uint32_t fail_streak() const { return fail_streak_; }
  std::optional<MonoTime> retry_at() const { return retry_at_; }
  const std::optional<std::string>& pin() const { return pin_; }
  std::optional<std::string> quarantined() const {
    return quarantine_ ? std::optional<std::string>(quarantine_->first) : std::nullopt;
  }
  bool warning_active() const { return warning_active_; }
  const std::optional<std::string>& follow_candidate() const { return follow_candidate_; }
  std::uint32_t follow_streak() const { return follow_streak_; }

 private:
  void raise_streak();
  // The steps of upkeep, in their order.
  std::optional<std::string> default_output_name() const;
  void keep_pin(bool recording);
  void tear_down_failed(MonoTime now);
  void clear_streak_when_stable(MonoTime now);
  void rebind_if_wanted(MonoTime now, const std::optional<std::string>& default_name);
  void recording_tick(MonoTime now);
  void not_recording_tick();
  void bind(MonoTime now, const std::optional<std::string>& pinned);
  void emit(const char* event, std::string payload);
  float silence_secs(MonoTime now) const;

  MeetingChannelDeps deps_;
  std::optional<LoopbackStream> loopback_;
  bool delivering_ = false;  // the bound loopback was started and not paused since
  LoopbackBuild build_;
  std::uint32_t fail_streak_ = 0;
  std::optional<MonoTime> retry_at_;
  std::optional<MonoTime> last_bind_attempt_;
  std::optional<MonoTime> bound_at_;
  MonoTime last_sys_heard_;
  std::optional<std::string> pin_;
  std::optional<std::pair<std::string, MonoTime>> quarantine_;
  std::optional<std::string> follow_candidate_;
  std::uint32_t follow_streak_ = 0;
  bool rebind_wanted_ = false;
  std::optional<MonoTime> recording_seen_at_;
  bool heard_since_start_ = false;
  std::optional<MonoTime> last_other_playback_;
  bool warning_active_ = false;
  std::optional<MonoTime> last_silence_warning_;
};

}  // namespace vokt::audio::monitor
