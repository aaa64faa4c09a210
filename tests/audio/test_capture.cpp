#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "audio/capture.h"
#include "support/engine_waits.h"
#include "support/fake_audio_backend.h"
#include "support/fake_clock.h"
#include "test_support.h"

namespace vokt::audio {
namespace {

using platform::SampleFormat;
using platform::StreamConfig;

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

struct F32Case {
  std::vector<float> buffer;
  std::size_t channels;
  std::vector<float> expected;
};

TEST(Downmix, FloatTable) {
  const std::vector<F32Case> cases = {
      {{}, 2, {}},
      {{0.5f, kNaN}, 2, {0.25f}},                               // NaN left out, divisor stays 2
      {{kInf, 0.2f}, 2, {0.1f}},                                // infinity left out
      {{-kInf, kNaN}, 2, {0.0f}},                               // nothing finite: 0
      {{0.2f, 0.4f, 0.6f, 0.8f, 1.0f}, 2, {0.3f, 0.7f, 0.5f}},  // partial frame divided by 2
      {{0.1f, 0.2f, 0.3f}, 1, {0.1f, 0.2f, 0.3f}},
      {{0.3f, 0.3f, 0.3f, 0.6f}, 3, {0.3f, 0.2f}},
  };
  for (const auto& c : cases) {
    auto out = downmix_f32(c.buffer, c.channels);
    ASSERT_EQ(out.size(), c.expected.size());
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_FLOAT_EQ(out[i], c.expected[i]) << i;
  }
}

TEST(Downmix, SixteenBitLimits) {
  EXPECT_EQ(downmix_i16(std::vector<std::int16_t>{16384, -16384}, 2), std::vector<float>{0.0f});
  EXPECT_EQ(downmix_i16(std::vector<std::int16_t>{16384}, 1), std::vector<float>{0.5f});
  EXPECT_EQ(downmix_i16(std::vector<std::int16_t>{-32768}, 1), std::vector<float>{-1.0f});
  EXPECT_EQ(downmix_i16(std::vector<std::int16_t>{32767}, 1), std::vector<float>{32767.0f / 32768.0f});
  EXPECT_EQ(downmix_i16(std::vector<std::int16_t>{1000, 2000, 3000}, 2),
            (std::vector<float>{1500.0f / 32768.0f, 1500.0f / 32768.0f}));

  EXPECT_EQ(downmix_u16(std::vector<std::uint16_t>{32768}, 1), std::vector<float>{0.0f});
  EXPECT_EQ(downmix_u16(std::vector<std::uint16_t>{0}, 1), std::vector<float>{-1.0f});
  EXPECT_EQ(downmix_u16(std::vector<std::uint16_t>{65535}, 1), std::vector<float>{32767.0f / 32768.0f});
  EXPECT_EQ(downmix_u16(std::vector<std::uint16_t>{65535, 0}, 2), std::vector<float>{-0.5f / 32768.0f});
}

TEST(Downmix, CallbackSendsOneMessagePerBuffer) {
  auto channel = make_channel<SampleBlock>();
  auto callback = make_capture_callback(SampleFormat::I16, 2, channel.sender);
  ASSERT_TRUE(callback);
  auto& fn = std::get<platform::DataCallbackI16>(*callback);
  std::vector<std::int16_t> buffer = {16384, 16384, -32768, -32768, 8192};
  fn(buffer);
  fn(std::span<const std::int16_t>{});  // nothing sent for an empty buffer
  SampleBlock block;
  ASSERT_EQ(channel.receiver.try_recv(block), RecvStatus::Message);
  EXPECT_EQ(block.samples, (std::vector<float>{0.5f, -1.0f, 0.125f}));
  EXPECT_FALSE(block.captured);  // this back end did not say when it was captured
  EXPECT_EQ(channel.receiver.try_recv(block), RecvStatus::Timeout);
  EXPECT_FALSE(make_capture_callback(SampleFormat::I32, 2, channel.sender).has_value());
  // After the receiver is gone the callback keeps running without error.
  channel.receiver.close();
  fn(buffer);
}

class OpenMicrophone : public ::testing::Test {
 protected:
  void SetUp() override {
    state_ = AudioEngineState::create({backend_, clock_, nullptr});
    levels_ = make_channel<ChannelLevel>();
    sessions_ = make_channel<TaggedSamples>();
    targets_ = capture_targets(app_, *state_, clock_, levels_.sender, sessions_.sender);
  }
  void TearDown() override { ASSERT_TRUE(wait_for_engine_threads(std::chrono::seconds(5))); }

