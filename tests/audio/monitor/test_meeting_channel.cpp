// Meeting-channel supervision as timed scripts: a fake clock, a fake back end with the output
// devices "Speakers" (default) and "Headset", fake endpoint meters, and the loop's cadence
// (bind steps every 100 ms iteration, follow-the-audio every second, upkeep every 2 s).

#include <gtest/gtest.h>

#include <functional>

#include "../test_support.h"
#include "audio/monitor/meeting_channel.h"
#include "monitor_test_support.h"
#include "support/engine_waits.h"
#include "support/fake_audio_backend.h"
#include "support/fake_clock.h"
#include "support/fake_endpoint_meter.h"

namespace vokt {
namespace {

using audio::FakeClock;
using audio::MonoTime;
using audio::monitor::MeetingChannel;
using audio::monitor::whole_seconds;
using namespace std::chrono_literals;

// Plays a small monitor loop around MeetingChannel, moving a fake clock by 100 ms per step, so
// that back-offs and quarantines of up to 300 s pass without real waiting. A test calls start()
// first, which creates the channel and sets time zero, and then changes the fakes between steps:
// the recording flag, device errors, meter levels or the default output. Each step collects a
// pending bind, starts one if nothing is bound, and then runs the follow and upkeep rounds that
// are due. The effects are read from the bound device, the failure streak, the log and the events
// sent to the app.
class MeetingChannelScript : public ::testing::Test {
 protected:
  void SetUp() override {
    logs_mark_ = logs().mark();
    platform::StreamConfig stereo{2, 48000, platform::SampleFormat::F32};
    speakers_ = backend_.add_output_device("Speakers", stereo);
    headset_ = backend_.add_output_device("Headset", stereo);
    backend_.set_default_output(speakers_);
    state_ = audio::AudioEngineState::create({nullptr, clock_, nullptr});
  }
  void TearDown() override {
    // The channel goes first, while the fakes it points to still exist, and before the wait for
    // the engine threads.
    channel_.reset();
    audio::wait_for_engine_threads(5s);
  }

  testing::LogCapture& logs() { return testing::LogCapture::instance(); }
  bool logged(const std::string& needle) { return logs().has_since(logs_mark_, needle); }
  int logged_count(const std::string& needle) { return logs().count_since(logs_mark_, needle); }

  // Without a back end each bind ends with no stream, which is how the back-off test gets an
  // unbroken row of failures.
  void start(bool with_backend = true) {
    audio::monitor::MeetingChannelDeps deps;
    deps.backend = with_backend ? &backend_ : nullptr;
    // The back end, the meter and the app are handed over as plain pointers to fixture members, so
    // the channel must not outlive the fixture.
    deps.meter = &meter_;
    deps.app = &app_;
    deps.targets.app = &app_;
    deps.targets.level_sender = levels_.sender;
    deps.targets.session_sender = sessions_.sender;
    deps.targets.settings = state_->settings;
    deps.targets.is_recording = state_->is_recording;
    deps.targets.session = state_->session;
    deps.targets.clock = clock_;
    deps.is_recording = state_->is_recording;
    const MonoTime now = clock_->now();
    // Both timers start at time zero, so the first follow is due at 1.0 s and the first upkeep at
    // 2.0 s. Several time limits in the tests are worked out from this.
    t0_ = last_follow_ = last_upkeep_ = now;
    channel_ = std::make_unique<MeetingChannel>(std::move(deps), now);
  }

  double elapsed() const { return std::chrono::duration<double>(clock_->now() - t0_).count(); }
  MeetingChannel& mc() { return *channel_; }
  void set_recording(bool on) { state_->is_recording->set(on); }

