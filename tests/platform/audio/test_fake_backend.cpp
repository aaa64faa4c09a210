/*
 * Drives the fake audio backend without a sound server. One test takes a stream from building
 * through playing and an injected error to destruction; the other plants failures in a device and
 * in the enumeration and expects each back as an error. The control handle from streams() feeds
 * samples in and outlives the stream it belongs to.
 */
#include <gtest/gtest.h>

#include "support/fake_audio_backend.h"

namespace vokt::platform {
namespace {

TEST(FakeBackend, StreamsDeliverOnlyWhilePlayingAndReleaseCallbacksOnDestruction) {
  FakeAudioBackend backend;
  auto speakers = backend.add_output_device("Högtalare", StreamConfig{2, 48000, SampleFormat::F32});
  EXPECT_TRUE(backend.input_devices().value().empty());
  ASSERT_EQ(backend.output_devices().value().size(), 1u);

  // The use count is the probe for leaked callbacks: the test holds one reference and the data
  // callback's capture the other, so any further copy left in the backend would show.
  auto held = std::make_shared<int>(0);
  int calls = 0;
  std::string error;
  auto built = backend.build_input_stream(
      speakers, StreamConfig{2, 48000, SampleFormat::F32},
      DataCallbackF32([&calls, held](std::span<const float> s) { calls += static_cast<int>(s.size()); }),
      [&error](const std::string& text) { error = text; });
  ASSERT_TRUE(built);
  auto control = backend.streams().back();
  // The stream was built for input on an output device, which makes it a loopback.
  EXPECT_TRUE(control->loopback());
  std::vector<float> buffer(4, 0.5f);
  EXPECT_FALSE(control->push_f32(buffer));  // not started
  ASSERT_TRUE(built.value()->play());
  EXPECT_TRUE(control->push_f32(buffer));
  EXPECT_FALSE(control->push_i16(std::vector<std::int16_t>(4)));  // wrong format
  // Four samples from the one accepted push; the pushes before play() and in the wrong format
  // added nothing.
  EXPECT_EQ(calls, 4);
  EXPECT_TRUE(control->raise_error("borta"));
  EXPECT_EQ(error, "borta");
  EXPECT_EQ(held.use_count(), 2);
  built.value().reset();
  EXPECT_EQ(held.use_count(), 1);  // the callback is gone with the stream
  EXPECT_FALSE(control->alive());
  EXPECT_FALSE(control->push_f32(buffer));
}

TEST(FakeBackend, InjectedFailures) {
  FakeAudioBackend backend;
  auto mic = backend.add_input_device("Mikrofon", StreamConfig{1, 16000, SampleFormat::I16});
  // Adding a device does not make it the default.
  EXPECT_EQ(backend.default_input_device(), nullptr);
  backend.set_default_input(mic);
  EXPECT_EQ(backend.default_input_device(), mic);
  mic->set_name_unreadable(true);
  EXPECT_FALSE(mic->name());
  mic->set_config_error("nej");
  EXPECT_EQ(mic->default_input_config().error(), "nej");
  mic->set_build_error("upptagen");
  EXPECT_EQ(
      backend.build_input_stream(mic, StreamConfig{1, 16000, SampleFormat::I16}, DataCallbackI16{}, nullptr).error(),
      "upptagen");
  backend.set_enumeration_error("trasig");
  EXPECT_FALSE(backend.input_devices());
  EXPECT_EQ(sample_format_name(SampleFormat::U64), "U64");
}

}  // namespace
}  // namespace vokt::platform
