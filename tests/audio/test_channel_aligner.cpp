// The recorder's per-channel queues and the placing of both channels on one frame grid.

#include <deque>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "audio/channel_aligner.h"
#include "audio/float_queue.h"

namespace vokt::audio {
namespace {

// Pushes, zero runs and pops of changing sizes, so that the ring wraps and grows while it holds
// samples; every pop must give back what a plain deque gives.
TEST(FloatQueue, KeepsOrderAcrossWrapsAndGrowth) {
  std::mt19937 random(7);
  FloatQueue queue;
  std::deque<float> model;
  float next = 1.0f;
  for (int step = 0; step < 3000; ++step) {
    const auto n = static_cast<std::size_t>(random() % 1500);
    switch (random() % 3) {
      case 0: {
        std::vector<float> block(n);
        for (auto& v : block) v = next++;
        queue.push(block);
        model.insert(model.end(), block.begin(), block.end());
        break;
      }
      case 1:
        queue.push_zeros(n % 300);
        model.insert(model.end(), n % 300, 0.0f);
        break;
      default: {
        std::vector<float> out{-1.0f};
        const std::size_t got = queue.pop_into(out, n);
        ASSERT_EQ(got, std::min(n, model.size()));
        ASSERT_EQ(out.size(), got + 1);
        for (std::size_t i = 0; i < got; ++i) {
          ASSERT_EQ(out[i + 1], model.front()) << "step " << step;
          model.pop_front();
        }
      }
    }
    ASSERT_EQ(queue.size(), model.size());
  }
}

std::vector<float> filled(std::size_t n, float value) { return std::vector<float>(n, value); }

struct Placement {
  const char* name;
  std::optional<std::int64_t> second_at;  // where the microphone's second block claims to start
  bool resync;                            // its channel's clock was set again there
  std::size_t mic_frames;                 // frames the microphone has queued afterwards
  std::size_t zeros_between;              // silence placed between its two blocks
};

TEST(ChannelAligner, PlacesEachBlockAtItsCapturePosition) {
  const Placement cases[] = {
      {"no position: right after the last block", std::nullopt, false, 1600, 0},
      {"a following block within half a millisecond stays contiguous", 800 + 8, false, 1600, 0},
      {"an early one too", 800 - 8, false, 1600, 0},
      {"a following block further off nudges its channel by one frame, without silence", 800 + 40, false, 1601, 0},
      {"the other way by one sample left out", 800 - 200, false, 1599, 0},
      {"a gap where the clock was set again becomes silence", 800 + 1000, true, 2600, 1000},
      {"a skip of a few milliseconds too", 800 + 40, true, 1640, 40},
      {"a block set again inside the last one loses the overlap", 800 - 200, true, 1400, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChannelAligner aligner;
    aligner.add(CaptureChannel::Mic, filled(800, 0.5f), 0);
    aligner.add(CaptureChannel::Mic, filled(800, 0.25f), c.second_at, c.resync);
    EXPECT_EQ(aligner.end(CaptureChannel::Mic), static_cast<std::int64_t>(c.mic_frames));
    aligner.add(CaptureChannel::System, filled(c.mic_frames, 0.1f), 0);
    ASSERT_EQ(aligner.ready(), c.mic_frames);
    std::vector<float> left, right;
    aligner.take(c.mic_frames, left, right);
    EXPECT_EQ(left[799], 0.5f);
    for (std::size_t i = 800; i < 800 + c.zeros_between; ++i) ASSERT_EQ(left[i], 0.0f) << i;
    EXPECT_EQ(left[800 + c.zeros_between], 0.25f);
    EXPECT_EQ(left.back(), 0.25f);
    EXPECT_EQ(right.back(), 0.1f);
  }
}

// A recording starts inside a stream's block: its first blocks may lie wholly before frame 0 (or
// wholly inside what a set-again channel holds). Nothing of them lands, so the next block is
// still placed where it says, not glued to the channel's start some milliseconds late.
TEST(ChannelAligner, ABlockWhollyBeforeTheChannelLeavesTheNextOneToItsPlace) {
  struct Case {
    const char* name;
    std::int64_t first_at;  // the first block's 800 frames
    bool second_resync;     // the block before the second was a set-again one instead of the first
  };
  const Case cases[] = {
      {"the channel's first block", -1261, false},
      {"a block where its clock was set again", -1261, true},
      {"a first block ending exactly at frame 0", -800, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChannelAligner aligner;
    std::int64_t second_at = c.first_at + 800;
    if (c.second_resync) {
      aligner.add(CaptureChannel::Mic, filled(800, 0.5f), -3000);
      aligner.add(CaptureChannel::Mic, filled(800, 0.5f), c.first_at, true);
    } else {
      aligner.add(CaptureChannel::Mic, filled(800, 0.5f), c.first_at);
    }
    ASSERT_EQ(aligner.end(CaptureChannel::Mic), 0);
    std::vector<float> second(800);
    for (std::size_t i = 0; i < second.size(); ++i) second[i] = static_cast<float>(i);
    aligner.add(CaptureChannel::Mic, second, second_at);
    const std::int64_t landed = std::max<std::int64_t>(0, second_at + 800);
    EXPECT_EQ(aligner.end(CaptureChannel::Mic), landed);
    aligner.add(CaptureChannel::System, filled(800, 0.1f), 0);
    std::vector<float> left, right;
    aligner.take(static_cast<std::size_t>(landed), left, right);
    if (landed > 0) {
      EXPECT_EQ(left[0], static_cast<float>(-second_at));
    }
  }
}

// The recorder writes the lagging channel out to its last sample every time; its next block,
// with a position rounded a frame or two early, must still follow on whole.
TEST(ChannelAligner, EarlyRoundingAfterAChannelWasWrittenOutLosesNothing) {
  ChannelAligner aligner;
  aligner.add(CaptureChannel::Mic, filled(800, 0.5f), 0);
  aligner.add(CaptureChannel::System, filled(1600, 0.1f), 0);
  std::vector<float> left, right;
  aligner.take(aligner.ready(), left, right);
  ASSERT_EQ(aligner.handed_out(), 800);
  aligner.add(CaptureChannel::Mic, filled(800, 0.25f), 800 - 2);
  EXPECT_EQ(aligner.end(CaptureChannel::Mic), 1600);
  aligner.take(aligner.ready(), left, right);
  EXPECT_EQ(left, filled(800, 0.25f));
}

TEST(ChannelAligner, HandsOutFramesOnlyOnceAndLetsAQuietChannelCountAsSilence) {
  ChannelAligner aligner;
  aligner.add(CaptureChannel::System, filled(1600, 0.3f), 0);
  EXPECT_EQ(aligner.ready(), 0u);  // the microphone has not reached any frame
  EXPECT_EQ(aligner.lagging(), CaptureChannel::Mic);
  EXPECT_EQ(aligner.ready(1000), 1000u);
  EXPECT_EQ(aligner.ready(5000), 1600u);  // never beyond what the other channel holds
  std::vector<float> left, right;
  aligner.take(1000, left, right);
  EXPECT_EQ(left, filled(1000, 0.0f));
  EXPECT_EQ(right, filled(1000, 0.3f));

  // Microphone samples for frames already written are dropped; the rest keep their frames.
  aligner.add(CaptureChannel::Mic, filled(1200, 0.7f), 0);
  EXPECT_EQ(aligner.end(CaptureChannel::Mic), 1200);
  EXPECT_EQ(aligner.ready(), 200u);
  EXPECT_EQ(aligner.buffered(), 600u);
  aligner.take(600, left, right);
  EXPECT_EQ(left[0], 0.7f);
  EXPECT_EQ(left[199], 0.7f);
  EXPECT_EQ(left[200], 0.0f);
  EXPECT_EQ(right[599], 0.3f);
  EXPECT_EQ(aligner.handed_out(), 1600);
}

}  // namespace
}  // namespace vokt::audio
