// One bind attempt of the meeting channel and the poll that collects it.

#include <gtest/gtest.h>

#include "../test_support.h"
#include "audio/monitor/loopback_bind.h"
#include "monitor_test_support.h"
#include "support/engine_waits.h"
#include "support/fake_audio_backend.h"
#include "support/fake_clock.h"

namespace vokt {
namespace {

using audio::monitor::BuildState;
using audio::monitor::LoopbackBuild;
using namespace std::chrono_literals;

// Runs single loopback binds against a fake back end, with no monitor loop around them. Each bind
// leaves its outcome in build_, and a poll takes it out again, so a test decides itself when an
// outcome is collected or left waiting. SetUp registers "Speakers" as the default output, the
// device that binds without a pin and binds with an unusable pin fall back to. Results are judged
// by the name of the bound device and by the log lines written since the test began.
class LoopbackBind : public ::testing::Test {
 protected:
  void SetUp() override {
    mark_ = logs().mark();
    state_ = audio::AudioEngineState::create({nullptr, clock_, nullptr});
    targets_ = audio::capture_targets(app_, *state_, clock_, levels_.sender, sessions_.sender);
    speakers_ = backend_.add_output_device("Speakers", stereo_);
    backend_.set_default_output(speakers_);
  }
  void TearDown() override {
    // An outcome that was never polled still sits in build_, so it is dropped before the wait for
    // the engine threads begins.
    build_ = LoopbackBuild{};
    audio::wait_for_engine_threads(5s);
  }
  testing::LogCapture& logs() { return testing::LogCapture::instance(); }
  int logged(const std::string& needle) { return logs().count_since(mark_, needle); }
  std::string bind_and_collect(const std::optional<std::string>& pin) {
    audio::monitor::bind_system_loopback(&backend_, build_, targets_, pin);
    auto polled = audio::monitor::poll_loopback_build(build_);
    EXPECT_NE(polled.state, BuildState::NothingToReport);
    EXPECT_TRUE(build_.idle());
    return polled.stream ? polled.stream->device_name : "<none>";
  }

  platform::StreamConfig stereo_{2, 48000, platform::SampleFormat::F32};
  std::shared_ptr<audio::FakeClock> clock_ = std::make_shared<audio::FakeClock>();
  platform::FakeAudioBackend backend_;
  testing::FakeApp app_;
  std::shared_ptr<audio::AudioEngineState> state_;
  audio::ChannelPair<audio::ChannelLevel> levels_ = audio::make_channel<audio::ChannelLevel>();
  audio::ChannelPair<audio::TaggedSamples> sessions_ = audio::make_channel<audio::TaggedSamples>();
  audio::CaptureTargets targets_;
  std::shared_ptr<platform::FakeDevice> speakers_;
  LoopbackBuild build_;
  // The log capture is one instance shared by the whole process, so counts start from this
  // position to leave out lines of earlier tests.
  std::size_t mark_ = 0;
};

TEST_F(LoopbackBind, IdlePollReportsNothingAndLogsNothing) {
  auto polled = audio::monitor::poll_loopback_build(build_);
  EXPECT_EQ(polled.state, BuildState::NothingToReport);
  EXPECT_TRUE(logs().lines_since(mark_).empty());
}

TEST_F(LoopbackBind, PinsAndFallbacks) {
  EXPECT_EQ(bind_and_collect(std::nullopt), "Speakers");
  EXPECT_EQ(logged("Pinned"), 0);
  EXPECT_FALSE(build_.pinned_request.has_value());

  EXPECT_EQ(bind_and_collect(std::string("Nowhere")), "Speakers");
  EXPECT_EQ(logged("DEBUG: Pinned output device Nowhere not found, falling back to default"), 1);
  // The request keeps the name that was asked for, not the device that was bound: here "Nowhere",
  // although the capture runs on "Speakers".
  EXPECT_EQ(build_.pinned_request, std::optional<std::string>("Nowhere"));

  // This device is found, but its I32 samples are refused, so the fallback comes from a failed
  // start and logs a different line than a missing name does.
  auto odd = backend_.add_output_device("Odd", platform::StreamConfig{2, 48000, platform::SampleFormat::I32});
  EXPECT_EQ(bind_and_collect(std::string("Odd")), "Speakers");
  EXPECT_EQ(logged("DEBUG: Ljudformatet stöds inte för systemljud: I32"), 1);
  EXPECT_EQ(logged("DEBUG: Pinned device Odd failed to start, falling back to default"), 1);

  // A pin equal to the default is built once, through the pinned path.
  const int builds = backend_.build_count();
  EXPECT_EQ(bind_and_collect(std::string("Speakers")), "Speakers");
  EXPECT_EQ(backend_.build_count(), builds + 1);

  // Of two devices with the pinned name the first is used.
  auto first = backend_.add_output_device("Twin", platform::StreamConfig{1, 16000, platform::SampleFormat::F32});
  auto second = backend_.add_output_device("Twin", stereo_);
  EXPECT_EQ(bind_and_collect(std::string("Twin")), "Twin");
  // Both twins have the same name, so the sample rate tells which one was opened: 16000 for the
  // first, 48000 for the second.
  EXPECT_EQ(backend_.streams().back()->config().sample_rate, 16000u);
}

TEST_F(LoopbackBind, NoOutputDeviceFinishesWithoutAStream) {
  backend_.remove_device(speakers_);
  EXPECT_EQ(bind_and_collect(std::nullopt), "<none>");
  EXPECT_EQ(logged("DEBUG: No output device found"), 1);
  // A null back end is accepted even with a pin, and still leaves an outcome to collect instead of
  // nothing to report.
  audio::monitor::bind_system_loopback(nullptr, build_, targets_, std::string("X"));
  EXPECT_EQ(audio::monitor::poll_loopback_build(build_).state, BuildState::FinishedWithoutStream);
}

TEST_F(LoopbackBind, ANewBindDropsTheOutcomeStillWaiting) {
  // This outcome is deliberately not polled, so that the second bind finds build_ occupied.
  audio::monitor::bind_system_loopback(&backend_, build_, targets_, std::nullopt);
  auto waiting = backend_.streams().back();
  EXPECT_TRUE(waiting->alive());
  audio::monitor::bind_system_loopback(&backend_, build_, targets_, std::nullopt);
  EXPECT_FALSE(waiting->alive());
  auto polled = audio::monitor::poll_loopback_build(build_);
  ASSERT_EQ(polled.state, BuildState::FinishedWithStream);
  // Checked while the polled result is still in scope.
  EXPECT_TRUE(backend_.streams().back()->alive());
}

}  // namespace
}  // namespace vokt
