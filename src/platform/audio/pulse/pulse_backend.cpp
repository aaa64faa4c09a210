/*
 * Lists PulseAudio devices and opens record streams on them. The listing and default-device calls
 * take a live connection from connect(), query the server and wrap what they get as PulseDevice
 * snapshots, which hold no connection and so outlive a reconnect. build_input_stream takes such a
 * snapshot back, checks the wanted format against the callback and opens a stream on the
 * snapshot's record source. Captured bytes then pass through Delivery to the caller's callback,
 * once play() has uncorked the stream. The shared state is the connection, guarded by mutex_.
 */
#include "platform/audio/pulse/pulse_backend.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "platform/audio/pulse/pulse_stream.h"

namespace vokt::platform::pulse {
namespace {

// A snapshot of one sink (output device) or non-monitor source (input device).
class PulseDevice : public BackendDevice {
 public:
  PulseDevice(bool is_sink, std::string pa_name, std::string description, std::string record_source,
              pa_sample_spec sample_format, pa_channel_map map)
      : is_sink_(is_sink),
        pa_name_(std::move(pa_name)),
        description_(std::move(description)),
        record_source_(std::move(record_source)),
        sample_format_(sample_format),
        map_(map) {}

  // An empty description counts as an unreadable name; the error then carries the server's
  // internal name so the device can still be identified.
  Result<std::string> name() const override {
    if (description_.empty()) return Error{fmt::format("PulseAudio: {} saknar beskrivning", pa_name_)};
    return description_;
  }
  Result<StreamConfig> default_input_config() const override {
    if (is_sink_) return Error{fmt::format("PulseAudio: {} är ingen ingång", pa_name_)};
    return config();
  }
  Result<StreamConfig> default_output_config() const override {
    if (!is_sink_) return Error{fmt::format("PulseAudio: {} är ingen utgång", pa_name_)};
    return config();
  }

  bool is_sink() const { return is_sink_; }
  const std::string& pa_name() const { return pa_name_; }
  const std::string& record_source() const { return record_source_; }
  const pa_channel_map& map() const { return map_; }

 private:
  // Every format that is_s16 does not accept is offered as F32, and the server converts the
  // samples. These two formats are also the ones build_input_stream accepts, so a device's default
  // configuration passes its format check.
  StreamConfig config() const {
    StreamConfig c;
    c.channels = static_cast<std::uint16_t>(sample_format_.channels);
    c.sample_rate = sample_format_.rate;
    c.format = is_s16(sample_format_.format) ? SampleFormat::I16 : SampleFormat::F32;
    return c;
  }

  bool is_sink_;
  std::string pa_name_;
  std::string description_;
  std::string record_source_;  // a sink's monitor source, or the source itself
  pa_sample_spec sample_format_;
  pa_channel_map map_;
};

DeviceHandle sink_device(const SinkInfo& sink) {
  return std::make_shared<PulseDevice>(true, sink.name, sink.description, sink.monitor_source, sink.sample_format,
                                       sink.map);
}
DeviceHandle source_device(const SourceInfo& source) {
  return std::make_shared<PulseDevice>(false, source.name, source.description, source.name, source.sample_format,
                                       source.map);
}

// Maps play and pause to uncorking and corking. build_input_stream opens the stream corked, so
// nothing is delivered before the first play(). This object owns the record stream, which ends
// with it.
class PulseInputStream : public InputStream {
 public:
  explicit PulseInputStream(std::unique_ptr<PulseRecordStream> stream) : stream_(std::move(stream)) {}
  Status play() override { return stream_->uncork(); }
  Status pause() override { return stream_->cork(); }

 private:
  std::unique_ptr<PulseRecordStream> stream_;
};

// Hands each buffer to the data callback as a span of the stream's sample type. Buffers are
// normally aligned; an unaligned one is copied, in pieces of whole frames, into scratch space
// set aside when the stream is built (nothing is allocated while audio flows).
struct Delivery {
  DataCallback data;
  std::vector<unsigned char> scratch;

  Delivery(DataCallback callback, std::size_t frame_bytes) : data(std::move(callback)) {
    // Rounds 16384 bytes down to whole frames, with at least one frame. Stereo float has 8-byte
    // frames: 2048 of them, 16384 bytes. Six float channels have 24-byte frames: 682 of them,
    // 16368 bytes. The inner max avoids dividing by zero.
    scratch.resize(frame_bytes * std::max<std::size_t>(1, 16384 / std::max<std::size_t>(1, frame_bytes)));
  }

