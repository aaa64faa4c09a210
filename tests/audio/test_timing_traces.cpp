// Timing traces of a loaded machine, replayed into both channel processors and the aligner. The
// alignment benchmark (bench/audio_alignment) recorded them from the PulseAudio daemon with twelve
// busy workers on four cores, one signal reaching both channels: for every buffer its frames, the
// capture time the back end gave it and when it reached the callback. Nothing was lost on the
// way (parecord of the same source in the same run saw every burst a second apart), so the
// channels must come out whole: no frame put in or left out, each chunk where its channel's
// count says, within the slow drift follow.

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "audio/channel_aligner.h"
#include "audio/channel_processor.h"
#include "audio/engine_state.h"
#include "support/fake_clock.h"
#include "test_support.h"

namespace vokt::audio {
namespace {

using namespace std::chrono_literals;
using std::chrono::microseconds;

struct TracedBlock {
  std::uint32_t frames = 0;
  std::optional<std::int64_t> captured_us;
  std::int64_t arrived_us = 0;
};

struct Trace {
  std::uint32_t rate = 0;
  std::vector<TracedBlock> blocks;
};

// "# device rate channels", then "frames captured_us arrived_us" a line ("-": no capture time).
Trace load_trace(const std::string& name) {
  std::ifstream in(std::string(VOKT_SOURCE_DIR) + "/tests/audio/fixtures/timing/" + name);
  Trace trace;
  std::string line;
  std::getline(in, line);
  std::istringstream header(line);
  std::string hash, device;
  header >> hash >> device >> trace.rate;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string frames, captured, arrived;
    if (!(fields >> frames >> captured >> arrived)) continue;
    TracedBlock block;
    block.frames = static_cast<std::uint32_t>(std::stoul(frames));
    if (captured != "-") block.captured_us = std::stoll(captured);
    block.arrived_us = std::stoll(arrived);
    trace.blocks.push_back(block);
  }
  return trace;
}

class TimingTraces : public ::testing::TestWithParam<const char*> {
 protected:
  std::unique_ptr<ChannelProcessor> make(CaptureChannel channel, std::uint32_t rate) {
    ProcessorInputs in;
    in.input_rate = rate;
    in.channel = channel;
    in.app = &app_;
    in.level_sender = levels_.sender;
    in.session_sender = feed_.sender;
    in.settings = state_->settings;
    in.is_recording = state_->is_recording;
    in.session = state_->session;
    in.settling = state_->settling;
    in.transcriber = transcriber_;
    in.clock = clock_;
    return ChannelProcessor::create(std::move(in));
  }

  testing::TempEnv env_;
  testing::FakeApp app_;
  std::shared_ptr<testing::RecordingTranscriber> transcriber_ = std::make_shared<testing::RecordingTranscriber>();
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  std::shared_ptr<AudioEngineState> state_ = AudioEngineState::create({nullptr, clock_, nullptr});
  ChannelPair<ChannelLevel> levels_ = make_channel<ChannelLevel>();
  ChannelPair<TaggedSamples> feed_ = make_channel<TaggedSamples>();
};

TEST_P(TimingTraces, BothChannelsComeOutWholeAndInPlace) {
  const std::string run = GetParam();
  const Trace traces[2] = {load_trace(run + "-mic.trace"), load_trace(run + "-meeting.trace")};
  ASSERT_GT(traces[0].blocks.size(), 1000u);
  ASSERT_GT(traces[1].blocks.size(), 1000u);
  state_->settings->lock()->vad_threshold = 1.0f;  // no speech segments: only the placing counts
  const MonoTime base = clock_->now();
  state_->session->lock()->recording_start_ms = clock_->unix_ms();
  state_->is_recording->set(true);
  std::unique_ptr<ChannelProcessor> processors[2] = {make(CaptureChannel::Mic, traces[0].rate),
                                                     make(CaptureChannel::System, traces[1].rate)};

  // Both traces in the order their buffers reached the callbacks.
  std::multimap<std::int64_t, std::pair<int, const TracedBlock*>> arrivals;
  for (int c = 0; c < 2; ++c) {
    for (const auto& block : traces[c].blocks) arrivals.emplace(block.arrived_us, std::make_pair(c, &block));
  }
  ChannelAligner aligner;
  std::optional<std::int64_t> first_position[2];
  std::int64_t sent[2] = {0, 0};
  std::int64_t worst_move[2] = {0, 0};
  int resyncs = 0;
  auto frame_of = [&](MonoTime t) {
    return std::llround(std::chrono::duration<double>(t - base).count() * static_cast<double>(kOutputRate));
  };
  auto take_chunks = [&] {
    TaggedSamples message;
    while (feed_.receiver.try_recv(message) == RecvStatus::Message) {
      const int c = message.channel == CaptureChannel::Mic ? 0 : 1;
      ASSERT_TRUE(message.captured);
      const std::int64_t position = frame_of(*message.captured);
      if (!first_position[c]) {
        first_position[c] = position;
      } else {
        resyncs += message.resync ? 1 : 0;
        worst_move[c] = std::max<std::int64_t>(worst_move[c], std::llabs(position - (*first_position[c] + sent[c])));
      }
      sent[c] += static_cast<std::int64_t>(message.samples.size());
      aligner.add(message.channel, message.samples, position, message.resync);
    }
  };
  std::vector<float> samples;
  for (const auto& [arrived, entry] : arrivals) {
    const auto [c, block] = entry;
    const MonoTime at = base + microseconds(arrived);
    if (at > clock_->now()) clock_->advance(at - clock_->now());
    samples.assign(block->frames, 0.2f);
    std::optional<MonoTime> captured;
    if (block->captured_us) captured = base + microseconds(*block->captured_us);
    processors[c]->feed(samples, BlockTime{captured, clock_->now()});
    take_chunks();
  }

  EXPECT_EQ(resyncs, 0) << "the count was set again although no sample was lost";
  for (int c = 0; c < 2; ++c) {
    SCOPED_TRACE(c == 0 ? "microphone" : "meeting");
    ASSERT_TRUE(first_position[c]);
    // Every sample sent lies in the channel, and nothing else: no frame put in or left out.
    EXPECT_EQ(aligner.end(c == 0 ? CaptureChannel::Mic : CaptureChannel::System), *first_position[c] + sent[c]);
    // The count places each chunk; the drift follow moved it by less than a millisecond.
    EXPECT_LE(worst_move[c], 16) << "frames";
  }
}

INSTANTIATE_TEST_SUITE_P(LoadedMachine, TimingTraces,
                         ::testing::Values("pulseaudio-load12-run01", "pulseaudio-load12-run04"));

}  // namespace
}  // namespace vokt::audio
