/*
 * Copies blocks in and out of the ring in up to two pieces, split where a block crosses the
 * buffer's end; pushes make room first, so unread samples are not overwritten.
 */
#include "audio/float_queue.h"

#include <algorithm>

namespace vokt::audio {

void FloatQueue::reserve_for(std::size_t extra) {
  if (size_ + extra <= data_.size()) return;
  // At least doubles, so small pushes seldom reallocate: with 4000 of 4096 slots used, 200 more
  // samples give 8192. Unread samples are laid out from index 0, as wrapped positions hold only
  // for the old size.
  std::vector<float> grown(std::max<std::size_t>({size_ + extra, data_.size() * 2, 4096}));
  const std::size_t first = std::min(size_, data_.size() - head_);
  std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(head_), first, grown.begin());
  std::copy_n(data_.begin(), size_ - first, grown.begin() + static_cast<std::ptrdiff_t>(first));
  data_ = std::move(grown);
  head_ = 0;
}

void FloatQueue::push(std::span<const float> samples) {
  // Also keeps tail() from taking a remainder by zero while there is no buffer yet.
  if (samples.empty()) return;
  reserve_for(samples.size());
  const std::size_t at = tail();
  const std::size_t first = std::min(samples.size(), data_.size() - at);
  std::copy_n(samples.begin(), first, data_.begin() + static_cast<std::ptrdiff_t>(at));
  std::copy(samples.begin() + static_cast<std::ptrdiff_t>(first), samples.end(), data_.begin());
  size_ += samples.size();
}

void FloatQueue::push_zeros(std::size_t n) {
  if (n == 0) return;
  reserve_for(n);
  const std::size_t at = tail();
  const std::size_t first = std::min(n, data_.size() - at);
  std::fill_n(data_.begin() + static_cast<std::ptrdiff_t>(at), first, 0.0f);
  std::fill_n(data_.begin(), n - first, 0.0f);
  size_ += n;
}

std::size_t FloatQueue::pop_into(std::vector<float>& out, std::size_t n) {
  n = std::min(n, size_);
  const std::size_t first = std::min(n, data_.size() - head_);
  out.insert(out.end(), data_.begin() + static_cast<std::ptrdiff_t>(head_),
             data_.begin() + static_cast<std::ptrdiff_t>(head_ + first));
  out.insert(out.end(), data_.begin(), data_.begin() + static_cast<std::ptrdiff_t>(n - first));
  // A drained queue restarts at 0, which also avoids a remainder by zero when nothing was ever
  // pushed.
  head_ = size_ == n ? 0 : (head_ + n) % data_.size();
  size_ -= n;
  return n;
}

}  // namespace vokt::audio