  // The callback's alternative picks the sample type, not the stream's format, so the two must
  // agree; build_input_stream checks that beforehand. A U16 callback would get nothing, and is
  // refused there too.
  void operator()(const void* bytes, std::size_t size) {
    if (auto* f = std::get_if<DataCallbackF32>(&data)) {
      deliver<float>(*f, bytes, size);
    } else if (auto* i = std::get_if<DataCallbackI16>(&data)) {
      deliver<std::int16_t>(*i, bytes, size);
    }
  }

  template <typename T, typename Fn>
  void deliver(Fn& callback, const void* bytes, std::size_t size) {
    // Calling an empty std::function would throw on the capture thread.
    if (!callback) return;
    // Reading through a misaligned T pointer is undefined behaviour. An aligned buffer is passed
    // on whole and uncopied, so the span points into the stream's own memory and must not be kept.
    if (reinterpret_cast<std::uintptr_t>(bytes) % alignof(T) == 0) {
      callback(std::span<const T>(static_cast<const T*>(bytes), size / sizeof(T)));
      return;
    }
    const auto* from = static_cast<const unsigned char*>(bytes);
    for (std::size_t done = 0; done < size;) {
      // With 16384 bytes of scratch, a buffer of 40000 bytes arrives as three calls of 16384,
      // 16384 and 7232 bytes. Since scratch holds whole frames, no frame is split between calls.
      const std::size_t piece = std::min(size - done, scratch.size());
      std::memcpy(scratch.data(), from + done, piece);
      callback(std::span<const T>(reinterpret_cast<const T*>(scratch.data()), piece / sizeof(T)));
      done += piece;
    }
  }
};

// Keeps no device lists: each query asks the server again, so the answers follow devices that come
// and go. Between calls it holds on to the options and the connection.
class PulseBackend : public AudioBackend {
 public:
  explicit PulseBackend(PulseOptions options) : options_(std::move(options)) {}

  Result<std::vector<DeviceHandle>> input_devices() override {
    auto connection = connect();
    if (!connection) return Error{connection.error()};
    auto sources = connection.value()->sources();
    if (!sources) return Error{sources.error()};
    std::vector<DeviceHandle> out;
    for (const auto& source : sources.value()) {
      // Monitors are left out because what they carry is reached through their sink, which
      // output_devices lists.
      if (!source.is_monitor) out.push_back(source_device(source));
    }
    return out;
  }

  Result<std::vector<DeviceHandle>> output_devices() override {
    auto connection = connect();
    if (!connection) return Error{connection.error()};
    auto sinks = connection.value()->sinks();
    if (!sinks) return Error{sinks.error()};
    std::vector<DeviceHandle> out;
    for (const auto& sink : sinks.value()) out.push_back(sink_device(sink));
    return out;
  }

  // Takes two queries: the server names its default source, then the source list supplies the
  // details. A source that vanishes in between gives null. So does a failed connection or query,
  // which the caller cannot tell from having no microphone.
  DeviceHandle default_input_device() override {
    auto connection = connect();
    if (!connection) return nullptr;
    auto defaults = connection.value()->defaults();
    if (!defaults || defaults.value().default_source.empty()) return nullptr;
    auto sources = connection.value()->sources();
    if (!sources) return nullptr;
    for (const auto& source : sources.value()) {
      if (source.name != defaults.value().default_source) continue;
      // A monitor as the default source means no microphone.
      if (source.is_monitor) return nullptr;
      return source_device(source);
    }
    return nullptr;
  }

  DeviceHandle default_output_device() override {
    auto connection = connect();
    if (!connection) return nullptr;
    auto defaults = connection.value()->defaults();
    if (!defaults || defaults.value().default_sink.empty()) return nullptr;
    auto sinks = connection.value()->sinks();
    if (!sinks) return nullptr;
    for (const auto& sink : sinks.value()) {
      if (sink.name == defaults.value().default_sink) return sink_device(sink);
    }
    return nullptr;
  }

