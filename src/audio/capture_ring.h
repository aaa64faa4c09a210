#pragma once
// The hand-over of mono samples from one capture callback to its channel processor: a ring of
// floats with room for several seconds, set aside when the stream opens, and beside it a ring
// of block marks (where each callback's block starts and when it was captured). One writer
// (the back end's capture thread) and one reader (the processor). The writer never waits and
// never allocates; it wakes the reader only once the reader's next chunk is complete, so the
// processor runs once per chunk instead of once per callback.
//
// When the reader falls so far behind that the ring is full, the newest samples are dropped
// and counted; their block's capture time tells the reader where the next samples belong.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "audio/clock.h"

namespace vokt::audio {

// When a block was captured, as the back end says (absent when it does not know), and when it
// reached the capture callback.
struct BlockTime {
  std::optional<MonoTime> captured;
  MonoTime arrived;
  bool operator==(const BlockTime&) const = default;
};

class CaptureRing {
 public:
  // Room for at least `capacity` samples and `marks` blocks.
  CaptureRing(std::size_t capacity, std::size_t marks = 1024);

  // Writer side. Starts a block.
  void begin_block(const BlockTime& time);
  // Free space for up to `wanted` samples right after what is written (shorter where the ring
  // wraps or fills up); `publish(n)` hands the first n of them to the reader.
  std::span<float> space(std::size_t wanted);
  void publish(std::size_t n);
  // Counts samples that found no room.
  void drop(std::size_t n) { dropped_.fetch_add(n, std::memory_order_relaxed); }
  // The writer is gone: the reader takes what is left, then sees the end.
  void close();
  bool reader_gone() const { return reader_gone_.load(std::memory_order_relaxed); }

  // Reader side. Waits until at least `wanted` samples are queued (at least one) or the
  // writer is gone, then hands every queued block, oldest first, to
  // fn(samples, time), time being the block's own. A piece with time nullopt continues the
  // piece before it (the ring wrapped, or a block found no room for its mark).
  // False once the writer is gone and nothing is left.
  template <typename Fn>
  bool read(std::size_t wanted, Fn&& fn) {
    if (!wait_for(wanted)) return false;
    take(fn);
    return true;
  }
  // Hands over what is queued without waiting.
  template <typename Fn>
  void try_read(Fn&& fn) {
    take(fn);
  }
  // The reader is gone: the writer stops writing.
  void close_reader();
  std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }
  // The writer has delivered samples at all.
  bool delivered() const { return tail_.load() > 0; }
  std::size_t queued() const { return static_cast<std::size_t>(tail_.load() - head_.load()); }

  // For tests: waits until the reader has taken everything it can use and sleeps (or is gone).
  bool wait_idle(std::chrono::milliseconds timeout);

 private:
  struct Mark {
    std::uint64_t at = 0;  // sample index where the block starts
    BlockTime time;
  };

  bool wait_for(std::size_t wanted);
  template <typename Fn>
  void take(Fn& fn);

  std::vector<float> samples_;
  std::vector<Mark> marks_;
  const std::uint64_t mask_;
  const std::uint64_t mark_mask_;
  // Samples: written up to tail_, read up to head_ (indices grow without bound).
  std::atomic<std::uint64_t> tail_{0};
  std::atomic<std::uint64_t> head_{0};
  std::atomic<std::uint64_t> mark_tail_{0};
  std::atomic<std::uint64_t> mark_head_{0};
  std::uint64_t write_at_ = 0;  // writer's own copy of tail_
  // The reader sleeps on wake_ until `wanted_` samples are queued or the writer closes.
  std::atomic<std::uint32_t> wake_{0};
  std::atomic<std::uint64_t> wanted_{1};
  std::atomic<bool> sleeping_{false};
  std::atomic<bool> closed_{false};
  std::atomic<bool> reader_gone_{false};
  std::atomic<std::uint64_t> dropped_{0};
  // Only for wait_idle; the writer never touches them.
  std::mutex idle_mutex_;
  std::condition_variable idle_changed_;
  bool reader_sleeping_ = false;
};

template <typename Fn>
void CaptureRing::take(Fn& fn) {
  const std::uint64_t end = tail_.load();
  std::uint64_t at = head_.load(std::memory_order_relaxed);
  std::uint64_t mark = mark_head_.load(std::memory_order_relaxed);
  const std::uint64_t mark_end = mark_tail_.load();
  while (at < end) {
    std::optional<BlockTime> time;
    // Marks of blocks without samples (all dropped) are skipped; of several marks at one
    // place the last one counts.
    while (mark < mark_end && marks_[mark & mark_mask_].at < at) ++mark;
    while (mark + 1 < mark_end && marks_[(mark + 1) & mark_mask_].at == at) ++mark;
    if (mark < mark_end && marks_[mark & mark_mask_].at == at) {
      time = marks_[mark & mark_mask_].time;
      ++mark;
    }
    std::uint64_t stop = end;
    if (mark < mark_end && marks_[mark & mark_mask_].at < stop) stop = marks_[mark & mark_mask_].at;
    // The block may wrap around the ring's end: then it goes in two pieces.
    const std::uint64_t offset = at & mask_;
    const std::uint64_t first = std::min<std::uint64_t>(stop - at, samples_.size() - offset);
    fn(std::span<const float>(samples_.data() + offset, first), time);
    if (first < stop - at) fn(std::span<const float>(samples_.data(), stop - at - first), std::nullopt);
    at = stop;
  }
  mark_head_.store(mark);
  head_.store(at);
}

}  // namespace vokt::audio
