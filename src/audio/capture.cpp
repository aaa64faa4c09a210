/*
 * Opens microphone and loopback streams and carries their audio from the back end's capture thread
 * to a channel processor. The data callback mixes each interleaved buffer down to one channel,
 * straight into a CaptureRing that the stream's processor reads. Releasing the callback closes the
 * ring, so destroying the stream ends the processor's input. Both opening functions read the
 * configuration, make ring and callback, build and play, and then register the ring and start the
 * processor, so an earlier failure leaves no processor behind.
 */
#include "audio/capture.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include <fmt/format.h>

#include "lib/logging/log_line.h"
#include "media/downmix.h"

namespace vokt::audio {
namespace {

// The registry holds weak references and so keeps no ring alive. Expired ones are swept at each
// registration, which stops the list from growing as streams are reopened.
void register_ring(CaptureRegistry* registry, const std::shared_ptr<CaptureRing>& ring) {
  if (registry == nullptr) return;
  std::lock_guard lock(registry->mutex);
  std::erase_if(registry->rings, [](const auto& weak) { return weak.expired(); });
  registry->rings.push_back(ring);
}

// Runs on the back end's capture thread.
template <typename T, typename Mix>
void write_block(std::span<const T> buffer, std::size_t channels, CaptureRing& ring, const Clock& clock,
                 Mix mix) noexcept {
  if (buffer.empty() || channels == 0 || ring.reader_gone()) return;
  // Dated before any mixing, so that the time spent below does not shift the block's arrival.
  ring.begin_block(BlockTime{platform::current_capture_time(), clock.now()});
  std::size_t frames = media::downmix_frames(buffer.size(), channels);
  // space() may give less room than asked for, so one block can take several turns. With 480
  // stereo frames (960 samples) and room for 300, the first turn publishes 300, moves the buffer
  // on by 600 samples and leaves 180 frames.
  while (frames > 0) {
    const std::span<float> space = ring.space(frames);
    if (space.empty()) {
      // The capture thread must not wait for room, so the rest of the block is given up and its
      // length reported to the ring.
      ring.drop(frames);  // the processor is far behind
      return;
    }
    const std::size_t written = mix(buffer, channels, space);
    ring.publish(written);
    // min() covers a last frame with fewer samples than channels: three frames of stereo from 5
    // samples would ask for 6, and subspan past the end is undefined.
    buffer = buffer.subspan(std::min(buffer.size(), written * channels));
    frames -= written;
  }
}

// Closes the ring for its reader when the stream releases its callback.
struct RingWriter {
  std::shared_ptr<CaptureRing> ring;
  explicit RingWriter(std::shared_ptr<CaptureRing> r) : ring(std::move(r)) {}
  ~RingWriter() { ring->close(); }
  // A copy would close the ring on its own destruction while the callback was still writing; the
  // callback's copies share one writer instead.
  RingWriter(const RingWriter&) = delete;
  RingWriter& operator=(const RingWriter&) = delete;
};

// An unreadable name does not stop a stream from opening; it gives an empty text in the log and in
// the stream's device_name.
std::string device_name_or_empty(const platform::DeviceHandle& device) {
  auto name = device->name();
  return name ? name.value() : std::string();
}

// Also serves as a marker: microphone_unavailable_reason compares the error with this text, so it
// must arrive there unchanged, with nothing added around it.
constexpr const char* kNoMicrophone = "Ingen mikrofon hittades. Anslut en mikrofon och försök igen.";

void start_processor(std::shared_ptr<CaptureRing> ring, std::uint32_t rate, CaptureChannel channel,
                     const CaptureTargets& targets, std::shared_ptr<const std::atomic<bool>> standby = nullptr) {
  ProcessorInputs inputs;
  // Copies just the ProcessorWiring part of the targets; the capture registry stays behind, as the
  // processor's inputs have no place for it.
  static_cast<ProcessorWiring&>(inputs) = targets;
  inputs.input_rate = rate;
  inputs.channel = channel;
  inputs.standby = std::move(standby);
  spawn_channel_processor(std::move(ring), std::move(inputs));
}

}  // namespace

// The targets share the state's own cells instead of copying their contents, so a changed setting
// or recording flag reaches processors already running. `app` is kept as a plain pointer and must
// outlive them.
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

void capture_data_callback_f32(std::span<const float> buffer, std::size_t channels, CaptureRing& samples,
                               const Clock& clock) {
  write_block(buffer, channels, samples, clock, media::downmix_f32);
}

void capture_data_callback_i16(std::span<const std::int16_t> buffer, std::size_t channels, CaptureRing& samples,
                               const Clock& clock) {
  write_block(buffer, channels, samples, clock, media::downmix_i16);
}

void capture_data_callback_u16(std::span<const std::uint16_t> buffer, std::size_t channels, CaptureRing& samples,
                               const Clock& clock) {
  write_block(buffer, channels, samples, clock, media::downmix_u16);
}

std::shared_ptr<CaptureRing> make_capture_ring(std::uint32_t sample_rate) {
  // At 48000 Hz this is 384000 samples. The floor of 16384 takes over below 2048 Hz, so a rate of
  // zero still gets a usable ring. The size_t factor makes the product wider than the 32-bit rate
  // where size_t is.
  return std::make_shared<CaptureRing>(std::max<std::size_t>(std::size_t{8} * sample_rate, 16384));
}

void stream_error_callback(const std::string& error_text, std::atomic<bool>& stream_failed) {
  // Formatting or writing the log line can throw. That is swallowed, so the flag is set in either
  // case and no exception reaches the back end that made the call.
  try {
    log_errf("Stream error: {}", error_text);
  } catch (...) {
  }
  stream_failed.exchange(true);
}

std::optional<platform::DataCallback> make_capture_callback(platform::SampleFormat format, std::uint16_t channels,
                                                            std::shared_ptr<CaptureRing> samples,
                                                            std::shared_ptr<Clock> clock) {
  // Zero channels count as one, since write_block discards every buffer when told there are none.
  std::size_t c = channels == 0 ? 1 : channels;
  if (!clock) clock = system_clock();
  // Owned jointly by the copies of the callback. It exists before the format is looked at, so an
  // unsupported format also closes the ring on return.
  auto writer = std::make_shared<RingWriter>(std::move(samples));
  switch (format) {
    case platform::SampleFormat::F32:
      return platform::DataCallback(platform::DataCallbackF32([writer, c, clock](std::span<const float> buffer) {
        capture_data_callback_f32(buffer, c, *writer->ring, *clock);
      }));
    case platform::SampleFormat::I16:
      return platform::DataCallback(platform::DataCallbackI16([writer, c, clock](std::span<const std::int16_t> buffer) {
        capture_data_callback_i16(buffer, c, *writer->ring, *clock);
      }));
    case platform::SampleFormat::U16:
      return platform::DataCallback(
          platform::DataCallbackU16([writer, c, clock](std::span<const std::uint16_t> buffer) {
            capture_data_callback_u16(buffer, c, *writer->ring, *clock);
          }));
    default: return std::nullopt;
  }
}

platform::ErrorCallback make_stream_error_callback(std::shared_ptr<std::atomic<bool>> failed) {
  // The flag is shared between the callback and the stream's owner, so it stays valid whichever of
  // them goes first.
  return [failed](const std::string& text) { stream_error_callback(text, *failed); };
}

std::vector<AudioDevice> list_input_devices(platform::AudioBackend& backend) {
  // The default device is recognised by its name; when that cannot be read, no entry is marked as
  // default.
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
    // Left out because a later request finds its device by name, which would be impossible for
    // this one.
    if (!name) continue;
    out.push_back(AudioDevice{name.value(), default_name && *default_name == name.value()});
  }
  return out;
}