  // One loop iteration after 100 ms.
  void step() {
    clock_->advance(100ms);
    const MonoTime now = clock_->now();
    // Collecting comes before binding, so a bind started in one step is picked up in the next.
    // After start() the bind runs at 0.1 s and the channel is bound at 0.2 s.
    mc().collect(now);
    mc().bind_if_unbound(now);
    // Follow runs before upkeep when both are due, as at 4.0 s. It therefore works with what the
    // previous upkeep learned about the recording, while a pin it sets can be seen by the upkeep
    // of the same step.
    if (whole_seconds(now - last_follow_) >= 1) {
      last_follow_ = now;
      mc().follow(now);
    }
    if (whole_seconds(now - last_upkeep_) >= 2) {
      last_upkeep_ = now;
      mc().upkeep(now, state_->is_recording->get());
    }
  }
  // Steps until `done` holds (true) or `limit` seconds passed (false).
  bool run_until(const std::function<bool()>& done, double limit) {
    // The condition is tested after each step and not before the first, so even one that already
    // holds costs 100 ms of fake time.
    const double end = elapsed() + limit;
    while (elapsed() < end) {
      step();
      if (done()) return true;
    }
    return false;
  }
  void run_for(double seconds) {
    // The small allowance in the loop below keeps rounding in the floating-point sum from adding a
    // step: run_for(10) makes 100 steps, not 101.
    const double end = elapsed() + seconds;
    while (elapsed() < end - 1e-9) step();
  }
  // The meeting channel hears something (a level above 0.0 arrived).
  void hear() { mc().heard(clock_->now()); }

  // Empty while nothing is bound, so waiting for a device name simply goes on through the gap
  // between tearing down and rebinding.
  std::string bound_name() const { return channel_->loopback() ? channel_->loopback()->device_name : ""; }
  // Payloads stay as the JSON text that was sent, which is why expected names carry their own
  // quotation marks.
  std::vector<std::string> device_changes() {
    std::vector<std::string> out;
    for (const auto& e : app_.events("sys-device-changed")) out.push_back(e.payload);
    return out;
  }
  std::shared_ptr<platform::FakeStreamControl> live_stream(const std::string& device) {
    return backend_.wait_for_stream(device, 1s);
  }

  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  platform::FakeAudioBackend backend_;
  audio_meter::FakeEndpointMeter meter_;
  testing::FakeApp app_;
  std::shared_ptr<audio::AudioEngineState> state_;
  audio::ChannelPair<audio::ChannelLevel> levels_ = audio::make_channel<audio::ChannelLevel>();
  audio::ChannelPair<audio::TaggedSamples> sessions_ = audio::make_channel<audio::TaggedSamples>();
  std::shared_ptr<platform::FakeDevice> speakers_;
  std::shared_ptr<platform::FakeDevice> headset_;
  // Declared after the fakes it points to, so that reverse destruction order also removes the
  // channel before them.
  std::unique_ptr<MeetingChannel> channel_;
  MonoTime t0_, last_follow_, last_upkeep_;
  std::size_t logs_mark_ = 0;
};

TEST_F(MeetingChannelScript, BindsTheDefaultAtOnceAndAnnouncesEveryBinding) {
  start();
  // One second ends before the first upkeep at 2.0 s, so this binding has to come from the bind
  // step alone.
  ASSERT_TRUE(run_until([&] { return mc().bound(); }, 1));
  EXPECT_EQ(bound_name(), "Speakers");
  EXPECT_EQ(device_changes(), std::vector<std::string>{"\"Speakers\""});
  // A default device change moves the capture at the next upkeep.
  backend_.set_default_output(headset_);
  // The next upkeep is at most 2 s away, then one step binds and another collects: about 2.2 s,
  // within the limit of 2.5 s.
  ASSERT_TRUE(run_until([&] { return bound_name() == "Headset"; }, 2.5));
  EXPECT_TRUE(
      logged("DEBUG: Rebinding system loopback (failed=false, old=Speakers, pinned=None, default=Some(\"Headset\"))"));
  EXPECT_EQ(device_changes(), (std::vector<std::string>{"\"Speakers\"", "\"Headset\""}));
  // Moving to a new default is a wanted rebind and not a failure, so it must not lengthen later
  // back-offs.
  EXPECT_EQ(mc().fail_streak(), 0u);
}

TEST_F(MeetingChannelScript, FailedBindsBackOffFiveFifteenSixtyThenThreeHundred) {
  start(/*with_backend=*/false);  // no output device at all
  std::vector<double> failures;
  std::uint32_t seen = 0;
  // Six failures take about 680 s of fake time (5 + 15 + 60 + 300 + 300), so the limit of 1200 s
  // leaves room and still ends a run that stops retrying.
  while (failures.size() < 6 && elapsed() < 1200) {
    step();
    if (mc().fail_streak() != seen) {
      seen = mc().fail_streak();
      failures.push_back(elapsed());
    }
  }
  ASSERT_EQ(failures.size(), 6u);
  // The wait stops growing at the fourth failure: the fourth and the fifth are both followed by
  // 300 s.
  const double waits[] = {5, 15, 60, 300, 300};
  for (int i = 0; i < 5; ++i) {
    // A retry waits out the back-off, then binds in the next iteration and is collected in
    // the one after.
    EXPECT_NEAR(failures[i + 1] - failures[i], waits[i] + 0.1, 0.15) << "after failure " << i + 1;
  }
  EXPECT_TRUE(logged("DEBUG: No output device found"));
  EXPECT_TRUE(logged("DEBUG: MÖTET-fångsten kunde inte startas (1 i rad) — nytt försök om 5 s"));
  EXPECT_TRUE(logged("DEBUG: MÖTET-fångsten kunde inte startas (2 i rad) — nytt försök om 15 s"));
  EXPECT_TRUE(logged("DEBUG: MÖTET-fångsten kunde inte startas (3 i rad) — nytt försök om 60 s"));
  EXPECT_TRUE(logged("DEBUG: MÖTET-fångsten kunde inte startas (4 i rad) — nytt försök om 300 s"));
  EXPECT_TRUE(logged("DEBUG: MÖTET-fångsten kunde inte startas (6 i rad) — nytt försök om 300 s"));

  // A recording start gives the meeting channel one more try at once, with a warning.
  set_recording(true);
  const double started = elapsed();
  // The sixth failure has just started a wait of 300 s, so a seventh within 5 s can come only from
  // the extra try. The streak goes on from 6 instead of starting over.
  ASSERT_TRUE(run_until([&] { return mc().fail_streak() == 7; }, 5));
  EXPECT_LT(elapsed() - started, 3.5);
  EXPECT_TRUE(logged("DEBUG: Inspelning startad — ger MÖTET ett försök till (streak 6 kvar)"));
  auto warnings = app_.events("audio-warning");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].payload, "\"Systemljud är inte tillgängligt — mötesljud (MÖTET) spelas inte in\"");
  EXPECT_TRUE(mc().warning_active());
  EXPECT_FALSE(logged("tystnadsvarning"));  // a standing warning is not repeated

