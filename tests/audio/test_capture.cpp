/*
 * Tests the path from a device buffer to the capture ring, and the opening of microphone streams
 * on top of it. The first tests call the data callback directly and read the ring back, so they
 * need neither a device nor a processor thread. The fixture tests go through a fake backend whose
 * devices can be told to fail at a chosen step, with channels standing where the engine would
 * listen. Arrival times come from a fake clock that the test moves by hand, which makes them
 * exact.
 */
#include <cmath>
#include <limits>
#include <optional>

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

// One piece as the ring hands it to its reader, copied so that it can be compared after the read.
// An empty time means the piece continues the block before it, as when a block wraps.
struct Piece {
  std::vector<float> samples;
  std::optional<BlockTime> time;
};

// Takes what is queued now without waiting for a chunk to fill; an empty ring gives an empty
// vector.
std::vector<Piece> take_all(CaptureRing& ring) {
  std::vector<Piece> out;
  ring.try_read([&](std::span<const float> samples, const std::optional<BlockTime>& time) {
    out.push_back(Piece{{samples.begin(), samples.end()}, time});
  });
  return out;
}

TEST(CaptureCallback, EachBufferBecomesOneBlockWithItsCaptureTime) {
  auto ring = make_capture_ring(16000);
  auto clock = std::make_shared<FakeClock>();
  auto callback = make_capture_callback(SampleFormat::I16, 2, ring, clock);
  ASSERT_TRUE(callback);
  auto& fn = std::get<platform::DataCallbackI16>(*callback);
  // Two interleaved channels are averaged into one and scaled by 32768: the pair of 16384 gives
  // 0.5 and the pair of -32768 gives -1.0. The last frame lacks its second sample, which counts as
  // zero, so 8192 gives 0.25 / 2 = 0.125.
  std::vector<std::int16_t> buffer = {16384, 16384, -32768, -32768, 8192};
  fn(buffer);
  const MonoTime arrived = clock->now();
  fn(std::span<const std::int16_t>{});  // nothing for an empty buffer
  clock->advance(std::chrono::milliseconds(20));
  // Taken from the real clock, so it can't be mistaken for the fake clock's arrival time in the
  // comparison below.
  const auto at = std::chrono::steady_clock::now();
  {
    // The callback picks up this capture time only while the scope is open, so the call has to be
    // made inside it.
    platform::ScopedCaptureTime captured(at);
    fn(std::vector<std::int16_t>{0, 16384});
  }
  auto pieces = take_all(*ring);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].samples, (std::vector<float>{0.5f, -1.0f, 0.125f}));
  // This back end did not say when the first block was captured: it carries its arrival.
  EXPECT_EQ(pieces[0].time, (BlockTime{std::nullopt, arrived}));
  EXPECT_EQ(pieces[1].samples, std::vector<float>{0.25f});
  EXPECT_EQ(pieces[1].time, (BlockTime{at, arrived + std::chrono::milliseconds(20)}));
  EXPECT_TRUE(take_all(*ring).empty());
  // An unsupported format yields no callback at all, which the opening code turns into an error
  // text.
  EXPECT_FALSE(make_capture_callback(SampleFormat::I32, 2, ring, clock).has_value());
  // After the processor is gone the callback keeps running without error and writes nothing.
  ring->close_reader();
  fn(buffer);
  EXPECT_EQ(ring->queued(), 0u);
}

TEST(CaptureCallback, ReleasingTheCallbackEndsTheReadersInput) {
  auto ring = make_capture_ring(16000);
  {
    auto callback = make_capture_callback(SampleFormat::F32, 1, ring, nullptr);
    std::get<platform::DataCallbackF32> (*callback)(std::vector<float>{0.5f, 0.25f});
    // Both the original and the copy die at the closing brace, and only then does the ring count
    // as closed for its reader.
    auto copy = *callback;  // streams may copy their callback; the last copy counts
  }
  std::vector<float> read;
  auto collect = [&](std::span<const float> s, const std::optional<BlockTime>&) {
    read.insert(read.end(), s.begin(), s.end());
  };
  EXPECT_TRUE(ring->read(100, collect));  // what is left is handed over although fewer than asked
  EXPECT_EQ(read, (std::vector<float>{0.5f, 0.25f}));
  // With the ring closed and drained, read returns false instead of waiting for 100 samples. A
  // reader thread relies on this to end.
  EXPECT_FALSE(ring->read(100, collect));
}

class OpenMicrophone : public ::testing::Test {
 protected:
  void SetUp() override {
    state_ = AudioEngineState::create({backend_, clock_, nullptr});
    levels_ = make_channel<ChannelLevel>();
    sessions_ = make_channel<TaggedSamples>();
    targets_ = capture_targets(app_, *state_, clock_, levels_.sender, sessions_.sender);
  }
  // Runs after the test body's streams are destroyed but before the fixture's members are, so no
  // engine thread is still using the channels or the state when they go away.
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

// The failures are set up in the order in which opening meets them: finding a device, reading its
// configuration, checking the format, building the stream, starting it. Each one is cleared before
// the next, since an earlier failure would hide a later one.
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
  // A supported format again, so that opening gets as far as building the stream.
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
  // A failed open must not leave a processor thread behind either.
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
    // The name asked for is kept beside the one actually opened, so a caller can tell that a
    // fallback took place.
    EXPECT_EQ(opened.value().requested_device, std::optional<std::string>("finns inte"));
  }
  auto opened = open_microphone_stream(*backend_, targets_, std::string("USB"));
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened.value().device_name, "USB");
  // The handle plays the part of the device: it pushes samples into the stream and raises errors
  // on it.
  auto control = backend_->wait_for_stream("USB", std::chrono::seconds(1));
  ASSERT_TRUE(control);
  // At 16000 Hz mono these 800 samples are 50 ms of sound, enough for the processor to report a
  // level.
  std::vector<float> loud(800, 0.5f);
  ASSERT_TRUE(control->push_f32(loud));
  ChannelLevel level;
  ASSERT_EQ(levels_.receiver.recv_for(std::chrono::seconds(5), level), RecvStatus::Message);
  EXPECT_EQ(level.channel, CaptureChannel::Mic);

  // A device error doesn't reach the caller of the open function; it is logged and sets this flag,
  // which the stream's owner has to poll.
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
  // Capture ends before the assertions, so that a failure message is printed normally.
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(opened) << opened.error();
  // An unreadable name is not a reason to refuse the device: it opens, and the log lines simply
  // end after the space.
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
  // Four devices were added, but the one whose name can't be read is left out of the list.
  ASSERT_EQ(devices.size(), 3u);
  // Without a default device nothing is marked.
  for (const auto& d : devices) EXPECT_FALSE(d.is_default);

  backend_->set_default_input(b);
  devices = list_input_devices(*backend_);
  EXPECT_FALSE(devices[0].is_default);
  EXPECT_TRUE(devices[1].is_default);
  EXPECT_TRUE(devices[2].is_default);  // same name as the default

  backend_->set_enumeration_error("nej");
  // A failed enumeration gives an empty list rather than an error, so callers can't tell it from
  // having no devices.
  EXPECT_TRUE(list_input_devices(*backend_).empty());
}

}  // namespace
}  // namespace vokt::audio
