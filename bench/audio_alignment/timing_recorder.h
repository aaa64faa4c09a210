#pragma once
// Keeps what the sound server tells each record stream of the engine, and where in each
// stream's count the signal's bursts begin, as a timing trace (tests/support/timing_trace.h).
// The observer's calls run on the PulseAudio main loop: they only append to lines set aside at
// the start, under a mutex the benchmark's thread takes only to write them out.

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/audio/pulse/timing_trace.h"

namespace vokt::bench {

class TimingRecorder : public platform::pulse::TimingObserver {
 public:
  explicit TimingRecorder(std::chrono::steady_clock::time_point epoch) : epoch_(epoch) { lines_.reserve(1 << 20); }

  void opened(const void* stream, const platform::pulse::TracedStream& what) override {
    std::lock_guard lock(mutex_);
    Stream& s = streams_[stream];
    s.id = next_id_++;
    s.frame_bytes = what.channels * (what.float_samples ? 4u : 2u);
    s.channels = what.channels;
    s.float_samples = what.float_samples;
    s.quiet_frames = s.quiet_needed = what.rate / 2;
    lines_.push_back(
        fmt::format("S {} {} {} {} {}", s.id, what.source, what.rate, what.channels, what.float_samples ? 1 : 0));
  }

  void answered(const void* stream, const platform::pulse::TimingFigures& f) override {
    std::lock_guard lock(mutex_);
    auto it = streams_.find(stream);
    if (it == streams_.end()) return;
    lines_.push_back(fmt::format("A {} {} {} {} {} {} {}", it->second.id, us(f.at), f.write_index, f.read_index,
                                 f.source.count(), f.sink.count(), f.transport.count()));
  }

  void read(const void* stream, const platform::pulse::TracedRead& piece) override {
    std::lock_guard lock(mutex_);
    auto it = streams_.find(stream);
    if (it == streams_.end()) return;
    Stream& s = it->second;
    lines_.push_back(fmt::format("R {} {} {} {} {} {}", s.id, us(piece.arrived), piece.read_index, piece.bytes,
                                 piece.data == nullptr ? 1 : 0,
                                 piece.latency ? std::to_string(piece.latency->count()) : std::string("-")));
    if (s.frame_bytes == 0) return;
    const std::int64_t first = piece.read_index / s.frame_bytes;
    const std::size_t frames = piece.bytes / s.frame_bytes;
    const auto* bytes = static_cast<const unsigned char*>(piece.data);
    for (std::size_t i = 0; i < frames; ++i) {
      float v = 0.0f;
      if (bytes != nullptr && s.float_samples) {
        std::memcpy(&v, bytes + i * s.frame_bytes, sizeof v);
      } else if (bytes != nullptr) {
        std::int16_t x = 0;
        std::memcpy(&x, bytes + i * s.frame_bytes, sizeof x);
        v = static_cast<float>(x) / 32768.0f;
      }
      // A burst starts at the first loud frame after half a second of quiet ones.
      if (std::fabs(v) > 0.3f) {
        if (s.quiet_frames >= s.quiet_needed) {
          lines_.push_back(fmt::format("B {} {}", s.id, first + static_cast<std::int64_t>(i)));
        }
        s.quiet_frames = 0;
      } else {
        ++s.quiet_frames;
      }
    }
  }

  void mark(const char* what) {
    std::lock_guard lock(mutex_);
    lines_.push_back(fmt::format("M {} {}", what, us(std::chrono::steady_clock::now())));
  }

  // Everything recorded so far, into `path`.
  void write(const std::string& path, const std::string& title) {
    std::lock_guard lock(mutex_);
    std::ofstream out(path);
    out << "# vokt timing trace: " << title << "\n";
    for (const auto& line : lines_) out << line << "\n";
  }

 private:
  struct Stream {
    int id = 0;
    std::uint32_t frame_bytes = 0;
    std::uint16_t channels = 0;
    bool float_samples = false;
    std::uint32_t quiet_frames = 0;
    std::uint32_t quiet_needed = 0;
  };

  std::int64_t us(std::chrono::steady_clock::time_point t) const {
    return std::chrono::duration_cast<std::chrono::microseconds>(t - epoch_).count();
  }

  std::chrono::steady_clock::time_point epoch_;
  std::mutex mutex_;
  std::map<const void*, Stream> streams_;
  std::vector<std::string> lines_;
  int next_id_ = 0;
};

}  // namespace vokt::bench
