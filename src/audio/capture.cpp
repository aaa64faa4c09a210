#include "audio/capture.h"

#include <cmath>
#include <mutex>

#include <fmt/format.h>

#include "lib/logging/log_line.h"

namespace vokt::audio {
namespace {

ChannelPair<SampleBlock> make_sample_channel(CaptureRegistry* registry) {
  auto channel = make_channel<SampleBlock>();
  if (registry != nullptr) {
    std::lock_guard lock(registry->mutex);
    std::erase_if(registry->cores, [](const auto& weak) { return weak.expired(); });
    registry->cores.push_back(channel.core);
  }
  return channel;
}

template <typename T, typename Convert>
std::vector<float> downmix(std::span<const T> buffer, std::size_t channels, Convert convert) {
  std::vector<float> out;
  if (buffer.empty() || channels == 0) return out;
  out.reserve((buffer.size() + channels - 1) / channels);
  const float divisor = static_cast<float>(channels);
  for (std::size_t i = 0; i < buffer.size(); i += channels) {
    std::size_t end = std::min(buffer.size(), i + channels);
    float sum = 0.0f;
    for (std::size_t k = i; k < end; ++k) convert(buffer[k], sum);
    float mono = sum / divisor;
    out.push_back(std::isnan(mono) ? 0.0f : mono);
  }
  return out;
}

// The capture thread is the back end's: nothing may leave the callback.
template <typename Mix>
void send_guarded(const Sender<SampleBlock>& samples, Mix mix) {
  try {
    SampleBlock block{mix(), platform::current_capture_time()};
    if (!block.samples.empty()) samples.send(std::move(block));
  } catch (...) {
    // Out of memory: the buffer is lost.
  }
}

std::string device_name_or_empty(const platform::DeviceHandle& device) {
  auto name = device->name();
  return name ? name.value() : std::string();
}

void start_processor(Receiver<SampleBlock> receiver, std::uint32_t rate, CaptureChannel channel,
                     const CaptureTargets& targets) {
  ProcessorInputs inputs;
  inputs.input_rate = rate;
  inputs.app = targets.app;
  inputs.level_sender = targets.level_sender;
  inputs.channel = channel;
  inputs.session_sender = targets.session_sender;
  inputs.settings = targets.settings;
  inputs.is_recording = targets.is_recording;
  inputs.session = targets.session;
  inputs.settling = targets.settling;
  inputs.transcriber = targets.transcriber;
  inputs.clock = targets.clock;
  spawn_channel_processor(std::move(receiver), std::move(inputs));
}

}  // namespace

CaptureTargets capture_targets(AppHandle& app, const AudioEngineState& state, std::shared_ptr<Clock> clock,
                               Sender<ChannelLevel> levels, Sender<TaggedSamples> sessions) {
  CaptureTargets targets;
  targets.app = &app;
  targets.level_sender = std::move(levels);
  targets.session_sender = std::move(sessions);
  targets.settings = state.settings;
  targets.is_recording = state.is_recording;
  targets.session = state.session;
  targets.settling = state.settling;
  targets.transcriber = state.transcriber;
  targets.clock = std::move(clock);
  targets.captures = state.captures;
  return targets;
}

std::vector<float> downmix_f32(std::span<const float> buffer, std::size_t channels) {
  return downmix(buffer, channels, [](float s, float& sum) {
    if (std::isfinite(s)) sum += s;
  });
}

std::vector<float> downmix_i16(std::span<const std::int16_t> buffer, std::size_t channels) {
  return downmix(buffer, channels,
                 [](std::int16_t s, float& sum) { sum += static_cast<float>(s) * (1.0f / 32768.0f); });
}

std::vector<float> downmix_u16(std::span<const std::uint16_t> buffer, std::size_t channels) {
  return downmix(buffer, channels, [](std::uint16_t s, float& sum) {
    auto flipped = static_cast<std::int16_t>(static_cast<std::uint16_t>(s ^ 0x8000u));
    sum += static_cast<float>(flipped) * (1.0f / 32768.0f);
  });
}

void capture_data_callback_f32(std::span<const float> buffer, std::size_t channels,
                               const Sender<SampleBlock>& samples) {
  send_guarded(samples, [&] { return downmix_f32(buffer, channels); });
}

void capture_data_callback_i16(std::span<const std::int16_t> buffer, std::size_t channels,
                               const Sender<SampleBlock>& samples) {
  send_guarded(samples, [&] { return downmix_i16(buffer, channels); });
}

void capture_data_callback_u16(std::span<const std::uint16_t> buffer, std::size_t channels,
                               const Sender<SampleBlock>& samples) {
  send_guarded(samples, [&] { return downmix_u16(buffer, channels); });
}

void stream_error_callback(const std::string& error_text, std::atomic<bool>& stream_failed) {
  try {
    log_errf("Stream error: {}", error_text);
  } catch (...) {
  }
  stream_failed.exchange(true);
}

std::optional<platform::DataCallback> make_capture_callback(platform::SampleFormat format, std::uint16_t channels,
                                                            Sender<SampleBlock> samples) {
  std::size_t c = channels == 0 ? 1 : channels;
  switch (format) {
    case platform::SampleFormat::F32:
      return platform::DataCallback(platform::DataCallbackF32(
          [samples, c](std::span<const float> buffer) { capture_data_callback_f32(buffer, c, samples); }));
    case platform::SampleFormat::I16:
      return platform::DataCallback(platform::DataCallbackI16(
          [samples, c](std::span<const std::int16_t> buffer) { capture_data_callback_i16(buffer, c, samples); }));
    case platform::SampleFormat::U16:
      return platform::DataCallback(platform::DataCallbackU16(
          [samples, c](std::span<const std::uint16_t> buffer) { capture_data_callback_u16(buffer, c, samples); }));
    default: return std::nullopt;
  }
}

platform::ErrorCallback make_stream_error_callback(std::shared_ptr<std::atomic<bool>> failed) {
  return [failed](const std::string& text) { stream_error_callback(text, *failed); };
}

std::vector<AudioDevice> list_input_devices(platform::AudioBackend& backend) {
  std::optional<std::string> default_name;
  if (auto device = backend.default_input_device()) {
    auto name = device->name();
    if (name) default_name = name.value();
  }
  std::vector<AudioDevice> out;
  auto devices = backend.input_devices();
  if (!devices) return out;
  for (const auto& device : devices.value()) {
    auto name = device->name();
    if (!name) continue;
    out.push_back(AudioDevice{name.value(), default_name && *default_name == name.value()});
  }
  return out;
}

platform::DeviceHandle find_input_device_by_name(platform::AudioBackend& backend, const std::string& name) {
  auto devices = backend.input_devices();
  if (!devices) return nullptr;
  for (const auto& device : devices.value()) {
    auto device_name = device->name();
    if (device_name && device_name.value() == name) return device;
  }
  return nullptr;
}

Result<MicStream> open_microphone_stream(platform::AudioBackend& backend, const CaptureTargets& targets,
                                         const std::optional<std::string>& requested_device) {
  platform::DeviceHandle device;
  if (requested_device) {
    device = find_input_device_by_name(backend, *requested_device);
    if (!device) {
      log_linef("DEBUG: Requested device not found, falling back to default");
      device = backend.default_input_device();
    }
  } else {
    device = backend.default_input_device();
  }
  if (!device) return Error{"Ingen mikrofon hittades. Anslut en mikrofon och försök igen."};

  std::string device_name = device_name_or_empty(device);
  log_linef("DEBUG: Selected input device: {}", device_name);

  auto config = device->default_input_config();
  if (!config) return Error{fmt::format("Kunde inte läsa mikrofonens konfiguration: {}", config.error())};

  auto channel = make_sample_channel(targets.captures.get());
  auto failed = std::make_shared<std::atomic<bool>>(false);
  auto callback = make_capture_callback(config.value().format, config.value().channels, channel.sender);
  if (!callback) {
    return Error{fmt::format("Ljudformatet stöds inte: {}", platform::sample_format_name(config.value().format))};
  }
  channel.sender.reset();  // the callback holds the only sender

  auto built =
      backend.build_input_stream(device, config.value(), std::move(*callback), make_stream_error_callback(failed));
  if (!built) {
    std::string message = fmt::format("Kunde inte skapa mikrofonström: {}", built.error());
    log_errf("DEBUG: {} (enhet {})", message, device_name);
    return Error{message};
  }
  std::unique_ptr<platform::InputStream> stream = std::move(built).value();
  auto started = stream->play();
  if (!started) {
    std::string message = fmt::format("Kunde inte starta mikrofonström: {}", started.error());
    log_errf("DEBUG: {} (enhet {})", message, device_name);
    return Error{message};
  }
  log_linef("DEBUG: Mic stream started on {}", device_name);

  start_processor(std::move(channel.receiver), config.value().sample_rate, CaptureChannel::Mic, targets);
  return MicStream{std::move(stream), device_name, requested_device, failed};
}

std::optional<LoopbackStream> build_loopback_stream(platform::AudioBackend& backend,
                                                    const platform::DeviceHandle& device,
                                                    const CaptureTargets& targets) {
  std::string device_name = device_name_or_empty(device);
  log_linef("DEBUG: Binding system loopback to: {}", device_name);

  auto config = device->default_output_config();
  if (!config) {
    log_errf("DEBUG: Failed to read output config: {}", config.error());
    return std::nullopt;
  }
  auto channel = make_sample_channel(targets.captures.get());
  auto failed = std::make_shared<std::atomic<bool>>(false);
  auto callback = make_capture_callback(config.value().format, config.value().channels, channel.sender);
  if (!callback) {
    log_errf("DEBUG: Ljudformatet stöds inte för systemljud: {}", platform::sample_format_name(config.value().format));
    return std::nullopt;
  }
  channel.sender.reset();
  auto built =
      backend.build_input_stream(device, config.value(), std::move(*callback), make_stream_error_callback(failed));
  if (!built) {
    log_errf("DEBUG: Failed to build system stream: {}", built.error());
    return std::nullopt;
  }
  std::unique_ptr<platform::InputStream> stream = std::move(built).value();
  auto started = stream->play();
  if (!started) {
    log_errf("DEBUG: Failed to start system stream (continuing mic-only): {}", started.error());
    return std::nullopt;
  }
  log_linef("DEBUG: System stream started on {}", device_name);
  start_processor(std::move(channel.receiver), config.value().sample_rate, CaptureChannel::System, targets);
  return LoopbackStream{std::move(stream), device_name, failed};
}

}  // namespace vokt::audio
