// Speech segmentation of one channel processor, driven chunk by chunk under a fake clock.
// Input at 16 kHz: one converter chunk is 800 frames (50 ms).

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "audio/channel_aligner.h"
#include "audio/channel_processor.h"
#include "audio/engine_state.h"
#include "support/burst_analysis.h"
#include "support/fake_clock.h"
#include "support/timing_trace.h"
#include "support/trace_replay.h"
#include "test_support.h"

namespace vokt::audio {
namespace {

using namespace std::chrono_literals;
using std::chrono::microseconds;

class Segmentation : public ::testing::Test {
 protected:
  void SetUp() override {
    TRANSCRIPTION_GENERATION.store(7);
    state_ = AudioEngineState::create({nullptr, clock_, nullptr});
    auto s = state_->settings->lock();
    s->vad_threshold = 0.01f;
    s->silence_duration_ms = 800;
  }

  std::unique_ptr<ChannelProcessor> make(CaptureChannel channel = CaptureChannel::Mic, std::uint32_t rate = 16000) {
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

  void start_recording() {
    state_->session->lock()->recording_start_ms = clock_->unix_ms();
    state_->is_recording->set(true);
  }

  // Advances the clock by `step`, then feeds one 50 ms chunk of a constant level.
  void chunk(ChannelProcessor& p, float value, std::chrono::milliseconds step = 50ms) {
    clock_->advance(step);
    std::vector<float> samples(800, value);
    p.feed(samples);
  }
  void chunks(ChannelProcessor& p, float value, int n) {
    for (int i = 0; i < n; ++i) chunk(p, value);
  }

  float last_level() {
    float rms = -1;
    ChannelLevel level;
    while (levels_.receiver.try_recv(level) == RecvStatus::Message) rms = level.rms;
    return rms;
  }

  testing::TempEnv env_;
  testing::FakeApp app_;
  std::shared_ptr<testing::RecordingTranscriber> transcriber_ = std::make_shared<testing::RecordingTranscriber>();
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  std::shared_ptr<AudioEngineState> state_;
  ChannelPair<ChannelLevel> levels_ = make_channel<ChannelLevel>();
  ChannelPair<TaggedSamples> feed_ = make_channel<TaggedSamples>();
};

TEST(Resampler, ChunkFramesPerRate) {
  EXPECT_EQ(chunk_frames_for_rate(48000), 2400u);
  EXPECT_EQ(chunk_frames_for_rate(44100), 2205u);
  EXPECT_EQ(chunk_frames_for_rate(16000), 800u);
  EXPECT_EQ(chunk_frames_for_rate(11025), 552u);  // ceil(551.25)
  EXPECT_EQ(chunk_frames_for_rate(22050), 1103u);
}

TEST(SegmentDurations, MillisecondsInThirtyTwoBitFloat) {
  EXPECT_EQ(samples_to_ms(47999), 2999u);
  EXPECT_EQ(samples_to_ms(48000), 3000u);
  EXPECT_EQ(samples_to_ms(1600), 100u);
  EXPECT_EQ(samples_to_ms(1601), 100u);
  EXPECT_EQ(samples_to_ms(1617), 101u);
  EXPECT_EQ(samples_to_ms(0), 0u);
}

TEST_F(Segmentation, LevelEqualToThresholdNeitherTriggersNorCountsAsVoice) {
  auto p = make();
  chunks(*p, 0.1f, 4);  // not recording: only levels
  float rms = last_level();
  ASSERT_GT(rms, 0.09f);
  state_->settings->lock()->vad_threshold = rms;
  start_recording();
  chunks(*p, 0.1f, 10);
  EXPECT_FALSE(p->in_speech());
  state_->settings->lock()->vad_threshold = std::nextafter(rms, 0.0f);
  chunk(*p, 0.1f);
  EXPECT_TRUE(p->in_speech());

  // In speech, a level equal to the threshold is a pause.
  state_->settings->lock()->vad_threshold = rms;
  chunks(*p, 0.1f, 16);  // 800 ms at the threshold
  EXPECT_TRUE(p->in_speech());
  chunk(*p, 0.1f, 1ms);  // 801 ms, and over 3000 ms buffered? not yet: keeps waiting
  EXPECT_TRUE(p->in_speech());
  chunks(*p, 0.1f, 40);
  EXPECT_FALSE(p->in_speech());
  ASSERT_EQ(transcriber_->jobs().size(), 1u);
}

TEST_F(Segmentation, NaNNeverTriggersNorBecomesMaximum) {
  auto p = make();
  start_recording();
  chunks(*p, std::numeric_limits<float>::quiet_NaN(), 10);
  EXPECT_FALSE(p->in_speech());
  EXPECT_EQ(state_->session->lock()->diagnostics.mic_max_rms, 0.0f);
  chunks(*p, 0.0f, 10);
  chunks(*p, 0.2f, 2);
  EXPECT_GT(state_->session->lock()->diagnostics.mic_max_rms, 0.19f);
  EXPECT_EQ(state_->session->lock()->diagnostics.sys_max_rms, 0.0f);
}

TEST_F(Segmentation, PauseExactlyAtSilenceTimeDoesNotEndOneMillisecondMoreDoes) {
  auto p = make();
  start_recording();
  chunks(*p, 0.1f, 80);  // 4 s of speech
  chunk(*p, 0.0f);       // still carries the converter's tail of speech: counts as voice
  chunks(*p, 0.0f, 15);  // 750 ms of pause
  chunk(*p, 0.0f);       // exactly 800 ms
  EXPECT_TRUE(p->in_speech());
  EXPECT_TRUE(transcriber_->jobs().empty());
  EXPECT_EQ(state_->session->lock()->speech_pending.count(p->id()), 1u);
  chunk(*p, 0.0f, 1ms);  // 801 ms
  EXPECT_FALSE(p->in_speech());
  ASSERT_EQ(transcriber_->jobs().size(), 1u);
  EXPECT_EQ(transcriber_->jobs()[0].label, "DU");
  EXPECT_TRUE(state_->session->lock()->speech_pending.empty());
  auto s = state_->session->lock();
  EXPECT_EQ(s->pending_transcriptions, 0u);  // the fake finished the job at once
  EXPECT_EQ(s->diagnostics.vad_segments, 1u);
  EXPECT_EQ(s->diagnostics.whisper_failed, 1u);
}

TEST_F(Segmentation, ShortUtteranceWaitsForThreeSecondsThenEnds) {
  auto p = make();
  start_recording();
  chunks(*p, 0.1f, 20);  // 1 s
  chunks(*p, 0.0f, 39);  // 59 chunks in all: 2950 ms buffered, long since silent
  EXPECT_TRUE(p->in_speech());
  chunk(*p, 0.0f);  // 48000 samples = 3000 ms
  EXPECT_FALSE(p->in_speech());
  auto jobs = transcriber_->jobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_DOUBLE_EQ(jobs[0].duration_sec, 3.0);
  EXPECT_EQ(jobs[0].wav_bytes, 96044u);
  EXPECT_EQ(jobs[0].generation, 7u);
  EXPECT_DOUBLE_EQ(jobs[0].start_sec, 0.0);  // the ring held only the trigger chunk
}

TEST_F(Segmentation, ForcedFlushesKeepOneAndAHalfSecondsOfOverlap) {
  auto p = make();
  start_recording();
  chunks(*p, 0.1f, 161);  // the 161st chunk takes the buffer past 8000 ms
  auto jobs = transcriber_->jobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_DOUBLE_EQ(jobs[0].duration_sec, 8.05);
  EXPECT_DOUBLE_EQ(jobs[0].start_sec, 0.0);
  EXPECT_EQ(p->speech_buffer_size(), 24000u);
  chunks(*p, 0.1f, 131);
  jobs = transcriber_->jobs();
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_DOUBLE_EQ(jobs[1].duration_sec, 8.05);
  // Starts 1.5 s before the first flush at 8.05 s.
  EXPECT_DOUBLE_EQ(jobs[1].start_sec, 6.55);
}

TEST_F(Segmentation, CloudStreamingFlushesAtFifteenSecondsAsCloudChunks) {
  state_->settings->lock()->cloud_streaming = true;
  auto p = make(CaptureChannel::System);
  start_recording();
  chunks(*p, 0.1f, 300);
  EXPECT_TRUE(app_.events("cloud-chunk-ready").empty());  // 15000 ms is not over the limit
  chunk(*p, 0.1f);
  auto events = app_.events("cloud-chunk-ready");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_NE(events[0].payload.find("\"speaker\":\"MÖTET\",\"start\":0.0,\"duration\":15.05}"), std::string::npos)
      << events[0].payload.substr(events[0].payload.size() - 80);
  EXPECT_TRUE(transcriber_->jobs().empty());
  EXPECT_EQ(state_->session->lock()->pending_transcriptions, 0u);

  // With merged channels the processor's own segments are dropped.
  state_->settings->lock()->merge_channels = true;
  chunks(*p, 0.1f, 300);
  EXPECT_EQ(app_.events("cloud-chunk-ready").size(), 1u);
  EXPECT_EQ(state_->session->lock()->diagnostics.vad_segments, 0u);
}

TEST_F(Segmentation, TriggerAfterTwoSecondsStartsWithTheWholePreRoll) {
  auto p = make();
  start_recording();
  chunks(*p, 0.0f, 60);  // 3 s of quiet
  chunks(*p, 0.1f, 80);
  chunks(*p, 0.0f, 20);
  auto jobs = transcriber_->jobs();
  ASSERT_EQ(jobs.size(), 1u);
  // Trigger at 3.05 s with 2 s of ring before it.
  EXPECT_DOUBLE_EQ(jobs[0].start_sec, 1.05);
}

TEST_F(Segmentation, StartTimeTakesOffTheBufferLengthInWholeMilliseconds) {
  // At 11025 Hz a chunk gives 801 or 802 samples, so the pre-roll is no whole number of ms.
  auto p = make(CaptureChannel::Mic, 11025);
  start_recording();
  const std::uint64_t t0 = clock_->unix_ms();
  clock_->advance(1s);
  const std::vector<float> quiet(552, 0.0f);
  const std::vector<float> loud(552, 0.1f);
  for (int i = 0; i < 20; ++i) {
    clock_->advance(50ms);
    p->feed(quiet);
  }
  clock_->advance(50ms);
  p->feed(loud);
  ASSERT_TRUE(p->in_speech());
  const std::size_t ring = p->speech_buffer_size();
  ASSERT_NE(ring % 16, 0u) << ring;
  const std::uint64_t now = clock_->unix_ms();
  p->end_of_input();
  auto jobs = transcriber_->jobs();
  ASSERT_EQ(jobs.size(), 1u);
  // now - trunc(length in ms), not trunc(now - length in ms)
  EXPECT_DOUBLE_EQ(jobs[0].start_sec, static_cast<double>(now - t0 - ring * 1000 / 16000) / 1000.0);
}

TEST_F(Segmentation, LogLines) {
  ::testing::internal::CaptureStdout();
  auto p = make();
  start_recording();
  chunk(*p, 0.1f);
  const float trigger_rms = last_level();
  chunks(*p, 0.1f, 19);
  chunks(*p, 0.0f, 40);   // ends at 3000 ms
  chunks(*p, 0.1f, 122);  // starts with the full 2 s ring; over 8000 ms at its 122nd chunk
  state_->is_recording->set(false);
  chunk(*p, 0.0f);  // the 1.5 s kept after the forced flush
  start_recording();
  chunk(*p, 0.1f);
  state_->is_recording->set(false);
  chunk(*p, 0.0f);  // 50 ms: dropped
  start_recording();
  chunks(*p, 0.1f, 11);
  p->end_of_input();
  auto q = make(CaptureChannel::System);
  chunks(*q, 0.1f, 10);
  q->end_of_input();
  const std::string out = ::testing::internal::GetCapturedStdout();

  const std::string expected[] = {
      "DEBUG: Starting processor for DU\n",
      fmt::format("DEBUG: Speech TRIGGERED on DU at RMS: {:.4f}\n", trigger_rms),
      "DEBUG: Silence detected but segment too short (2950ms < 3000ms). Waiting...\n",
      "DEBUG: Speech ENDED on DU (Total Duration: 3000ms, Samples: 48000)\n",
      "DEBUG: Max segment length reached (8050ms) on DU. Forcing flush.\n",
      "DEBUG: Recording stopped, flushing pending speech buffer on DU (1500ms)\n",
      "DEBUG: Recording stopped, dropping short buffer on DU (50ms)\n",
      "DEBUG: Force flushing speech buffer on DU (Duration: 550ms)\n",
      "DEBUG: Starting processor for MÖTET\n",
      "DEBUG: Dropping short buffer on stream exit on MÖTET (500ms)\n",
  };
  std::size_t at = 0;
  for (const auto& line : expected) {
    std::size_t found = out.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "in\n" << out.substr(at, 2000);
    at = found + line.size();
  }
  EXPECT_EQ(fmt::format("{:.4f}", trigger_rms).size(), 6u);  // four decimals
}

TEST_F(Segmentation, ConverterThatCannotBeSetUpEndsTheProcessor) {
  ::testing::internal::CaptureStderr();
  auto p = make(CaptureChannel::System, 0);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(err.rfind("ERROR: Failed to init resampler for MÖTET (input rate 0): ", 0), 0u) << err;
  EXPECT_TRUE(state_->session->lock()->speech_pending.empty());
}

TEST_F(Segmentation, StopFlushesLongBuffersAndCountsShortOnes) {
  auto p = make();
  start_recording();
  chunk(*p, 0.1f);  // trigger: 50 ms buffered
  state_->is_recording->set(false);
  chunk(*p, 0.1f);
  EXPECT_TRUE(transcriber_->jobs().empty());
  EXPECT_EQ(state_->session->lock()->diagnostics.short_dropped, 1u);
  EXPECT_TRUE(state_->session->lock()->speech_pending.empty());

  start_recording();
  chunks(*p, 0.1f, 3);  // 150 ms
  state_->is_recording->set(false);
  chunk(*p, 0.0f);
  ASSERT_EQ(transcriber_->jobs().size(), 1u);
  EXPECT_DOUBLE_EQ(transcriber_->jobs()[0].duration_sec, 0.15);
}

TEST_F(Segmentation, EndOfInputFlushesOverHalfASecond) {
  {
    auto p = make();
    start_recording();
    chunks(*p, 0.1f, 10);  // 500 ms: dropped
    p->end_of_input();
  }
  EXPECT_TRUE(transcriber_->jobs().empty());
  EXPECT_EQ(state_->session->lock()->diagnostics.short_dropped, 1u);
  {
    auto p = make();
    chunks(*p, 0.1f, 11);  // 550 ms
    EXPECT_EQ(state_->session->lock()->speech_pending.size(), 1u);
    state_->is_recording->set(false);  // flushed whether or not recording is still on
    p->end_of_input();
  }
  ASSERT_EQ(transcriber_->jobs().size(), 1u);
  EXPECT_TRUE(state_->session->lock()->speech_pending.empty());
}

TEST_F(Segmentation, LiveFramesOnlyFromTheMeetingChannelWhileRecording) {
  state_->settings->lock()->live_diarize = true;
  auto sys = make(CaptureChannel::System);
  auto mic = make(CaptureChannel::Mic);
  chunks(*sys, 0.0f, 4);
  EXPECT_TRUE(app_.events("live-diarize-pcm").empty());
  start_recording();
  chunks(*sys, 0.0f, 5);
  chunks(*mic, 0.0f, 5);
  auto frames = app_.events("live-diarize-pcm");
  ASSERT_EQ(frames.size(), 2u);
  // 1,600 floats of 4 bytes, as base64
  EXPECT_EQ(nlohmann::json::parse(frames[0].payload).at("samples").get<std::string>().size(), 8536u);
  state_->settings->lock()->live_diarize = false;  // the half frame is discarded
  chunk(*sys, 0.0f);
  state_->settings->lock()->live_diarize = true;
  chunk(*sys, 0.0f);
  EXPECT_EQ(app_.events("live-diarize-pcm").size(), 2u);
  chunk(*sys, 0.0f);
  EXPECT_EQ(app_.events("live-diarize-pcm").size(), 3u);
}

TEST_F(Segmentation, RecordingFeedsTheSessionChannel) {
  auto p = make();
  chunk(*p, 0.1f);
  TaggedSamples message;
  EXPECT_EQ(feed_.receiver.try_recv(message), RecvStatus::Timeout);
  start_recording();
  chunk(*p, 0.1f);
  ASSERT_EQ(feed_.receiver.try_recv(message), RecvStatus::Message);
  EXPECT_EQ(message.channel, CaptureChannel::Mic);
  EXPECT_EQ(message.samples.size(), 800u);
}

// Where a processor says its chunks were captured, given the capture times of its blocks (one
// 50 ms block per chunk at 16 kHz). Absent deviations are blocks without a capture time, which
// arrive 20 ms after their true time. The drift follow may move a chunk by a fraction of a
// millisecond; a move of the count is taken up whole.
using Placement = Segmentation;

TEST_F(Placement, CaptureTimesPlaceTheChunks) {
  using Dev = std::optional<microseconds>;
  struct Case {
    const char* name;
    std::vector<Dev> deviation;        // of each block's capture time from its true place
    std::vector<microseconds> placed;  // where each chunk lands, against its true place
  };
  const microseconds z{0};
  const microseconds lost{150000};
  std::vector<Case> cases = {
      {"single jittery times move nothing",
       {z, 6000us, -6000us, 8000us, z, -10000us, 4000us, z},
       {z, z, z, z, z, z, z, z}},
      {"a wandering estimate moves nothing",
       {z, 2000us, 3500us, 2500us, 3500us, 3000us, 3500us, 2000us},
       {z, z, z, z, z, z, z, z}},
      {"a jump beyond the limit is taken up once it has held three blocks",
       {z, z, lost, lost, lost, lost, lost},
       {z, z, z, z, lost, lost, lost}},
      {"a single time beyond the limit moves nothing", {z, lost, z, z, -lost, z}, {z, z, z, z, z, z}},
      {"the first dated block places what its undated predecessors began",
       {std::nullopt, std::nullopt, 2000us, 2000us, 2000us},
       {20000us, 20000us, 2000us, 2000us, 2000us}},
  };
  // A busy machine holds one stream's times 12-16 ms off for a second with no sample lost: the
  // channel stays where its count says (the drift follow takes up a quarter of a millisecond).
  Case held{"a busy machine's held noise moves nothing", {z, z}, {z, z}};
  for (int k = 0; k < 20; ++k) {
    held.deviation.push_back(microseconds(k % 2 == 0 ? 12000 : 16000));
    held.placed.push_back(z);
  }
  cases.push_back(held);
  // A slow drift within the band, as the timing figures of a loaded server wander.
  Case drift{"a slow drift within the band is left to the count", {}, {}};
  for (int k = 0; k < 60; ++k) {
    drift.deviation.push_back(microseconds(100 * k));
    drift.placed.push_back(z);
  }
  cases.push_back(drift);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = make();
    start_recording();
    const MonoTime t0 = clock_->now();
    for (std::size_t k = 0; k < c.deviation.size(); ++k) {
      const MonoTime truth = t0 + k * std::chrono::duration_cast<MonoTime::duration>(50ms);
      clock_->advance(truth + 20ms - clock_->now());
      std::vector<float> block(800, 0.001f);
      if (c.deviation[k]) {
        p->feed(block, BlockTime{truth + *c.deviation[k], clock_->now()});
      } else {
        p->feed(block, BlockTime{std::nullopt, clock_->now()});
      }
      TaggedSamples message;
      ASSERT_EQ(feed_.receiver.try_recv(message), RecvStatus::Message) << k;
      ASSERT_TRUE(message.captured);
      const auto placed = std::chrono::duration_cast<microseconds>(*message.captured - truth);
      EXPECT_LE(std::abs((placed - c.placed[k]).count()), 300) << "chunk " << k << " placed at " << placed.count();
      // Only a first chunk and a count set again go to their place exactly.
      EXPECT_EQ(message.resync, k == 0 || c.placed[k] != c.placed[k - 1]) << "chunk " << k;
    }
    state_->is_recording->set(false);
  }
}

// A device whose clock runs 2,000 ppm fast against the system's: once its times have left the
// band the channel follows them, never faster than the drift follow allows, and never by a jump.
TEST_F(Placement, ARealDriftIsFollowedSlowly) {
  auto p = make();
  start_recording();
  const MonoTime t0 = clock_->now();
  microseconds last{0};
  for (int k = 0; k < 200; ++k) {  // 10 s
    const MonoTime truth = t0 + k * std::chrono::duration_cast<MonoTime::duration>(50ms);
    clock_->advance(truth + 20ms - clock_->now());
    std::vector<float> block(800, 0.001f);
    p->feed(block, BlockTime{truth + microseconds(100 * k), clock_->now()});
    TaggedSamples message;
    ASSERT_EQ(feed_.receiver.try_recv(message), RecvStatus::Message) << k;
    const auto placed = std::chrono::duration_cast<microseconds>(*message.captured - truth);
    EXPECT_FALSE(message.resync && k > 0);
    EXPECT_GE(placed, last);
    EXPECT_LE((placed - last).count(), 26) << "chunk " << k;  // 500 ppm of 50 ms
    last = placed;
  }
  EXPECT_GT(last.count(), 1000);  // followed: 20 ms of drift, 10 ms outside the band
}

// Timing traces of a loaded machine, replayed into both channel processors and the aligner. The
// alignment benchmark (bench/audio_alignment) recorded them from the PulseAudio daemon with twelve
// busy workers on four cores, one signal reaching both channels: for every buffer its frames, the
// capture time the back end gave it and when it reached the callback. Nothing was lost on the
// way (parecord of the same source in the same run saw every burst a second apart), so the
// channels must come out whole: no frame put in or left out, each chunk where its channel's
// count says, within the slow drift follow.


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

class TimingTraces : public Segmentation, public ::testing::WithParamInterface<const char*> {};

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

// What the sound server told both record streams of a loaded machine (the PulseAudio daemon with
// twelve busy workers on four cores of a machine at a load of 20-26): every timing answer and
// every read, with where the signal's bursts lay in each stream's count, recorded by the alignment
// benchmark (bench/audio_alignment). Replayed through each stream's clock, its processor and the
// aligner, as the engine meets them. The server lost nothing (no hole, no jump of its read index),
// so both channels must come out whole and on one offset from the first burst on: the streams'
// first blocks are placed from the server's figures, and the count does the rest.
class ServerTimingTraces : public Segmentation, public ::testing::WithParamInterface<const char*> {};

TEST_P(ServerTimingTraces, OneSignalComesOutWholeOnOneOffset) {
#ifndef VOKT_TRACE_REPLAY_STREAM_CLOCK
  GTEST_SKIP() << "built without the PulseAudio back end, whose clock dates these streams";
#else
  const auto trace = testing::read_timing_trace(std::string(VOKT_SOURCE_DIR) + "/tests/audio/fixtures/timing/" +
                                                GetParam() + ".trace");
  ASSERT_TRUE(trace);
  state_->settings->lock()->vad_threshold = 1.0f;  // no speech segments: only the placing counts
  const auto recordings = testing::replay_trace(
      *trace, testing::Dating::StreamClock, [this](CaptureChannel c, std::uint32_t rate) { return make(c, rate); },
      *clock_,
      [this](bool on) {
        if (on) {
          start_recording();
        } else {
          state_->is_recording->set(false);
        }
      },
      feed_.receiver);
  ASSERT_EQ(recordings.size(), 1u);
  const auto& recorded = recordings[0];
  ASSERT_EQ(recorded.source_holes, 0);
  const auto f = testing::recording_figures(recorded.left, recorded.right);
  ASSERT_GE(f.offsets.size(), 15u) << "bursts found on both channels";
  EXPECT_EQ(f.left.zeros, 0u) << "silence put into the microphone's channel";
  EXPECT_EQ(f.right.zeros, 0u) << "silence put into the meeting's channel";
  EXPECT_EQ(f.left.odd_periods, 0u) << "samples put in or left out of the microphone's channel";
  EXPECT_EQ(f.right.odd_periods, 0u) << "samples put in or left out of the meeting's channel";
  EXPECT_LE(f.in_run(), 2.0) << "L-R offset " << f.lo << ".." << f.hi << " ms";
  EXPECT_LE(f.worst(), 5.0) << "L-R offset " << f.lo << ".." << f.hi << " ms";
#endif
}

INSTANTIATE_TEST_SUITE_P(LoadedMachine, ServerTimingTraces,
                         ::testing::Values("pulseaudio-loaded-run01", "pulseaudio-loaded-run07"));

}  // namespace
}  // namespace vokt::audio