  Result<std::unique_ptr<InputStream>> build_input_stream(const DeviceHandle& device, const StreamConfig& config,
                                                          DataCallback data, ErrorCallback error) override {
    // The cast fails for a null handle and for a device of another back end.
    auto pulse_device = std::dynamic_pointer_cast<PulseDevice>(device);
    if (!pulse_device) return Error{"PulseAudio: okänd enhet"};
    pa_sample_spec sample_format;
    sample_format.rate = config.sample_rate;
    // This narrows to 8 bits: 258 channels would become 2 and look valid. That is why the check
    // further down tests config.channels itself as well as the sample spec.
    sample_format.channels = static_cast<std::uint8_t>(config.channels);
    bool matches = false;
    if (config.format == SampleFormat::F32) {
      sample_format.format = PA_SAMPLE_FLOAT32NE;
      // Delivery trusts the callback's alternative, so a mismatch let through here would have
      // float bytes read as 16-bit samples, or the reverse.
      matches = std::holds_alternative<DataCallbackF32>(data);
    } else if (config.format == SampleFormat::I16) {
      sample_format.format = PA_SAMPLE_S16NE;
      matches = std::holds_alternative<DataCallbackI16>(data);
    } else {
      return Error{fmt::format("PulseAudio: formatet {} stöds inte", sample_format_name(config.format))};
    }
    if (!matches) return Error{"PulseAudio: dataåteranropet passar inte formatet"};
    if (config.channels == 0 || config.channels > PA_CHANNELS_MAX || !pa_sample_spec_valid(&sample_format)) {
      return Error{
          fmt::format("PulseAudio: ogiltig konfiguration ({} kanaler, {} Hz)", config.channels, config.sample_rate)};
    }

    // Connecting waits until the arguments have been checked, so a bad configuration fails without
    // involving the server.
    auto connection = connect();
    if (!connection) return Error{connection.error()};

    RecordStreamParams params;
    params.source = pulse_device->record_source();
    params.stream_name = pulse_device->is_sink() ? "Vokt systemljud" : "Vokt mikrofon";
    params.sample_format = sample_format;
    // The device's channel map fits only when the channel counts agree. For another count, say
    // mono from a stereo device, a default map for that many channels is made; if that fails,
    // params.map keeps its initial value.
    if (pulse_device->map().channels == sample_format.channels) {
      params.map = pulse_device->map();
    } else {
      pa_channel_map map;
      if (pa_channel_map_init_extend(&map, sample_format.channels, PA_CHANNEL_MAP_DEFAULT) != nullptr) params.map = map;
    }
    // The stream's latency, kept current by timing updates the stream asks for itself, dates
    // every buffer.
    params.flags = static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY |
                                                  PA_STREAM_START_CORKED | PA_STREAM_INTERPOLATE_TIMING);
    // The fragment length is in milliseconds and becomes bytes of the requested format. A fragment
    // of 20 ms at 48000 Hz in stereo float would be 960 frames of 8 bytes, or 7680 bytes.
    const auto usec = static_cast<pa_usec_t>(options_.fragment.count()) * PA_USEC_PER_MSEC;
    params.fragment_bytes = static_cast<std::uint32_t>(pa_usec_to_bytes(usec, &sample_format));

    auto stream =
        PulseRecordStream::open(connection.value(), params, Delivery(std::move(data), pa_frame_size(&sample_format)),
                                [error = std::move(error)](const std::string& text) {
                                  // The caller may pass an empty error callback; the failure then
                                  // goes unreported.
                                  if (error) error(text);
                                });
    if (!stream) return Error{stream.error()};
    return std::unique_ptr<InputStream>(new PulseInputStream(std::move(stream).value()));
  }

 private:
  // The live connection, connecting again when there is none or the server dropped it.
  Result<std::shared_ptr<PulseConnection>> connect() {
    // Held while connecting too, so callers arriving together wait for one attempt and share its
    // connection instead of opening one each.
    std::lock_guard guard(mutex_);
    if (connection_ && connection_->alive()) return connection_;
    // Drops just this reference to the dead connection; other holders keep theirs. If the attempt
    // below fails the member stays null, and the next call tries again.
    connection_.reset();
    auto made = PulseConnection::connect(options_);
    if (!made) return Error{made.error()};
    connection_ = made.value();
    return connection_;
  }

  PulseOptions options_;
  std::mutex mutex_;
  std::shared_ptr<PulseConnection> connection_;
};

}  // namespace

// Does not contact the server, so it succeeds even when none is running; the first call that needs
// a connection makes it and reports the failure.
std::shared_ptr<AudioBackend> make_pulse_backend(PulseOptions options) {
  return std::make_shared<PulseBackend>(std::move(options));
}

}  // namespace vokt::platform::pulse
