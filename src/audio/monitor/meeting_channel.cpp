/*
 * Keeps one loopback capture alive through failures, device changes and recordings, and tells the
 * page when meeting audio is missing. A bind leaves its outcome in build_, collect turns it into
 * loopback_ or a raised streak with retry_at_, and bind_if_unbound tries again once that time has
 * passed. The follow step only chooses a device: it sets pin_ and rebind_wanted_, which the later
 * steps act on. Both the following and the silence warning are judged from last_sys_heard_.
 */
#include "audio/monitor/meeting_channel.h"

#include <limits>

#include <fmt/format.h>

#include "audio/session_recorder.h"
#include "lib/core/debug_text.h"
#include "lib/logging/log_line.h"

namespace vokt::audio::monitor {
namespace {

constexpr std::int64_t kStableSecs = 30;
constexpr std::int64_t kQuarantineSecs = 30;
constexpr float kPlayingPeak = 0.001f;

const char* yes_no(bool value) { return value ? "true" : "false"; }


}  // namespace

std::chrono::seconds backoff_for_streak(std::uint32_t streak) {
  switch (streak) {
    case 0:
    case 1: return std::chrono::seconds(5);
    case 2: return std::chrono::seconds(15);
    case 3: return std::chrono::seconds(60);
    default: return std::chrono::seconds(300);
  }
}

std::int64_t whole_seconds(std::chrono::nanoseconds duration) {
  if (duration.count() < 0) return 0;
  return std::chrono::duration_cast<std::chrono::seconds>(duration).count();
}

MeetingChannel::MeetingChannel(MeetingChannelDeps deps, MonoTime start)
    : deps_(std::move(deps)), last_sys_heard_(start) {}

void MeetingChannel::emit(const char* event, std::string payload) {
  if (deps_.app != nullptr) deps_.app->emit(event, std::move(payload));
}

float MeetingChannel::silence_secs(MonoTime now) const {
  return std::chrono::duration<float>(now - last_sys_heard_).count();
}

void MeetingChannel::raise_streak() {
  // Stops at the maximum, since wrapping round to 0 would bring the wait back from 300 s to 5 s.
  if (fail_streak_ < std::numeric_limits<std::uint32_t>::max()) ++fail_streak_;
}

void MeetingChannel::bind(MonoTime, const std::optional<std::string>& pinned) {
  bind_system_loopback(deps_.backend, build_, deps_.targets, pinned);
}

void MeetingChannel::collect(MonoTime now) {
  BuildPoll polled = poll_loopback_build(build_);
  if (polled.state == BuildState::NothingToReport) return;
  std::optional<std::string> pinned = std::move(build_.pinned_request);
  build_.pinned_request.reset();
  loopback_ = std::move(polled.stream);

  if (!loopback_) {
    raise_streak();
    auto wait = backoff_for_streak(fail_streak_);
    retry_at_ = now + wait;
    log_linef("DEBUG: MÖTET-fångsten kunde inte startas ({} i rad) — nytt försök om {} s", fail_streak_, wait.count());
    bound_at_.reset();
  } else {
    bound_at_ = now;
    delivering_ = true;  // a bind starts its stream
    if (fail_streak_ > 0) {
      log_linef(
          "DEBUG: MÖTET-fångsten byggd igen efter {} misslyckade försök — räknas som lyckad först efter {} s "
          "utan fel",
          fail_streak_, kStableSecs);
    }
  }

  // A pinned bind may have fallen back to the default, so having a stream does not mean that the
  // pin held. The fallback capture stays in use, but the pin is dropped and follow passes over
  // that name for 30 s, or it could soon choose the same device again.
  if (pinned && (!loopback_ || loopback_->device_name != *pinned)) {
    log_linef("DEBUG: Pinned bind to {} failed — quarantining", *pinned);
    quarantine_ = std::make_pair(*pinned, now);
    pin_.reset();
  }

  if (loopback_) {
    // A new capture starts with its silence at 0; with the old time, follow could move away before
    // it had a chance to deliver.
    last_sys_heard_ = now;
    emit("sys-device-changed", json_string(loopback_->device_name));
  }
}

void MeetingChannel::deliver(bool wanted) {
  if (!loopback_ || !loopback_->stream || delivering_ == wanted) return;
  // Set before the result is known, so a call that fails is not repeated in each iteration; the
  // failure goes through stream_failed instead, and tear_down_failed drops the capture.
  delivering_ = wanted;
  Status changed = wanted ? loopback_->stream->play() : loopback_->stream->pause();
  if (!wanted) sys_level = 0.0f;
  if (changed) return;
  log_errf("DEBUG: MÖTET-fångsten kunde inte {} ({}): {}", wanted ? "starta igen" : "vila", loopback_->device_name,
           changed.error());
  if (loopback_->stream_failed) loopback_->stream_failed->store(true);
}

void MeetingChannel::bind_if_unbound(MonoTime now) {
  if (loopback_ || !build_.idle()) return;
  if (retry_at_ && now < *retry_at_) return;
  // Limits attempts to one a second where no retry_at_ holds them back, as after a recording start
  // has cleared it.
  if (last_bind_attempt_ && whole_seconds(now - *last_bind_attempt_) < 1) return;
  last_bind_attempt_ = now;
  std::optional<std::string> pinned = pin_;
  bind(now, pinned);
}

void MeetingChannel::heard(MonoTime now) {
  last_sys_heard_ = now;
  if (recording_seen_at_) {
    heard_since_start_ = true;
    if (warning_active_) {
      emit("audio-warning-cleared", "null");
      warning_active_ = false;
    }
  }
}

void MeetingChannel::follow(MonoTime now) {
  const std::int64_t silence = whole_seconds(now - last_sys_heard_);
  const bool recording = deps_.is_recording ? deps_.is_recording->get() : false;
  if (!recording || (loopback_ && silence < 2)) {
    follow_candidate_.reset();
    return;
  }

  std::vector<audio_meter::EndpointLevel> endpoints;
  if (deps_.meter != nullptr) endpoints = audio_meter::enumerate_render_endpoints(*deps_.meter);

  bool any_playing = false;
  for (const auto& e : endpoints) any_playing = any_playing || e.peak > kPlayingPeak;
  if (any_playing && recording_seen_at_) last_other_playback_ = now;

  std::optional<std::string> bound;
  if (loopback_) bound = loopback_->device_name;
  std::optional<std::string> excluded;
  if (quarantine_ && whole_seconds(now - quarantine_->second) < kQuarantineSecs) excluded = quarantine_->first;

  const audio_meter::EndpointLevel* best = nullptr;
  for (const auto& e : endpoints) {
    if (!(e.peak > kPlayingPeak)) continue;  // NaN never counts
    if (bound && e.name == *bound) continue;
    if (excluded && e.name == *excluded) continue;
    if (best == nullptr || e.peak >= best->peak) best = &e;  // of equal peaks the later wins
  }
  if (best == nullptr) {
    follow_candidate_.reset();
    return;
  }

  follow_streak_ = (follow_candidate_ && *follow_candidate_ == best->name) ? follow_streak_ + 1 : 1;
  follow_candidate_ = best->name;
  const bool fast = recording_seen_at_.has_value() && !heard_since_start_;
  // Say the bound device falls silent while another plays on. Scans at 2 s and 3 s of silence give
  // streaks 1 and 2: if nothing was heard yet in this recording, that is enough to pin at 3 s.
  // Otherwise the scan at 4 s does it, with streak 3.
  if (follow_streak_ >= 2 && (fast || silence >= 4)) {
    log_linef("DEBUG: Follow-the-audio: pinning loopback to {} (fast={}, streak={})", best->name, yes_no(fast),
              follow_streak_);
    pin_ = best->name;
    rebind_wanted_ = true;
    follow_candidate_.reset();
  }
}

// The order matters: keep_pin may set rebind_wanted_, which rebind_if_wanted uses in the same
// pass. A capture dropped by tear_down_failed is gone before that step, so its replacement waits
// for bind_if_unbound and the back-off. The recording step comes last and judges the state the
// others left.
void MeetingChannel::upkeep(MonoTime now, bool recording) {
  const std::optional<std::string> default_name = default_output_name();
  keep_pin(recording);
  tear_down_failed(now);
  clear_streak_when_stable(now);
  rebind_if_wanted(now, default_name);
  if (recording) {
    recording_tick(now);
  } else {
    not_recording_tick();
  }
}

// 1. The default output device's name.
std::optional<std::string> MeetingChannel::default_output_name() const {
  std::optional<std::string> default_name;
  if (deps_.backend != nullptr) {
    if (auto device = deps_.backend->default_output_device()) {
      auto name = device->name();
      if (name) default_name = name.value();
    }
  }
  return default_name;
}

// 2. Pin upkeep.
void MeetingChannel::keep_pin(bool recording) {
  if (!pin_) return;
  if (recording) {
    bool exists = deps_.meter == nullptr || audio_meter::render_endpoint_exists(*deps_.meter, *pin_);
    if (!exists) {
      log_linef("DEBUG: Pinned endpoint {} disappeared — reverting to default", *pin_);
      pin_.reset();
      rebind_wanted_ = true;
    }
  } else {
    log_linef("DEBUG: Not recording — unpinning loopback, reverting to default");
    // No rebind request is needed: without a pin, rebind_if_wanted compares the bound device with
    // the default and moves back by itself.
    pin_.reset();
  }
}

// 3. A failed stream is torn down.
void MeetingChannel::tear_down_failed(MonoTime now) {
  if (!loopback_ || !loopback_->stream_failed || !loopback_->stream_failed->load()) return;
  const bool stable = bound_at_ && whole_seconds(now - *bound_at_) >= kStableSecs;
  std::optional<LoopbackStream> failed = std::exchange(loopback_, std::nullopt);
  log_linef("DEBUG: MÖTET-fångsten felade (enhet {}, hann bli stabil: {}) — river", failed->device_name,
            yes_no(stable));
  failed.reset();
  sys_level = 0.0f;
  // After 30 s of running, a failure starts afresh: with no retry time and no last attempt,
  // bind_if_unbound may bind in the next iteration. An earlier failure adds to the streak: from 1
  // it becomes 2, and the wait grows to 15 s.
  if (stable) {
    fail_streak_ = 0;
    retry_at_.reset();
    last_bind_attempt_.reset();
  } else {
    raise_streak();
    auto wait = backoff_for_streak(fail_streak_);
    retry_at_ = now + wait;
    log_linef("DEBUG: MÖTET-fångsten föll direkt efter bygget ({} i rad) — nytt försök om {} s", fail_streak_,
              wait.count());
  }
  bound_at_.reset();
}

// 4. Stability clears the streak.
void MeetingChannel::clear_streak_when_stable(MonoTime now) {
  if (fail_streak_ > 0 && loopback_ && bound_at_ && whole_seconds(now - *bound_at_) >= kStableSecs) {
    log_linef("DEBUG: MÖTET-fångsten stabil i {} s — nollställer felräknaren (var {})", kStableSecs, fail_streak_);
    fail_streak_ = 0;
    retry_at_.reset();
  }
}

// 5. Rebind.
void MeetingChannel::rebind_if_wanted(MonoTime now, const std::optional<std::string>& default_name) {
  if (!build_.idle() || !loopback_) return;
  bool rebind = false;
  std::optional<std::string> ask;
  if (rebind_wanted_) {
    rebind = true;
    ask = pin_;
  } else if (pin_) {
    rebind = false;
  } else if (default_name && *default_name == loopback_->device_name) {
    rebind = false;
  } else {
    rebind = true;
  }
  if (rebind) {
    std::optional<LoopbackStream> old = std::exchange(loopback_, std::nullopt);
    const bool failed = old->stream_failed && old->stream_failed->load();
    log_linef("DEBUG: Rebinding system loopback (failed={}, old={}, pinned={}, default={})", yes_no(failed),
              old->device_name, debug_optional(ask), debug_optional(default_name));
    // The old stream goes before the new one is built, as bind runs to its end here. Until collect
    // takes the outcome, the channel is unbound but building, which the warnings do not count as
    // missing.
    old.reset();
    sys_level = 0.0f;
    bind(now, ask);
  }
  rebind_wanted_ = false;
}

// 6. While recording.
void MeetingChannel::recording_tick(MonoTime now) {
  // 6.1 First tick of a recording.
  if (!recording_seen_at_) {
    recording_seen_at_ = now;
    last_sys_heard_ = now;
    if (!loopback_ && retry_at_) {
      log_linef("DEBUG: Inspelning startad — ger MÖTET ett försök till (streak {} kvar)", fail_streak_);
    }
    warning_active_ = false;
    if (!loopback_ && build_.idle()) {
      emit("audio-warning", json_string(kWarningUnavailable));
      warning_active_ = true;
    }
    last_silence_warning_.reset();
    last_other_playback_.reset();
    heard_since_start_ = false;
    // Gives a waiting channel one try now, while the streak stays: at streak 4, a failure of that
    // try makes it 5 and the wait is 300 s again.
    retry_at_.reset();
  }
  // 6.2 Diagnostics.
  const float silence = silence_secs(now);
  log_linef("DEBUG: MÖTET-diagnos: fångst={}, bygge_pågår={}, annan_uppspelning=None, bunden_tystnad={:.0f}s",
            yes_no(loopback_.has_value()), yes_no(!build_.idle()), silence);
  // 6.3 Silence warning.
  if (warning_active_) return;
  const bool settled = whole_seconds(now - *recording_seen_at_) >= 5;
  // Keeps on-and-off sound from flashing warnings: one raised at 10 s and cleared at 12 s cannot
  // be followed by another of this kind before 30 s.
  const bool spaced = !last_silence_warning_ || whole_seconds(now - *last_silence_warning_) >= 20;
  // A quiet bound device is no reason to warn by itself; playback must also have been seen on an
  // endpoint within the last 5 s.
  const bool silent_while_other_plays = loopback_ && whole_seconds(now - last_sys_heard_) >= 5 &&
                                        last_other_playback_ && whole_seconds(now - *last_other_playback_) < 5;
  const bool missing = !loopback_ && build_.idle();
  if (settled && spaced && (silent_while_other_plays || missing)) {
    log_linef("AUDIO: tystnadsvarning fyrar (fångst={}, uppspelning_i=None, bunden_tystnad={:.0f}s)",
              yes_no(loopback_.has_value()), silence);
    last_silence_warning_ = now;
    emit("audio-warning", json_string(kWarningNotCaptured));
    warning_active_ = true;
  }
}

// 7. Not recording.
void MeetingChannel::not_recording_tick() {
  rebind_wanted_ = false;
  // What follows runs once per recording, at the first upkeep after it. When one recording closely
  // follows another, the monitor loop calls upkeep with false and then true, so this step still
  // closes the earlier one.
  if (!recording_seen_at_) return;
  recording_seen_at_.reset();
  // The meters are read only during a recording: their streams need not run until the next.
  if (deps_.meter != nullptr) deps_.meter->rest();
  if (warning_active_) {
    emit("audio-warning-cleared", "null");
    warning_active_ = false;
  }
}

void MeetingChannel::release() {
  quarantine_.reset();
  follow_candidate_.reset();
  pin_.reset();
  build_.receiver.reset();
  build_.pinned_request.reset();
  loopback_.reset();
  sys_level = 0.0f;
  // The copies of the senders kept for later binds go last, once the capture is gone.
  deps_.targets.level_sender.reset();
  deps_.targets.session_sender.reset();
}

}  // namespace vokt::audio::monitor
