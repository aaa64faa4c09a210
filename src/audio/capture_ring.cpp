/*
 * Moves samples between two threads through indices that only grow, masked to find a slot. The
 * writer records a block's mark, fills the memory `space` gives it and publishes; `publish` wakes
 * the reader parked in `wait_for` through a futex word. `begin_block` has to come before the
 * block's first `publish`, since the mark takes its place from `write_at_`.
 */
#include "audio/capture_ring.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <bit>

namespace vokt::audio {

namespace {

// A plain futex: std::atomic::wait spins and yields first, which costs more system calls than
// the wait itself at twenty wake-ups a second.
void futex_wait(std::atomic<std::uint32_t>& word, std::uint32_t seen) {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
}

void futex_wake(std::atomic<std::uint32_t>& word, int count) {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

}  // namespace

// Sizes are rounded up to a power of two so that a mask can replace the modulo: 1000 samples
// become 1024, mask 1023.
CaptureRing::CaptureRing(std::size_t capacity, std::size_t marks)
    : samples_(std::bit_ceil(std::max<std::size_t>(capacity, 2))),
      marks_(std::bit_ceil(std::max<std::size_t>(marks, 2))),
      mask_(samples_.size() - 1),
      mark_mask_(marks_.size() - 1) {}

void CaptureRing::begin_block(const BlockTime& time) {
  const std::uint64_t mark = mark_tail_.load(std::memory_order_relaxed);
  // No room for the mark: the block counts as following the one before.
  if (mark - mark_head_.load() >= marks_.size()) return;
  marks_[mark & mark_mask_] = Mark{write_at_, time};
  mark_tail_.store(mark + 1);
}

std::span<float> CaptureRing::space(std::size_t wanted) {
  const std::uint64_t used = write_at_ - head_.load();
  const std::uint64_t free = samples_.size() - used;
  const std::uint64_t offset = write_at_ & mask_;
  // With 8 slots, `write_at_` 6 and `head_` 3, five are free but only two lie before the wrap, so
  // the span has two.
  const std::uint64_t n = std::min<std::uint64_t>({wanted, free, samples_.size() - offset});
  return std::span<float>(samples_.data() + offset, static_cast<std::size_t>(n));
}

void CaptureRing::publish(std::size_t n) {
  if (n == 0) return;
  write_at_ += n;
  tail_.store(write_at_);
  // Only a sleeping reader is woken, and only once its chunk is complete.
  if (sleeping_.load() && write_at_ - head_.load() >= wanted_.load()) {
    wake_.fetch_add(1);
    futex_wake(wake_, 1);
  }
}

void CaptureRing::close() {
  closed_.store(true);
  wake_.fetch_add(1);
  futex_wake(wake_, 1);
}

void CaptureRing::close_reader() {
  reader_gone_.store(true);
  {
    std::lock_guard lock(idle_mutex_);
    reader_sleeping_ = false;
  }
  idle_changed_.notify_all();
}

bool CaptureRing::wait_for(std::size_t wanted) {
  wanted_.store(std::max<std::size_t>(wanted, 1));
  while (true) {
    // Read before the conditions: a wake that comes after this changes the word, and the futex
    // then refuses to sleep on the old value.
    const std::uint32_t seen = wake_.load();
    if (closed_.load() || queued() >= wanted_.load()) break;
    {
      std::lock_guard lock(idle_mutex_);
      reader_sleeping_ = true;
    }
    idle_changed_.notify_all();
    // Set before the queue is checked again, while `publish` moves `tail_` before it reads this
    // flag: at least one side sees the other, so no wake-up is lost.
    sleeping_.store(true);
    if (!closed_.load() && queued() < wanted_.load()) futex_wait(wake_, seen);
    sleeping_.store(false);
    std::lock_guard lock(idle_mutex_);
    reader_sleeping_ = false;
  }
  return queued() > 0;
}

bool CaptureRing::wait_idle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(idle_mutex_);
  return idle_changed_.wait_for(lock, timeout,
                                [&] { return reader_gone_.load() || (reader_sleeping_ && queued() < wanted_.load()); });
}

}  // namespace vokt::audio