  // The recording ends: the warning is cleared once.
  set_recording(false);
  // One upkeep period plus one step, so at least one upkeep sees that the recording is off,
  // wherever in its period the stop fell.
  run_for(2.1);
  EXPECT_EQ(app_.events("audio-warning-cleared").size(), 1u);
  EXPECT_EQ(app_.events("audio-warning-cleared")[0].payload, "null");
  // Covers two further upkeeps, which must not send the clearing event again.
  run_for(4);
  EXPECT_EQ(app_.events("audio-warning-cleared").size(), 1u);
}

TEST_F(MeetingChannelScript, RebuiltCaptureCountsAsGoodOnlyAfterThirtySeconds) {
  speakers_->set_build_error("device busy");
  start();
  ASSERT_TRUE(run_until([&] { return mc().fail_streak() == 1; }, 1));
  speakers_->set_build_error("");
  ASSERT_TRUE(run_until([&] { return mc().bound(); }, 6));
  EXPECT_TRUE(
      logged("DEBUG: MÖTET-fångsten byggd igen efter 1 misslyckade försök — räknas som lyckad först efter 30 s "
             "utan fel"));
  // A successful build alone does not forgive earlier failures. The streak stays at 1 so that a
  // capture that soon dies again moves on to the next longer wait.
  EXPECT_EQ(mc().fail_streak(), 1u);
  const double bound_at = elapsed();

  // Falls after 10 s: not stable, the streak grows and the retry waits 15 s.
  run_for(10);
  ASSERT_TRUE(live_stream("Speakers")->raise_error("Entity killed"));
  // The stream's error is not acted on at once but found by a later round, hence a limit a little
  // above the 2 s upkeep period.
  ASSERT_TRUE(run_until([&] { return !mc().bound(); }, 2.5));
  EXPECT_TRUE(logged("DEBUG: MÖTET-fångsten felade (enhet Speakers, hann bli stabil: false) — river"));
  EXPECT_TRUE(logged("DEBUG: MÖTET-fångsten föll direkt efter bygget (2 i rad) — nytt försök om 15 s"));
  // The streak of 1 survived the rebuild and now becomes 2, which selects the wait of 15 s. Had
  // the rebuild cleared it, this would be failure 1 again, with a wait of 5 s.
  EXPECT_EQ(mc().fail_streak(), 2u);
  const double fell = elapsed();
  ASSERT_TRUE(run_until([&] { return mc().bound(); }, 20));
  EXPECT_NEAR(elapsed() - fell, 15.1, 0.15);
  EXPECT_GT(elapsed() - bound_at, 20);

  // Runs 30 s: the stability line, and the streak is cleared.
  ASSERT_TRUE(run_until([&] { return mc().fail_streak() == 0; }, 33));
  // The line gives the streak as it was before clearing, so it must say 2 although the counter
  // already reads 0.
  EXPECT_TRUE(logged("DEBUG: MÖTET-fångsten stabil i 30 s — nollställer felräknaren (var 2)"));

  // Falls after 40 s: stable, so it is rebound in the next iteration with the streak at 0.
  run_for(10);
  ASSERT_TRUE(live_stream("Speakers")->raise_error("Entity killed"));
  ASSERT_TRUE(run_until([&] { return !mc().bound(); }, 2.5));
  EXPECT_TRUE(logged("DEBUG: MÖTET-fångsten felade (enhet Speakers, hann bli stabil: true) — river"));
  const double torn = elapsed();
  ASSERT_TRUE(run_until([&] { return mc().bound(); }, 1));
  // One step to bind and one to collect make 0.2 s. Any back-off would add at least 5 s.
  EXPECT_LE(elapsed() - torn, 0.25);
  EXPECT_EQ(mc().fail_streak(), 0u);
}

