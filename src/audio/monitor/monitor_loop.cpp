#include "audio/monitor/monitor_loop.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "audio/session_recorder.h"
#include "database/page_records.h"
#include "lib/logging/log_line.h"

namespace vokt::audio::monitor {
namespace {

constexpr auto kAmplitudeEvery = std::chrono::milliseconds(50);
// How long a microphone that is to take over may take to deliver before the old one stays.
constexpr auto kTakeOverWait = std::chrono::seconds(5);
constexpr auto kStallMin = std::chrono::seconds(5);
constexpr auto kStallMax = std::chrono::seconds(120);

const char* yes_no(bool value) { return value ? "true" : "false"; }

}  // namespace

MonitorLoopFn make_monitor_loop(MonitorOptions options) {
  return [options](AppHandle& app, std::uint64_t generation, std::shared_ptr<AudioEngineState> state) {
    audio_monitor_loop(app, generation, std::move(state), options);
  };
}

void audio_monitor_loop(AppHandle& app, std::uint64_t generation, std::shared_ptr<AudioEngineState> state,
                        MonitorOptions options) {
  MonitorLoop loop(app, generation, std::move(state), std::move(options));
  while (loop.iterate()) {
  }
}

MeetingChannelDeps MonitorLoop::meeting_deps() {
  MeetingChannelDeps deps;
  deps.backend = state_->backend.get();
  deps.meter = meter_.get();
  deps.app = &app_;
  deps.targets = targets_;
  deps.is_recording = state_->is_recording;
  return deps;
}

namespace {

std::shared_ptr<Clock> clock_of(const std::shared_ptr<AudioEngineState>& state) {
  return state->clock ? state->clock : system_clock();
}

}  // namespace

MonitorLoop::MonitorLoop(AppHandle& app, std::uint64_t generation, std::shared_ptr<AudioEngineState> state,
                         MonitorOptions options)
    : app_(app),
      generation_(generation),
      state_(std::move(state)),
      clock_(clock_of(state_)),
      options_(std::move(options)),
      levels_(make_channel<ChannelLevel>()),
      sessions_(make_channel<TaggedSamples>()),
      meter_(state_->make_meter ? state_->make_meter() : nullptr),
      targets_(capture_targets(app_, *state_, clock_, levels_.sender, sessions_.sender)),
      meeting_(meeting_deps(), clock_->now()) {
  spawn_session_recorder(recorder_inputs(app_, generation_, *state_, std::move(sessions_.receiver), clock_));
  if (state_->bell) bell_token_ = state_->bell->listen(levels_.receiver.waker());

  const MonoTime now = clock_->now();
  last_iteration_ = now;
  last_amplitude_ = now;
  last_rms_log_ = now;
  last_follow_tick_ = now;
  last_maintenance_ = now;
}

MonitorLoop::~MonitorLoop() {
  if (!exited_) exit();
}

bool MonitorLoop::iterate() {
  if (exited_) return false;
  // 1. Generation check.
  if (state_->engine_generation->load() != generation_) {
    exit();
    return false;
  }

  // 2. Stall log.
  MonoTime now = clock_->now();
  const auto gap = now - last_iteration_;
  if (gap >= kStallMin && gap <= kStallMax) {
    log_linef(
        "🔴 AUDIO: övervakningsloopen stod stilla i {:.1f} s — ett blockerande anrop (enhetsbygge/enhetsenumerering) "
        "höll varvet. Mic-reconcile, enhetspoll och nivåuppdatering var pausade hela tiden.",
        std::chrono::duration<float>(gap).count());
  }
  last_iteration_ = now;

  // 3. Collect a bind's outcome. The meeting channel delivers while its samples are recorded or
  // its level is shown; at a start it resumes first, before the microphone is opened.
  meeting_.collect(now);
  const bool levels_wanted = state_->is_recording->get() || state_->mic_preview->get();
  meeting_.deliver(levels_wanted);
  // 4. Microphone.
  take_over_microphone(clock_->now());
  handle_microphone(clock_->now());
  // 5. Bind when unbound.
  meeting_.bind_if_unbound(clock_->now());

  // 6. Levels.
  ChannelLevel level;
  const auto wait = level_wait(levels_wanted, clock_->now());
  RecvStatus got = wait.count() > 0 ? levels_.receiver.recv_for(wait, level) : levels_.receiver.try_recv(level);
  if (got == RecvStatus::Message) {
    if (level.channel == CaptureChannel::Mic) {
      mic_level_ = level.rms;
    } else {
      meeting_.sys_level = level.rms;
      if (level.rms > 0.0f) meeting_.heard(clock_->now());
    }
  }

  // 7. Amplitude event, while the page shows levels: the bar during a recording, the settings
  // view the microphone's during its preview. Otherwise it shows none, and each event would
  // only cost the page a wake-up and a render; one last event with both levels at 0 ends the
  // shown ones.
  now = clock_->now();
  const bool levels_shown = state_->is_recording->get() || state_->mic_preview->get();
  if ((levels_shown || levels_were_shown_) && now - last_amplitude_ >= kAmplitudeEvery) {
    app_.emit("audio-amplitude",
              to_json(levels_shown ? AudioAmplitude{mic_level_, meeting_.sys_level} : AudioAmplitude{0.0f, 0.0f}));
    last_amplitude_ = now;
    levels_were_shown_ = levels_shown;
  }

  // 8. Level log.
  const bool recording_now = state_->is_recording->get();
  const auto since_log = whole_seconds(now - last_rms_log_);
  if ((recording_now && since_log >= 1) || (!recording_now && since_log >= 30)) {
    log_linef("DEBUG: RMS Levels - Mic: {:.4f}, Sys: {:.4f}", mic_level_, meeting_.sys_level);
    last_rms_log_ = now;
  }

  // 9. One-second tick.
  if (whole_seconds(now - last_follow_tick_) >= 1) {
    last_follow_tick_ = now;
    meeting_.follow(now);
  }

  // 10. Two-second tick. A recording started a moment after the last one stopped may come
  // between two ticks that both see "recording": the pin that followed the last meeting's audio
  // and its warnings would then carry over into the new one until its own audio won a slow
  // scan. So a new recording is taken up at once, the last one's end first.
  now = clock_->now();
  const bool recording = state_->is_recording->get();
  const std::optional<std::uint64_t> serial =
      recording ? std::optional<std::uint64_t>(state_->session->lock()->recording_serial) : std::nullopt;
  const bool another_recording = serial && upkept_serial_ && *serial != *upkept_serial_;
  if (!another_recording && whole_seconds(now - last_maintenance_) < 2) return true;
  last_maintenance_ = now;
  check_microphone(now);
  if (another_recording) meeting_.upkeep(now, false);
  meeting_.upkeep(now, recording);
  upkept_serial_ = serial;
  return true;
}

std::chrono::nanoseconds MonitorLoop::level_wait(bool levels_wanted, MonoTime now) const {
  if (options_.level_wait.count() <= 0) return options_.level_wait;
  const bool quiet =
      !levels_wanted && !levels_were_shown_ && !mic_ && !next_mic_ && !meeting_.binding() && !meeting_.delivering();
  if (!quiet) return options_.level_wait;
  const MonoTime next_tick =
      std::min(last_follow_tick_ + std::chrono::seconds(1), last_maintenance_ + std::chrono::seconds(2));
  return std::clamp<std::chrono::nanoseconds>(next_tick - now, options_.level_wait, options_.idle_wait);
}

void MonitorLoop::handle_microphone(MonoTime now) {
  bool wanted = state_->is_recording->get();
  if (!wanted) wanted = state_->mic_preview->get();
  if (!wanted) {
    last_mic_attempt_.reset();
    if (mic_) {
      log_linef("DEBUG: Mic released (viloläge — ej inspelning/preview)");
      mic_.reset();
      mic_level_ = 0.0f;
    }
    next_mic_.reset();
    mic_failure_reported_ = false;
    mic_lost_ = false;
    return;
  }
  if (mic_) return;
  if (last_mic_attempt_ && whole_seconds(now - *last_mic_attempt_) < 2) return;

  last_mic_attempt_ = now;
  std::optional<std::string> requested = state_->input_device->get();
  Result<MicStream> opened =
      state_->backend ? open_microphone_stream(*state_->backend, targets_, requested)
                      : Result<MicStream>(Error{"Ingen mikrofon hittades. Anslut en mikrofon och försök igen."});
  if (opened) {
    log_linef("DEBUG: Mic opened lazily on {}", opened.value().device_name);
    mic_.emplace(std::move(opened).value());
    last_mic_attempt_.reset();
    mic_failure_reported_ = false;
    if (std::exchange(mic_lost_, false)) app_.emit("mic-device-changed", json_string(mic_->device_name));
    return;
  }
  if (mic_failure_reported_) return;
  if (state_->is_recording->get()) {
    log_errf("AUDIO: mic otillgänglig — degraderar till MÖTET-only: {}", opened.error());
    app_.emit("mic-unavailable", json_string(microphone_unavailable_reason(state_->backend.get(), opened.error())));
    mic_lost_ = true;
  } else {
    app_.emit("audio-error", json_string(fmt::format("Mikrofonfel: {}", opened.error())));
  }
  mic_failure_reported_ = true;
}

void MonitorLoop::check_microphone(MonoTime now) {
  if (!mic_ || next_mic_) return;
  const std::optional<std::string> requested = state_->input_device->get();
  const bool failed = mic_->stream_failed && mic_->stream_failed->load();
  bool rebind = failed;
  if (!rebind) {
    if (!mic_->requested_device) {
      if (requested) {
        rebind = true;
      } else {
        auto device = state_->backend ? state_->backend->default_input_device() : nullptr;
        auto name = device ? device->name() : Result<std::string>(Error{""});
        rebind = !name || name.value() != mic_->device_name;
      }
    } else if (!requested || *requested != *mic_->requested_device) {
      rebind = true;
    } else if (mic_->device_name != *requested) {
      rebind = state_->backend && find_input_device_by_name(*state_->backend, *requested) != nullptr;
    }
  }
  if (!rebind) return;
  if (!failed && state_->backend) {
    // The device in use still works: it records on until the new one delivers.
    auto opened = open_microphone_stream(*state_->backend, targets_, requested, true);
    if (opened && opened.value().device_name != mic_->device_name) {
      log_linef("DEBUG: Mic switching (old={}, new={})", mic_->device_name, opened.value().device_name);
      next_mic_.emplace(std::move(opened).value());
      next_mic_since_ = now;
      return;
    }
    if (opened) return;  // the same device after all
    // No new device can be opened (gone between the look and the opening): the old one stays.
    log_errf("AUDIO: mikrofonbytet misslyckades, behåller {}: {}", mic_->device_name, opened.error());
    return;
  }
  std::optional<MicStream> old = std::exchange(mic_, std::nullopt);
  log_linef("DEBUG: Dropping mic for rebind (failed={}, old={})", yes_no(failed), old->device_name);
  old.reset();
  mic_level_ = 0.0f;
}

void MonitorLoop::take_over_microphone(MonoTime now) {
  if (!next_mic_) return;
  const bool old_failed = !mic_ || (mic_->stream_failed && mic_->stream_failed->load());
  if (!next_mic_->delivered() && !old_failed) {
    if (now - next_mic_since_ < kTakeOverWait) return;
    log_errf("AUDIO: {} levererade inget, mikrofonen stannar på {}", next_mic_->device_name, mic_->device_name);
    next_mic_.reset();
    return;
  }
  log_linef("DEBUG: Mic switched to {}", next_mic_->device_name);
  // What the old processor still holds would land after the new one's first chunk: it sends no
  // more.
  if (mic_ && mic_->standby) mic_->standby->store(true);
  mic_ = std::exchange(next_mic_, std::nullopt);
  mic_->standby->store(false);
  mic_level_ = 0.0f;
  if (state_->is_recording->get()) app_.emit("mic-device-changed", json_string(mic_->device_name));
}

void MonitorLoop::exit() {
  exited_ = true;
  {
    auto running = state_->engine_running->lock();
    if (state_->engine_generation->load() == generation_) *running = false;
  }
  log_linef("DEBUG: Audio listener loop exited (generation {})", generation_);
  bell_token_.reset();
  meeting_.release();
  next_mic_.reset();
  mic_.reset();
  sessions_.sender.reset();
  targets_.session_sender.reset();
  targets_.level_sender.reset();
  levels_.receiver.close();
  levels_.sender.reset();
  meter_.reset();
}

}  // namespace vokt::audio::monitor
