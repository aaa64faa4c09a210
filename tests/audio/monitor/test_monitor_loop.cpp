// The monitor loop under a fake clock: level event cadence, the stall log, the level log, the
// lazy microphone and its checks, and the exit.

#include <gtest/gtest.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "../test_support.h"
#include "audio/monitor/monitor_loop.h"
#include "monitor_test_support.h"
#include "support/engine_waits.h"
#include "support/fake_audio_backend.h"
#include "support/fake_clock.h"
#include "support/fake_endpoint_meter.h"

namespace vokt {
namespace {

using audio::FakeClock;
using audio::monitor::MonitorLoop;
using namespace std::chrono_literals;

// Hands the loop a meter the test keeps.
class SharedMeter : public audio_meter::EndpointMeter {
 public:
  explicit SharedMeter(audio_meter::FakeEndpointMeter* meter) : meter_(meter) {}
  Result<std::vector<audio_meter::EndpointLevel>> levels() override { return meter_->levels(); }
  Result<std::vector<std::string>> names() override { return meter_->names(); }
  void rest() override { meter_->rest(); }

 private:
  audio_meter::FakeEndpointMeter* meter_;
};

class MonitorLoopScript : public ::testing::Test {
 protected:
  void SetUp() override {
    mark_ = logs().mark();
    app_.data_dir = env_.data();
    platform::StreamConfig stereo{2, 48000, platform::SampleFormat::F32};
    speakers_ = backend_->add_output_device("Speakers", stereo);
    backend_->set_default_output(speakers_);
    mic_ = backend_->add_input_device("Mic", platform::StreamConfig{1, 48000, platform::SampleFormat::F32});
    usb_ = backend_->add_input_device("USB", platform::StreamConfig{1, 44100, platform::SampleFormat::I16});
    backend_->set_default_input(mic_);
    state_ = audio::AudioEngineState::create({backend_, clock_, nullptr});
  }
  void TearDown() override {
    state_->engine_generation->fetch_add(1);
    if (loop_) loop_->iterate();
    loop_.reset();
    audio::wait_for_engine_threads(5s);
  }

  void start() {
    generation_ = state_->engine_generation->fetch_add(1) + 1;
    state_->engine_running->set(true);
    audio::monitor::MonitorOptions options;
    options.level_wait = 0ns;
    state_->make_meter = [this] { return std::make_unique<SharedMeter>(&meter_); };
    loop_ = std::make_unique<MonitorLoop>(app_, generation_, state_, options);
  }
  // Iterations of `every` until `seconds` of fake time have passed.
  void run_for(double seconds, std::chrono::milliseconds every = 10ms) {
    const auto end =
        clock_->now() + std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
    while (clock_->now() < end) {
      clock_->advance(every);
      loop_->iterate();
    }
  }
  bool run_until(const std::function<bool()>& done, double limit) {
    const auto end =
        clock_->now() + std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(limit));
    while (clock_->now() < end) {
      clock_->advance(10ms);
      loop_->iterate();
      if (done()) return true;
    }
    return false;
  }

  testing::LogCapture& logs() { return testing::LogCapture::instance(); }
  int logged(const std::string& needle) { return logs().count_since(mark_, needle); }
  nlohmann::json last_amplitude() {
    auto events = app_.events("audio-amplitude");
    return events.empty() ? nlohmann::json() : nlohmann::json::parse(events.back().payload);
  }