TEST_F(MeetingChannelScript, FollowsTheAudioFastWhenNothingWasHeardSinceTheStart) {
  start();
  ASSERT_TRUE(run_until([&] { return mc().bound(); }, 1));
  // The bound device is silent while another one plays, which is the situation that should move
  // the capture.
  meter_.set_levels({{"Speakers", 0.0f}, {"Headset", 0.3f}});
  set_recording(true);
  ASSERT_TRUE(run_until([&] { return mc().pin().has_value(); }, 10));
  // Silence counts from 2.0 s, so the scans at 4.0 s and 5.0 s both choose Headset. The second
  // brings the streak to 2 and sets the pin.
  EXPECT_TRUE(logged("DEBUG: Follow-the-audio: pinning loopback to Headset (fast=true, streak=2)"));
  // Recording seen at the 2 s upkeep; scans need 2 s of silence, then two in a row.
  EXPECT_NEAR(elapsed(), 5.0, 0.15);
  // Setting the pin and moving the capture are separate: the name changes after a later upkeep has
  // torn the old binding down and a new one has been collected.
  ASSERT_TRUE(run_until([&] { return bound_name() == "Headset"; }, 2.5));
  EXPECT_TRUE(logged("pinned=Some(\"Headset\")"));
  EXPECT_EQ(device_changes().back(), "\"Headset\"");
}

TEST_F(MeetingChannelScript, FollowsTheAudioSlowlyOnceTheDefaultWasHeard) {
  start();
  ASSERT_TRUE(run_until([&] { return mc().bound(); }, 1));
  set_recording(true);
  run_for(2.0);  // the upkeep at 2 s sees the recording
  // Sound heard after the recording was seen is what selects the slow path; without this call the
  // setup matches the fast test.
  hear();
  const double heard_at = elapsed();
  meter_.set_levels({{"Speakers", 0.0f}, {"Headset", 0.3f}});
  ASSERT_TRUE(run_until([&] { return mc().pin().has_value(); }, 10));
  // The needle stops at the streak because this test fixes the elapsed time, not the number of
  // scans.
  EXPECT_TRUE(logged("DEBUG: Follow-the-audio: pinning loopback to Headset (fast=false, streak="));
  EXPECT_GE(elapsed() - heard_at, 4.0);
  EXPECT_LT(elapsed() - heard_at, 5.1);
}

