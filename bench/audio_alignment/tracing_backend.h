#pragma once
// An audio back end that passes everything through to another one and notes, for each buffer
// a stream delivers, how many frames it held, when the back end says it was captured and when
// it reached the callback. The alignment benchmark keeps these timing traces of a loaded machine;
// the engine's tests replay them on the fake back end.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/audio_backend.h"

namespace vokt::bench {

struct TracedBlock {
  std::uint32_t frames = 0;
  std::optional<std::chrono::steady_clock::time_point> captured;
  std::chrono::steady_clock::time_point arrived;
};

struct StreamTrace {
  std::string device;
  std::uint32_t rate = 0;
  std::uint16_t channels = 0;
  // Room set aside at the start; the capture thread writes a block, then raises the count.
  std::vector<TracedBlock> blocks;
  std::atomic<std::size_t> count{0};
};

class TracingBackend : public platform::AudioBackend {
 public:
  explicit TracingBackend(std::shared_ptr<platform::AudioBackend> inner) : inner_(std::move(inner)) {}

  Result<std::vector<platform::DeviceHandle>> input_devices() override { return inner_->input_devices(); }
  Result<std::vector<platform::DeviceHandle>> output_devices() override { return inner_->output_devices(); }
  platform::DeviceHandle default_input_device() override { return inner_->default_input_device(); }
  platform::DeviceHandle default_output_device() override { return inner_->default_output_device(); }

  Result<std::unique_ptr<platform::InputStream>> build_input_stream(const platform::DeviceHandle& device,
                                                                    const platform::StreamConfig& config,
                                                                    platform::DataCallback data,
                                                                    platform::ErrorCallback error) override {
    auto trace = std::make_shared<StreamTrace>();
    auto name = device->name();
    trace->device = name ? name.value() : std::string();
    trace->rate = config.sample_rate;
    trace->channels = config.channels;
    trace->blocks.resize(1 << 18);
    {
      std::lock_guard lock(mutex_);
      traces_.push_back(trace);
    }
    const std::size_t channels = config.channels == 0 ? 1 : config.channels;
    auto note = [trace, channels](std::size_t samples) {
      const std::size_t at = trace->count.load(std::memory_order_relaxed);
      if (at == trace->blocks.size()) return;
      trace->blocks[at] = {static_cast<std::uint32_t>(samples / channels), platform::current_capture_time(),
                           std::chrono::steady_clock::now()};
      trace->count.store(at + 1, std::memory_order_release);
    };
    platform::DataCallback wrapped = std::visit(
        [&](auto& inner) -> platform::DataCallback {
          using Fn = std::decay_t<decltype(inner)>;
          return Fn([note, inner = std::move(inner)](auto buffer) {
            note(buffer.size());
            inner(buffer);
          });
        },
        data);
    return inner_->build_input_stream(device, config, std::move(wrapped), std::move(error));
  }

  // Every stream built so far, oldest first.
  std::vector<std::shared_ptr<StreamTrace>> traces() {
    std::lock_guard lock(mutex_);
    return traces_;
  }

 private:
  std::shared_ptr<platform::AudioBackend> inner_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<StreamTrace>> traces_;
};

// Blocks [from, to) of a trace as text: a header line "# device rate channels", then
// "frames captured_us arrived_us" a line per block, times in microseconds from `epoch` ("-" for a
// block without a capture time).
inline void write_trace(const std::string& path, const StreamTrace& trace, std::size_t from, std::size_t to,
                        std::chrono::steady_clock::time_point epoch) {
  std::ofstream out(path);
  out << "# " << trace.device << " " << trace.rate << " " << trace.channels << "\n";
  auto us = [&](std::chrono::steady_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::microseconds>(t - epoch).count();
  };
  to = std::min(to, trace.count.load(std::memory_order_acquire));
  for (std::size_t i = from; i < to; ++i) {
    const TracedBlock& block = trace.blocks[i];
    out << block.frames << " ";
    if (block.captured) {
      out << us(*block.captured);
    } else {
      out << "-";
    }
    out << " " << us(block.arrived) << "\n";
  }
}

}  // namespace vokt::bench