  testing::TempEnv env_;
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  std::shared_ptr<platform::FakeAudioBackend> backend_ = std::make_shared<platform::FakeAudioBackend>();
  audio_meter::FakeEndpointMeter meter_;
  testing::FakeApp app_;
  std::shared_ptr<audio::AudioEngineState> state_;
  std::shared_ptr<platform::FakeDevice> speakers_, mic_, usb_;
  std::unique_ptr<MonitorLoop> loop_;
  std::uint64_t generation_ = 0;
  std::size_t mark_ = 0;
};

// Levels reach the page about every 50 ms while it shows them (a recording, the microphone's
// preview); outside both, after one event that sets them to 0, none at all.
TEST_F(MonitorLoopScript, AmplitudeAboutEveryFiftyMillisecondsOnlyWhileShown) {
  start();
  run_for(0.5);
  ASSERT_TRUE(loop_->meeting().bound());
  EXPECT_FALSE(loop_->mic_open());
  auto feed = [&](int iterations) {
    app_.clear();
    // Levels arrive far faster than events go out.
    for (int i = 0; i < iterations; ++i) {
      loop_->level_sender().send(audio::ChannelLevel{audio::CaptureChannel::System, 0.25f});
      clock_->advance(10ms);
      loop_->iterate();
    }
    return app_.events("audio-amplitude").size();
  };
  EXPECT_EQ(feed(100), 0u) << "nothing recorded or previewed";

  state_->is_recording->set(true);
  EXPECT_EQ(feed(100), 20u);
  auto last = last_amplitude();
  EXPECT_FLOAT_EQ(last["mic"].get<float>(), 0.0f);
  EXPECT_FLOAT_EQ(last["system"].get<float>(), 0.25f);
  // A slow loop still sends one event per iteration at most.
  app_.clear();
  run_for(1.0, 100ms);
  EXPECT_EQ(app_.events("audio-amplitude").size(), 10u);

  state_->is_recording->set(false);
  EXPECT_EQ(feed(100), 1u);
  last = last_amplitude();
  EXPECT_FLOAT_EQ(last["mic"].get<float>(), 0.0f);
  EXPECT_FLOAT_EQ(last["system"].get<float>(), 0.0f);

  state_->mic_preview->set(true);
  EXPECT_EQ(feed(100), 20u);
  state_->mic_preview->set(false);
  EXPECT_EQ(feed(100), 1u);
}

// The meeting channel stays bound at all times, but delivers only while its samples are used: a
// recording, or levels the page shows. Otherwise it is paused and hears nothing, and it is not
// rebuilt for a pause or a resume.
TEST_F(MonitorLoopScript, TheMeetingChannelDeliversOnlyWhileItsSamplesAreUsed) {
  start();
  run_for(0.5);
  ASSERT_TRUE(loop_->meeting().bound());
  auto control = backend_->wait_for_stream("Speakers", 1s);
  ASSERT_NE(control, nullptr);
  EXPECT_FALSE(control->playing());
  EXPECT_FALSE(control->push_f32(std::vector<float>(960, 0.25f)));

  struct Case {
    const char* what;
    bool recording;
    bool preview;
    bool delivers;
  };
  const Case cases[] = {
      {"recording", true, false, true}, {"stopped", false, false, false},          {"preview", false, true, true},
      {"both", true, true, true},       {"preview ends first", true, false, true}, {"all over", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    state_->is_recording->set(c.recording);
    state_->mic_preview->set(c.preview);
    clock_->advance(10ms);
    loop_->iterate();
    EXPECT_EQ(control->playing(), c.delivers);
    EXPECT_EQ(loop_->meeting().delivering(), c.delivers);
  }
  EXPECT_TRUE(control->alive());
  int loopbacks = 0;
  for (const auto& stream : backend_->streams()) loopbacks += stream->loopback() ? 1 : 0;
  EXPECT_EQ(loopbacks, 1);
  EXPECT_EQ(control->pauses(), 3);

  // A failure while paused is noticed at the upkeep; the next binding is paused as well.
  ASSERT_TRUE(control->raise_error("Entity killed"));
  ASSERT_TRUE(run_until([&] { return !control->alive(); }, 3.0));
  ASSERT_TRUE(run_until([&] { return loop_->meeting().bound(); }, 10.0));
  auto next = backend_->wait_for_stream("Speakers", 1s);
  ASSERT_NE(next, nullptr);
  EXPECT_NE(next, control);
  EXPECT_FALSE(next->playing());
}

// A loopback that cannot be paused is torn down like a failed one, and bound again after the
// back-off.
TEST_F(MonitorLoopScript, AMeetingChannelThatCannotPauseCountsAsFailed) {
  speakers_->set_pause_error("Connection terminated");
  start();
  run_for(0.1);
  EXPECT_EQ(logged("DEBUG: MÖTET-fångsten kunde inte vila (Speakers): Connection terminated"), 1);
  ASSERT_TRUE(run_until([&] { return logged("— river") == 1; }, 3.0));
  EXPECT_FALSE(loop_->meeting().bound());
  EXPECT_EQ(loop_->meeting().fail_streak(), 1u);
  speakers_->set_pause_error("");
  ASSERT_TRUE(run_until([&] { return loop_->meeting().bound(); }, 10.0));
  run_for(0.1);
  EXPECT_FALSE(loop_->meeting().delivering());
  EXPECT_EQ(logged("DEBUG: MÖTET-fångsten kunde inte vila"), 1);
}

// The endpoint meters are read only during a recording; they rest once it has ended.
TEST_F(MonitorLoopScript, TheMetersRestOnceARecordingHasEnded) {
  start();
  state_->is_recording->set(true);
  run_for(3.0);
  EXPECT_EQ(meter_.rests(), 0);
  state_->is_recording->set(false);
  run_for(3.0);
  EXPECT_EQ(meter_.rests(), 1);
  run_for(5.0);
  EXPECT_EQ(meter_.rests(), 1);
}

TEST_F(MonitorLoopScript, StallLogOnlyForGapsFromFiveToOneHundredTwentySeconds) {
  start();
  run_for(0.1);
  const std::string stall = "🔴 AUDIO: övervakningsloopen stod stilla i ";
  struct Case {
    std::chrono::milliseconds gap;
    const char* text;  // null: nothing logged
  } cases[] = {{7000ms,
                "7.0 s — ett blockerande anrop (enhetsbygge/enhetsenumerering) höll varvet. Mic-reconcile, "
                "enhetspoll och nivåuppdatering var pausade hela tiden."},
               {4900ms, nullptr},
               {5000ms, "5.0 s"},
               {120000ms, "120.0 s"},
               {121000ms, nullptr}};
  for (const auto& c : cases) {
    const int before = logged(stall);
    clock_->advance(c.gap);
    loop_->iterate();
    if (c.text) {
      EXPECT_EQ(logged(stall + c.text), 1) << c.gap.count();
    } else {
      EXPECT_EQ(logged(stall), before) << c.gap.count();
    }
    run_for(0.05);
  }
}

TEST_F(MonitorLoopScript, LevelLogEverySecondWhileRecordingElseEveryThirty) {
  start();
  const std::string line = "DEBUG: RMS Levels - Mic: ";
  run_for(61, 50ms);
  EXPECT_EQ(logged(line), 2);
  EXPECT_EQ(logged("DEBUG: RMS Levels - Mic: 0.0000, Sys: 0.0000"), 2);
  state_->is_recording->set(true);
  const int before = logged(line);
  run_for(10, 50ms);
  EXPECT_NEAR(logged(line) - before, 10, 1);
  state_->is_recording->set(false);
}

TEST_F(MonitorLoopScript, PreviewOpensTheMicrophoneWithinOneIterationAndReleasesIt) {
  start();
  run_for(0.2);
  state_->mic_preview->set(true);
  clock_->advance(10ms);
  loop_->iterate();
  ASSERT_TRUE(loop_->mic_open());
  EXPECT_EQ(logged("DEBUG: Mic opened lazily on Mic"), 1);
  loop_->level_sender().send(audio::ChannelLevel{audio::CaptureChannel::Mic, 0.5f});
  run_for(0.1);
  EXPECT_FLOAT_EQ(last_amplitude()["mic"].get<float>(), 0.5f);

  state_->mic_preview->set(false);
  run_for(0.1);
  EXPECT_FALSE(loop_->mic_open());
  EXPECT_EQ(logged("DEBUG: Mic released (viloläge — ej inspelning/preview)"), 1);
  EXPECT_FLOAT_EQ(last_amplitude()["mic"].get<float>(), 0.0f);
}

TEST_F(MonitorLoopScript, AMicrophoneThatFailsIsReportedOnceAndRetriedEveryTwoSeconds) {
  mic_->set_build_error("busy");
  start();
  state_->is_recording->set(true);
  run_for(10.0, 50ms);
  EXPECT_EQ(app_.events("mic-unavailable").size(), 1u);
  EXPECT_EQ(app_.events("mic-unavailable")[0].payload, "\"mikrofonen används av en annan app\"");
  EXPECT_EQ(logged("AUDIO: mic otillgänglig — degraderar till MÖTET-only: Kunde inte skapa mikrofonström: busy"), 1);
  EXPECT_NEAR(logged("DEBUG: Kunde inte skapa mikrofonström: busy (enhet Mic)"), 5, 1);
  state_->is_recording->set(false);
  run_for(0.1);

  // The next wanted period reports again; while only previewing it is an audio error.
  state_->mic_preview->set(true);
  run_for(5.0, 50ms);
  // The recorder's own warning that the recording held no sound may come at any moment.
  std::vector<std::string> mic_errors;
  for (const auto& e : app_.events("audio-error")) {
    if (e.payload.rfind("\"Mikrofonfel", 0) == 0) mic_errors.push_back(e.payload);
  }
  ASSERT_EQ(mic_errors.size(), 1u);
  EXPECT_EQ(mic_errors[0], "\"Mikrofonfel: Kunde inte skapa mikrofonström: busy\"");
  EXPECT_EQ(app_.events("mic-unavailable").size(), 1u);

  // Once the device works the microphone opens at the next attempt.
  mic_->set_build_error("");
  ASSERT_TRUE(run_until([&] { return loop_->mic_open(); }, 2.1));
}

// Where the native side knows why the microphone is gone, the page is told that cause.
TEST_F(MonitorLoopScript, AMissingMicrophoneIsToldByItsCause) {
  struct Case {
    const char* name;
    bool server_gone;
    const char* payload;
  };
  const Case cases[] = {
      {"no microphone", false, "\"ingen mikrofon hittades\""},
      {"the sound server gone", true, "\"ljudsystemet svarar inte\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app_.clear();
    backend_->set_default_input(nullptr);
    backend_->set_enumeration_error(c.server_gone ? "Connection refused" : "");
    start();
    state_->is_recording->set(true);
    run_for(0.5, 50ms);
    ASSERT_EQ(app_.events("mic-unavailable").size(), 1u);
    EXPECT_EQ(app_.events("mic-unavailable")[0].payload, c.payload);
    // The microphone is back: the page is told which one records now.
    backend_->set_enumeration_error("");
    backend_->set_default_input(mic_);
    ASSERT_TRUE(run_until([&] { return loop_->mic_open(); }, 2.2));
    ASSERT_EQ(app_.events("mic-device-changed").size(), 1u);
    EXPECT_EQ(app_.events("mic-device-changed")[0].payload, "\"Mic\"");
    state_->is_recording->set(false);
    // The recorder hands this recording over before the next case starts one.
    ASSERT_TRUE(app_.wait_for("session-complete", 10s));
    state_->engine_generation->fetch_add(1);
    loop_->iterate();
  }
}

// A feed of the microphone's stream: one 10 ms block, which the processor only counts.
void deliver(const std::shared_ptr<platform::FakeStreamControl>& stream) {
  const auto config = stream->config();
  const std::size_t samples = config.sample_rate / 100 * config.channels;
  if (config.format == platform::SampleFormat::I16) {
    std::vector<std::int16_t> block(samples, 100);
    stream->push_i16(block);
  } else {
    std::vector<float> block(samples, 0.01f);
    stream->push_f32(block);
  }
}

TEST_F(MonitorLoopScript, MicrophoneFollowsTheRequestedAndTheDefaultDevice) {
  start();
  state_->is_recording->set(true);
  run_for(0.1);
  ASSERT_TRUE(loop_->mic_open());
  EXPECT_EQ(loop_->mic()->device_name, "Mic");
  auto alive_on = [&](const std::string& device) {
    for (const auto& s : backend_->streams()) {
      if (s->alive() && s->playing() && s->device_name() == device) return s;
    }
    return std::shared_ptr<platform::FakeStreamControl>();
  };

  // A requested device (init_audio_engine with a device) opens at the next two-second tick, but
  // the one in use records on until the new one delivers; then the page is told.
  state_->input_device->set(std::string("USB"));
  ASSERT_TRUE(run_until([&] { return alive_on("USB") != nullptr; }, 2.2));
  run_for(0.5);
  EXPECT_EQ(loop_->mic()->device_name, "Mic");
  EXPECT_TRUE(alive_on("Mic"));
  EXPECT_TRUE(app_.events("mic-device-changed").empty());
  deliver(alive_on("USB"));
  run_for(0.02);
  EXPECT_EQ(loop_->mic()->device_name, "USB");
  EXPECT_FALSE(alive_on("Mic"));
  ASSERT_EQ(app_.events("mic-device-changed").size(), 1u);
  EXPECT_EQ(app_.events("mic-device-changed")[0].payload, "\"USB\"");
  EXPECT_EQ(logged("DEBUG: Mic switched to USB"), 1);

  // Back to the default; a new default that never delivers leaves the one in use.
  state_->input_device->set(std::nullopt);
  ASSERT_TRUE(run_until([&] { return alive_on("Mic") != nullptr; }, 2.2));
  deliver(alive_on("Mic"));
  run_for(0.02);
  EXPECT_EQ(loop_->mic()->device_name, "Mic");
  backend_->set_default_input(usb_);
  ASSERT_TRUE(run_until([&] { return alive_on("USB") != nullptr; }, 2.2));
  run_for(5.1);
  EXPECT_EQ(loop_->mic()->device_name, "Mic");
  EXPECT_EQ(logged("AUDIO: USB levererade inget, mikrofonen stannar på Mic"), 1);
  // At the next look it tries again, and this time the new one delivers.
  ASSERT_TRUE(run_until([&] { return alive_on("USB") != nullptr; }, 2.2));
  deliver(alive_on("USB"));
  run_for(0.02);
  EXPECT_EQ(loop_->mic()->device_name, "USB");

  // A stream error reopens it at once.
  auto control = backend_->wait_for_stream("USB", 1s);
  ASSERT_NE(control, nullptr);
  control->raise_error("unplugged");
  ASSERT_TRUE(run_until([&] { return logged("DEBUG: Dropping mic for rebind (failed=true, old=USB)") == 1; }, 2.2));
  run_for(0.05);
  EXPECT_TRUE(loop_->mic_open());
  EXPECT_EQ(logged("Stream error: unplugged"), 1);
}

TEST_F(MonitorLoopScript, RequestedDeviceMissingKeepsTheFallbackUntilItAppears) {
  state_->input_device->set(std::string("Headset mic"));
  start();
  state_->mic_preview->set(true);
  run_for(0.1);
  ASSERT_TRUE(loop_->mic_open());
  EXPECT_EQ(loop_->mic()->device_name, "Mic");
  EXPECT_EQ(logged("DEBUG: Requested device not found, falling back to default"), 1);
  run_for(4.2);
  EXPECT_EQ(logged("DEBUG: Dropping mic for rebind"), 0);
  backend_->add_input_device("Headset mic", platform::StreamConfig{1, 16000, platform::SampleFormat::F32});
  ASSERT_TRUE(run_until([&] { return backend_->wait_for_stream("Headset mic", 0ms) != nullptr; }, 2.2));
  deliver(backend_->wait_for_stream("Headset mic", 0ms));
  run_for(0.02);
  EXPECT_EQ(loop_->mic()->device_name, "Headset mic");
}

// Two meetings a moment apart, the second begun between two upkeeps that both see a recording
// running: the pin that followed the first meeting's audio is not the second's. Its capture goes
// back to the default at once, instead of keeping the first meeting's device until the second
// meeting's audio wins a scan (by then its first seconds are lost).
TEST_F(MonitorLoopScript, ARecordingBegunRightAfterTheLastKeepsNoneOfItsPin) {
  backend_->add_output_device("Headset", platform::StreamConfig{2, 48000, platform::SampleFormat::F32});
  start();
  run_for(0.5);
  const auto bound_to = [&](const char* name) {
    const auto* loopback = loop_->meeting().loopback();
    return loopback != nullptr && loopback->device_name == name;
  };
  const auto begin = [&] {
    state_->session->lock()->start(clock_->unix_ms(), clock_->now(), 1);
    state_->is_recording->set(true);
  };
  meter_.set_levels({{"Speakers", 0.0f}, {"Headset", 0.5f}});
  begin();
  ASSERT_TRUE(run_until([&] { return bound_to("Headset"); }, 12));

  // Stopped right after an upkeep, handed over and begun again before the next one.
  const int upkeeps = logged("DEBUG: MÖTET-diagnos");
  ASSERT_TRUE(run_until([&] { return logged("DEBUG: MÖTET-diagnos") > upkeeps; }, 2.5));
  const auto stopped = clock_->now();
  state_->is_recording->set(false);
  // The recorder finishes the file on its own thread (and, with no library, settles it); the
  // loop's clock stands still meanwhile.
  const auto finished = [&] { return state_->session->lock()->phase() == audio::SessionPhase::Settled; };
  for (int i = 0; i < 2000 && !finished(); ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(finished()) << audio::phase_name(state_->session->lock()->phase());
  run_for(0.3);
  ASSERT_LT(clock_->now() - stopped, 1900ms);
  meter_.set_levels({{"Speakers", 0.5f}, {"Headset", 0.0f}});
  begin();

  ASSERT_TRUE(run_until([&] { return bound_to("Speakers"); }, 10));
  EXPECT_EQ(logged("DEBUG: Not recording — unpinning loopback, reverting to default"), 1);
  EXPECT_EQ(logged("DEBUG: Follow-the-audio: pinning loopback to Speakers"), 0)
      << "the default came back through a scan of the second meeting's audio";
  EXPECT_FALSE(loop_->meeting().pin().has_value());
  state_->is_recording->set(false);
}

TEST_F(MonitorLoopScript, ExitsOnANewGenerationWithoutTouchingANewerLoopsFlag) {
  start();
  run_for(0.2);
  auto control = backend_->wait_for_stream("Speakers", 1s);
  ASSERT_NE(control, nullptr);
  // stop_audio_listener followed at once by init_audio_engine: the new loop's flag stays.
  state_->engine_generation->fetch_add(2);
  state_->engine_running->set(true);
  EXPECT_FALSE(loop_->iterate());
  EXPECT_TRUE(state_->engine_running->get());
  EXPECT_EQ(logged("DEBUG: Audio listener loop exited (generation " + std::to_string(generation_) + ")"), 1);
  EXPECT_FALSE(control->alive());
  EXPECT_FALSE(loop_->iterate());

  // A loop that ends while its generation is still current clears the flag.
  loop_.reset();
  start();
  run_for(0.1);
  loop_.reset();
  EXPECT_FALSE(state_->engine_running->get());
}

}  // namespace
}  // namespace vokt