TEST_F(MeetingChannelScript, EqualPeaksGoToTheLaterEndpointAndTinyOnesNeverCount) {
  auto third = backend_.add_output_device("Dock", platform::StreamConfig{2, 48000, platform::SampleFormat::F32});
  start();
  ASSERT_TRUE(run_until([&] { return mc().bound(); }, 1));
  // The order of this list matters: Headset and Dock tie at 0.2 and Dock comes later, so it wins.
  // Speakers is given the highest level to show that the bound endpoint is left out of the
  // comparison.
  meter_.set_levels({{"Headset", 0.2f}, {"Speakers", 0.9f}, {"Dock", 0.2f}, {"Tiny", 0.001f}});
  set_recording(true);
  ASSERT_TRUE(run_until([&] { return mc().pin().has_value(); }, 10));
  EXPECT_EQ(*mc().pin(), "Dock");  // the bound Speakers is never a candidate
}

TEST_F(MeetingChannelScript, APinThatDoesNotHoldIsQuarantinedForThirtySeconds) {
  start();
  ASSERT_TRUE(run_until([&] { return mc().bound(); }, 1));
  // A play error lets the device be found and its stream be built, and then fails the start, so
  // the pin is refused late in the bind.
  headset_->set_play_error("device gone");
  meter_.set_levels({{"Speakers", 0.0f}, {"Headset", 0.5f}});
  set_recording(true);
  ASSERT_TRUE(run_until([&] { return logged("Pinned bind to Headset failed — quarantining"); }, 12));
  EXPECT_TRUE(logged("DEBUG: Pinned device Headset failed to start, falling back to default"));
  // The same bind attempt falls back to the default, so a capture is running even though the pin
  // failed.
  EXPECT_EQ(bound_name(), "Speakers");
  // Ending up on a device other than the pinned one counts as a failed pin. The pin is dropped,
  // since keeping it would ask for the same failing device again.
  EXPECT_FALSE(mc().pin().has_value());
  EXPECT_EQ(mc().quarantined(), std::optional<std::string>("Headset"));
  const double quarantined_at = elapsed();

  // For 30 s the loudest device cannot win a scan.
  headset_->set_play_error("");
  // Headset works again from here on and is still the loudest, so the quarantine is what holds it
  // back. The 2.5 s allowed beyond the 30 s leave room for the scans, one second apart, that must
  // agree on it.
  ASSERT_TRUE(run_until([&] { return mc().pin().has_value(); }, 40));
  EXPECT_GE(elapsed() - quarantined_at, 30.0);
  EXPECT_LT(elapsed() - quarantined_at, 32.5);
  ASSERT_TRUE(run_until([&] { return bound_name() == "Headset"; }, 2.5));
}

TEST_F(MeetingChannelScript, StoppingTheRecordingUnpinsAndGoesBackToTheDefault) {
  start();
  ASSERT_TRUE(run_until([&] { return mc().bound(); }, 1));
  meter_.set_levels({{"Speakers", 0.0f}, {"Headset", 0.5f}});
  set_recording(true);
  ASSERT_TRUE(run_until([&] { return bound_name() == "Headset"; }, 12));
  set_recording(false);
  ASSERT_TRUE(run_until([&] { return bound_name() == "Speakers"; }, 2.5));
  EXPECT_TRUE(logged("DEBUG: Not recording — unpinning loopback, reverting to default"));
  EXPECT_TRUE(logged("(failed=false, old=Headset, pinned=None, default=Some(\"Speakers\"))"));
  // Each binding is announced once and in order, including the return to the default, so the page
  // can follow the device in use.
  EXPECT_EQ(device_changes(), (std::vector<std::string>{"\"Speakers\"", "\"Headset\"", "\"Speakers\""}));
  // No follow-the-audio outside a recording.
  const int scans = meter_.calls();
  // Six seconds contain six follow rounds and three upkeeps, and none of them may read the meters.
  run_for(6);
  EXPECT_EQ(meter_.calls(), scans);
  // No warning ever stood, so none is cleared.
  EXPECT_TRUE(app_.events("audio-warning-cleared").empty());
}

