#pragma once
// A first-in first-out queue of floats on one growing ring buffer: blocks go in and come out
// with a copy or two, and once the buffer has grown to the working size nothing is allocated.

#include <cstddef>
#include <span>
#include <vector>

namespace vokt::audio {

class FloatQueue {
 public:
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  void push(std::span<const float> samples);
  void push_zeros(std::size_t n);
  // Moves the first min(n, size()) samples to the end of `out`; returns how many.
  std::size_t pop_into(std::vector<float>& out, std::size_t n);
  void clear() { head_ = size_ = 0; }

 private:
  void reserve_for(std::size_t extra);
  std::size_t tail() const { return (head_ + size_) % data_.size(); }

  std::vector<float> data_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

}  // namespace vokt::audio
