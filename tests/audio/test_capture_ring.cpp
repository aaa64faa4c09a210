#include "audio/capture_ring.h"

#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace vokt::audio {
namespace {

using namespace std::chrono_literals;

struct Piece {
  std::vector<float> samples;
  std::optional<BlockTime> time;
  bool operator==(const Piece&) const = default;
};

const MonoTime t0 = MonoTime{} + 1s;
const MonoTime t1 = MonoTime{} + 2s;
const MonoTime t2 = MonoTime{} + 3s;
const BlockTime b0{t0, t0};
const BlockTime b1{t1, t1};
const BlockTime b2{std::nullopt, t2};

std::size_t write(CaptureRing& ring, const std::vector<float>& samples, const BlockTime& time) {
  ring.begin_block(time);
  std::size_t done = 0;
  while (done < samples.size()) {
    auto space = ring.space(samples.size() - done);
    if (space.empty()) {
      ring.drop(samples.size() - done);
      break;
    }
    std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(done), space.size(), space.begin());
    ring.publish(space.size());
    done += space.size();
  }
  return done;
}

std::vector<Piece> take_all(CaptureRing& ring) {
  std::vector<Piece> out;
  ring.try_read([&](std::span<const float> s, const std::optional<BlockTime>& time) {
    out.push_back(Piece{{s.begin(), s.end()}, time});
  });
  return out;
}

TEST(CaptureRing, BlocksKeepTheirTimesAcrossTheWrapAndWhenFull) {
  CaptureRing ring(8, 4);
  write(ring, {1, 2, 3, 4, 5, 6}, b0);
  EXPECT_EQ(take_all(ring), (std::vector<Piece>{{{1, 2, 3, 4, 5, 6}, b0}}));
  // Wraps at the end of the ring: two pieces, the second continues the first.
  write(ring, {7, 8, 9, 10}, b1);
  EXPECT_EQ(take_all(ring), (std::vector<Piece>{{{7, 8}, b1}, {{9, 10}, std::nullopt}}));

  // Full: the rest of a block is dropped and counted; the next block still has its own time.
  EXPECT_EQ(write(ring, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, b0), 8u);
  EXPECT_EQ(ring.dropped(), 2u);
  std::vector<float> kept;
  for (const auto& piece : take_all(ring)) kept.insert(kept.end(), piece.samples.begin(), piece.samples.end());
  EXPECT_EQ(kept, (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8}));
  write(ring, {11}, b1);
  EXPECT_EQ(take_all(ring), (std::vector<Piece>{{{11}, b1}}));

  // A block whose samples were all dropped leaves no piece; of two marks at one place the
  // later counts.
  write(ring, {1, 2, 3, 4, 5, 6, 7, 8}, b0);
  write(ring, {9}, b0);
  take_all(ring);
  write(ring, {}, b0);
  write(ring, {12}, b1);
  EXPECT_EQ(take_all(ring), (std::vector<Piece>{{{12}, b1}}));
}

TEST(CaptureRing, ABlockWithoutRoomForItsMarkContinuesTheOneBefore) {
  CaptureRing ring(64, 2);
  write(ring, {1}, b0);
  write(ring, {2}, b1);
  write(ring, {3}, b2);  // the two marks are taken
  EXPECT_EQ(take_all(ring), (std::vector<Piece>{{{1}, b0}, {{2, 3}, b1}}));
}

// The reader sleeps until the chunk it asked for is complete, however many blocks that takes.
TEST(CaptureRing, ReaderWakesOnceItsChunkIsComplete) {
  CaptureRing ring(1024);
  std::vector<std::size_t> reads;
  std::thread reader([&] {
    while (
        ring.read(100, [&](std::span<const float> s, const std::optional<BlockTime>&) { reads.push_back(s.size()); })) {
    }
  });
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(ring.wait_idle(10s));  // asleep with fewer than 100 samples queued
    write(ring, std::vector<float>(30, 0.5f), b2);
  }
  ASSERT_TRUE(ring.wait_idle(10s));
  EXPECT_EQ(ring.queued(), 0u);
  ring.close();
  reader.join();
  EXPECT_EQ(reads, (std::vector<std::size_t>{30, 30, 30, 30}));  // all four blocks in one wake-up
}

TEST(CaptureRing, ClosingHandsOverTheRestThenEnds) {
  CaptureRing ring(64);
  write(ring, {1, 2}, b0);
  ring.close();
  std::vector<float> got;
  auto collect = [&](std::span<const float> s, const std::optional<BlockTime>&) {
    got.insert(got.end(), s.begin(), s.end());
  };
  EXPECT_TRUE(ring.read(50, collect));
  EXPECT_EQ(got, (std::vector<float>{1, 2}));
  EXPECT_FALSE(ring.read(50, collect));
}

}  // namespace
}  // namespace vokt::audio