TEST_F(MeetingChannelScript, APinnedEndpointThatDisappearsRevertsToTheDefault) {
  start();
  ASSERT_TRUE(run_until([&] { return mc().bound(); }, 1));
  meter_.set_levels({{"Speakers", 0.0f}, {"Headset", 0.5f}});
  set_recording(true);
  ASSERT_TRUE(run_until([&] { return bound_name() == "Headset"; }, 12));
  // Headset leaves the meter's list while the back end still offers the device, so it is the
  // missing endpoint that ends the pin.
  meter_.set_levels({{"Speakers", 0.0f}});
  ASSERT_TRUE(run_until([&] { return bound_name() == "Speakers"; }, 2.5));
  EXPECT_TRUE(logged("DEBUG: Pinned endpoint Headset disappeared — reverting to default"));
  // A failing existence check keeps a pin.
  meter_.set_levels({{"Speakers", 0.0f}, {"Headset", 0.5f}});
  ASSERT_TRUE(run_until([&] { return bound_name() == "Headset"; }, 12));
  // A failed lookup says nothing about whether the endpoint exists, so it must not be taken for a
  // disappearance. The next 4 s hold two upkeeps that meet this error.
  meter_.set_error("reconfiguring");
  run_for(4);
  EXPECT_EQ(bound_name(), "Headset");
  EXPECT_TRUE(logged("AUDIO METER: exists-kontroll misslyckades: reconfiguring"));
}

TEST_F(MeetingChannelScript, SilenceWarningFiresOnceClearsWhenHeardAndRespectsTwentySeconds) {
  start();
  ASSERT_TRUE(run_until([&] { return mc().bound(); }, 1));
  // The bound device itself plays, but the capture hears nothing.
  meter_.set_levels({{"Speakers", 0.4f}, {"Headset", 0.0f}});
  set_recording(true);
  ASSERT_TRUE(run_until([&] { return mc().warning_active(); }, 12));
  auto warnings = app_.events("audio-warning");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].payload, "\"Systemljud fångas inte — kontrollera ljudutgången\"");
  // No other playback is named, because Headset is at 0.0 and the endpoint that plays is the bound
  // one. Following the audio therefore cannot help here, and the user is warned instead.
  EXPECT_TRUE(logged("AUDIO: tystnadsvarning fyrar (fångst=true, uppspelning_i=None, bunden_tystnad=6s)"));
  EXPECT_TRUE(logged("DEBUG: MÖTET-diagnos: fångst=true, bygge_pågår=false, annan_uppspelning=None, bunden_tystnad="));
  const double fired_at = elapsed();
  run_for(10);
  EXPECT_EQ(app_.events("audio-warning").size(), 1u);  // not repeated while it stands

  hear();
  // No step runs between hearing and this check, so the clearing event is sent from heard() itself
  // and does not wait for an upkeep.
  EXPECT_EQ(app_.events("audio-warning-cleared").size(), 1u);
  EXPECT_FALSE(mc().warning_active());
  ASSERT_TRUE(run_until([&] { return mc().warning_active(); }, 30));
  // The 20 s run from the first warning, not from its clearing about 10 s later. Sound that comes
  // and goes therefore cannot make the warning flicker.
  EXPECT_GE(elapsed() - fired_at, 20.0);
  EXPECT_LT(elapsed() - fired_at, 22.5);
  EXPECT_EQ(app_.events("audio-warning").size(), 2u);

  // Standing at the stop: cleared at the next upkeep.
  set_recording(false);
  // Long enough to contain one upkeep, which clears the second warning because the recording is
  // over and not because anything was heard.
  run_for(2.1);
  EXPECT_EQ(app_.events("audio-warning-cleared").size(), 2u);
}

TEST_F(MeetingChannelScript, ReleaseDropsTheCaptureAndItsProcessor) {
  start();
  ASSERT_TRUE(run_until([&] { return mc().bound(); }, 1));
  // This handle is shared, so the stream's state can still be read after the channel has let go of
  // it.
  auto control = live_stream("Speakers");
  ASSERT_NE(control, nullptr);
  // Takes effect within the call: both checks below pass without another step.
  mc().release();
  EXPECT_FALSE(control->alive());
  EXPECT_FALSE(mc().bound());
}

}  // namespace
}  // namespace vokt
