#include "audio_meter/pulse_endpoint_meter.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>

#include "platform/audio/pulse/pulse_stream.h"

namespace vokt::audio_meter {
namespace {

using platform::pulse::PulseConnection;
using platform::pulse::PulseOptions;
using platform::pulse::PulseRecordStream;
using platform::pulse::RecordStreamParams;

// Peak-detect streams deliver one value per period; 25 a second is plenty for a meter.
constexpr std::uint32_t kMeterRate = 25;

class PulseEndpointMeter : public EndpointMeter {
 public:
  explicit PulseEndpointMeter(PulseOptions options) : options_(std::move(options)) {}
  ~PulseEndpointMeter() override {
    meters_.clear();  // the streams go before their connection
  }

  Result<std::vector<EndpointLevel>> levels() override {
    auto sinks = query_sinks();
    if (!sinks) return Error{sinks.error()};

    // Meters follow the sinks: new ones get a stream, vanished or failed ones lose theirs.
    std::map<std::string, bool> keep;
    for (const auto& sink : sinks.value()) keep[sink.name] = true;
    connection_->lock();
    for (const auto& [name, meter] : meters_) {
      if (meter->failed) keep[name] = false;
    }
    connection_->unlock();
    std::erase_if(meters_, [&](const auto& entry) {
      auto it = keep.find(entry.first);
      return it == keep.end() || !it->second;
    });
    for (const auto& sink : sinks.value()) {
      if (sink.description.empty() || meters_.count(sink.name)) continue;
      auto meter = open_meter(sink.monitor_source);
      if (meter) meters_[sink.name] = std::move(meter);
    }

    std::vector<EndpointLevel> out;
    const auto now = platform::pulse::Clock::now();
    connection_->lock();
    for (const auto& sink : sinks.value()) {
      auto it = meters_.find(sink.name);
      if (sink.description.empty() || it == meters_.end()) continue;
      out.push_back(EndpointLevel{sink.description, it->second->current_peak(now)});
    }
    connection_->unlock();
    return out;
  }

  // Each meter's stream wakes the connection's thread 25 times a second, so they are not kept
  // between recordings.
  void rest() override { meters_.clear(); }

  Result<std::vector<std::string>> names() override {
    auto sinks = query_sinks();
    if (!sinks) return Error{sinks.error()};
    std::vector<std::string> out;
    for (const auto& sink : sinks.value()) {
      if (!sink.description.empty()) out.push_back(sink.description);
    }
    return out;
  }

 private:
  // The peak over the last half second to second. Readings happen seldom and irregularly, and
  // a sink that stopped playing may suspend and deliver nothing more, so a value is only as good
  // as its age: what arrived more than a window ago never counts as playing now.
  struct Meter {
    using Time = platform::pulse::Clock::time_point;
    static constexpr auto kWindow = std::chrono::milliseconds(500);

    // Everything below is touched only under the main-loop lock.
    float peak = 0.0f;           // since window_start
    float previous_peak = 0.0f;  // the window before, when it ended at window_start
    Time window_start{};
    bool failed = false;
    std::unique_ptr<PulseRecordStream> stream;

    void add(float value, Time now) {
      if (now - window_start >= kWindow) {
        previous_peak = now - window_start < 2 * kWindow ? peak : 0.0f;
        peak = 0.0f;
        window_start = now;
      }
      if (value > peak) peak = value;
    }
    float current_peak(Time now) const {
      const auto age = now - window_start;
      if (age >= 2 * kWindow) return 0.0f;
      if (age >= kWindow) return peak;
      return std::max(peak, previous_peak);
    }
  };

  Result<std::vector<platform::pulse::SinkInfo>> query_sinks() {
    if (!connection_ || !connection_->alive()) {
      meters_.clear();
      connection_.reset();
      auto made = PulseConnection::connect(options_);
      if (!made) return Error{made.error()};
      connection_ = made.value();
    }
    auto sinks = connection_->sinks();
    if (!sinks) {
      meters_.clear();
      connection_.reset();
    }
    return sinks;
  }

  std::unique_ptr<Meter> open_meter(const std::string& monitor_source) {
    auto meter = std::make_unique<Meter>();
    Meter* m = meter.get();
    RecordStreamParams params;
    params.source = monitor_source;
    params.stream_name = "Vokt nivåmätare";
    params.sample_format.format = PA_SAMPLE_FLOAT32NE;
    params.sample_format.channels = 1;
    params.sample_format.rate = kMeterRate;
    params.flags = static_cast<pa_stream_flags_t>(PA_STREAM_PEAK_DETECT | PA_STREAM_ADJUST_LATENCY |
                                                  PA_STREAM_DONT_MOVE | PA_STREAM_DONT_INHIBIT_AUTO_SUSPEND);
    params.fragment_bytes = sizeof(float);
    auto stream = PulseRecordStream::open(
        connection_, params,
        [m](const void* data, std::size_t bytes) {
          const auto* values = static_cast<const unsigned char*>(data);
          const auto now = platform::pulse::Clock::now();
          for (std::size_t i = 0; i + sizeof(float) <= bytes; i += sizeof(float)) {
            float v;
            std::memcpy(&v, values + i, sizeof(float));
            m->add(std::fabs(v), now);
          }
        },
        [m](const std::string&) { m->failed = true; });
    if (!stream) return nullptr;
    meter->stream = std::move(stream).value();
    return meter;
  }

  PulseOptions options_;
  std::shared_ptr<PulseConnection> connection_;
  std::map<std::string, std::unique_ptr<Meter>> meters_;
};

}  // namespace

std::unique_ptr<EndpointMeter> make_pulse_endpoint_meter(PulseOptions options) {
  options.thread_name = "vokt-pulse-mtr";  // its own connection, beside the capture's
  return std::make_unique<PulseEndpointMeter>(std::move(options));
}

}  // namespace vokt::audio_meter