// Null stands both for a failed enumeration and for no match; open_microphone_stream answers
// either with the default device.
platform::DeviceHandle find_input_device_by_name(platform::AudioBackend& backend, const std::string& name) {
  auto devices = backend.input_devices();
  if (!devices) return nullptr;
  for (const auto& device : devices.value()) {
    auto device_name = device->name();
    if (device_name && device_name.value() == name) return device;
  }
  return nullptr;
}

std::string microphone_unavailable_reason(platform::AudioBackend* backend, const std::string& error) {
  // Any other text comes from a step after a device was found, so the microphone exists but could
  // not be used.
  if (error != kNoMicrophone) return "mikrofonen används av en annan app";
  // Without a sound server there is no device list either.
  if (backend == nullptr || !backend->input_devices()) return "ljudsystemet svarar inte";
  return "ingen mikrofon hittades";
}

Result<MicStream> open_microphone_stream(platform::AudioBackend& backend, const CaptureTargets& targets,
                                         const std::optional<std::string>& requested_device, bool standby) {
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
  if (!device) return Error{kNoMicrophone};

  std::string device_name = device_name_or_empty(device);
  log_linef("DEBUG: Selected input device: {}", device_name);

  auto config = device->default_input_config();
  if (!config) return Error{fmt::format("Kunde inte läsa mikrofonens konfiguration: {}", config.error())};

  // Sized from the stream's own rate, so the room in seconds is alike for a 16000 Hz and a 48000
  // Hz microphone.
  auto ring = make_capture_ring(config.value().sample_rate);
  auto failed = std::make_shared<std::atomic<bool>>(false);
  auto callback = make_capture_callback(config.value().format, config.value().channels, ring, targets.clock);
  if (!callback) {
    return Error{fmt::format("Ljudformatet stöds inte: {}", platform::sample_format_name(config.value().format))};
  }

  // The callback, and with it the ring's writer, moves into the stream here. `ring` remains as
  // this function's own share, for the registry, the processor and the result.
  auto built =
      backend.build_input_stream(device, config.value(), std::move(*callback), make_stream_error_callback(failed));
  if (!built) {
    std::string message = fmt::format("Kunde inte skapa mikrofonström: {}", built.error());
    log_errf("DEBUG: {} (enhet {})", message, device_name);
    return Error{message};
  }
  std::unique_ptr<platform::InputStream> stream = std::move(built).value();
  // On failure the stream is destroyed on return, before the ring is registered or a processor
  // started.
  auto started = stream->play();
  if (!started) {
    std::string message = fmt::format("Kunde inte starta mikrofonström: {}", started.error());
    log_errf("DEBUG: {} (enhet {})", message, device_name);
    return Error{message};
  }
  log_linef("DEBUG: Mic stream started on {}", device_name);

  // One flag, held by both the processor and the returned MicStream: clearing it through the
  // stream is what tells the processor to stop standing by.
  auto waiting = std::make_shared<std::atomic<bool>>(standby);
  register_ring(targets.captures.get(), ring);
  // Audio delivered since play() is already waiting in the ring, which has room for seconds of it,
  // so starting the processor last loses no opening words.
  start_processor(ring, config.value().sample_rate, CaptureChannel::Mic, targets, waiting);
  // requested_device stays as asked even when the default was opened instead, so a fallback shows
  // as a difference from device_name.
  return MicStream{std::move(stream), device_name, requested_device, failed, std::move(ring), std::move(waiting)};
}