  testing::TempEnv env_;
  testing::FakeApp app_;
  std::shared_ptr<platform::FakeAudioBackend> backend_ = std::make_shared<platform::FakeAudioBackend>();
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  std::shared_ptr<AudioEngineState> state_;
  ChannelPair<ChannelLevel> levels_;
  ChannelPair<TaggedSamples> sessions_;
  CaptureTargets targets_;
};

TEST_F(OpenMicrophone, ErrorTextsInOrder) {
  auto none = open_microphone_stream(*backend_, targets_, std::nullopt);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Ingen mikrofon hittades. Anslut en mikrofon och försök igen.");

  auto mic = backend_->add_input_device("Mikrofon", StreamConfig{2, 48000, SampleFormat::F32});
  backend_->set_default_input(mic);
  mic->set_config_error("enheten svarar inte");
  auto config = open_microphone_stream(*backend_, targets_, std::nullopt);
  EXPECT_EQ(config.error(), "Kunde inte läsa mikrofonens konfiguration: enheten svarar inte");
  mic->set_config_error("");

  mic->set_config(StreamConfig{2, 48000, SampleFormat::I32});
  EXPECT_EQ(open_microphone_stream(*backend_, targets_, std::nullopt).error(), "Ljudformatet stöds inte: I32");
  mic->set_config(StreamConfig{2, 48000, SampleFormat::U16});

  mic->set_build_error("upptagen");
  EXPECT_EQ(open_microphone_stream(*backend_, targets_, std::nullopt).error(),
            "Kunde inte skapa mikrofonström: upptagen");
  mic->set_build_error("");
  mic->set_play_error("vägrar");
  EXPECT_EQ(open_microphone_stream(*backend_, targets_, std::nullopt).error(),
            "Kunde inte starta mikrofonström: vägrar");
  // The stream that could not start was dropped.
  for (const auto& s : backend_->streams()) EXPECT_FALSE(s->alive());
  EXPECT_EQ(live_engine_threads(), 0);
}

TEST_F(OpenMicrophone, RequestedDeviceFallsBackAndStreamFeedsProcessor) {
  auto usb = backend_->add_input_device("USB", StreamConfig{1, 16000, SampleFormat::F32});
  auto builtin = backend_->add_input_device("Inbyggd", StreamConfig{1, 16000, SampleFormat::F32});
  backend_->set_default_input(builtin);
  {
    auto opened = open_microphone_stream(*backend_, targets_, std::string("finns inte"));
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(opened.value().device_name, "Inbyggd");
    EXPECT_EQ(opened.value().requested_device, std::optional<std::string>("finns inte"));
  }
  auto opened = open_microphone_stream(*backend_, targets_, std::string("USB"));
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened.value().device_name, "USB");
  auto control = backend_->wait_for_stream("USB", std::chrono::seconds(1));
  ASSERT_TRUE(control);
  std::vector<float> loud(800, 0.5f);
  ASSERT_TRUE(control->push_f32(loud));
  ChannelLevel level;
  ASSERT_EQ(levels_.receiver.recv_for(std::chrono::seconds(5), level), RecvStatus::Message);
  EXPECT_EQ(level.channel, CaptureChannel::Mic);

  EXPECT_FALSE(opened.value().stream_failed->load());
  ::testing::internal::CaptureStderr();
  control->raise_error("borta");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Stream error: borta\n"), std::string::npos) << err;
  EXPECT_TRUE(opened.value().stream_failed->load());
}

TEST_F(OpenMicrophone, UnreadableNameOpensWithEmptyName) {
  auto mic = backend_->add_input_device("Mikrofon", StreamConfig{1, 16000, SampleFormat::I16});
  backend_->set_default_input(mic);
  mic->set_name_unreadable(true);
  ::testing::internal::CaptureStdout();
  auto opened = open_microphone_stream(*backend_, targets_, std::nullopt);
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(opened.value().device_name, "");
  EXPECT_NE(out.find("DEBUG: Selected input device: \n"), std::string::npos) << out;
  EXPECT_NE(out.find("DEBUG: Mic stream started on \n"), std::string::npos) << out;
}

TEST_F(OpenMicrophone, DeviceListMarksDefaultsByName) {
  auto a = backend_->add_input_device("A", StreamConfig{1, 48000, SampleFormat::F32});
  auto b = backend_->add_input_device("B", StreamConfig{1, 48000, SampleFormat::F32});
  auto b2 = backend_->add_input_device("B", StreamConfig{1, 48000, SampleFormat::F32});
  auto hidden = backend_->add_input_device("dold", StreamConfig{1, 48000, SampleFormat::F32});
  hidden->set_name_unreadable(true);
  auto devices = list_input_devices(*backend_);
  ASSERT_EQ(devices.size(), 3u);
  for (const auto& d : devices) EXPECT_FALSE(d.is_default);

  backend_->set_default_input(b);
  devices = list_input_devices(*backend_);
  EXPECT_FALSE(devices[0].is_default);
  EXPECT_TRUE(devices[1].is_default);
  EXPECT_TRUE(devices[2].is_default);  // same name as the default

  backend_->set_enumeration_error("nej");
  EXPECT_TRUE(list_input_devices(*backend_).empty());
}

}  // namespace
}  // namespace vokt::audio