std::optional<LoopbackStream> build_loopback_stream(platform::AudioBackend& backend,
                                                    const platform::DeviceHandle& device,
                                                    const CaptureTargets& targets) {
  std::string device_name = device_name_or_empty(device);
  log_linef("DEBUG: Binding system loopback to: {}", device_name);

  // The device plays sound, so its output format is read, yet it is opened as an input stream
  // below to capture what it plays. `device` is used unchecked and must not be null.
  auto config = device->default_output_config();
  // Failures here are logged and answered with nullopt instead of an Error, because a recording
  // can go on with the microphone alone.
  if (!config) {
    log_errf("DEBUG: Failed to read output config: {}", config.error());
    return std::nullopt;
  }
  auto ring = make_capture_ring(config.value().sample_rate);
  auto failed = std::make_shared<std::atomic<bool>>(false);
  auto callback = make_capture_callback(config.value().format, config.value().channels, ring, targets.clock);
  if (!callback) {
    log_errf("DEBUG: Ljudformatet stöds inte för systemljud: {}", platform::sample_format_name(config.value().format));
    return std::nullopt;
  }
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
  register_ring(targets.captures.get(), ring);
  // The ring is given away, as LoopbackStream keeps no share of it; registering must therefore
  // come first.
  start_processor(std::move(ring), config.value().sample_rate, CaptureChannel::System, targets);
  return LoopbackStream{std::move(stream), device_name, failed};
}

}  // namespace vokt::audio
