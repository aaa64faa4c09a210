#pragma once
// Capture streams: the down-mix of the three sample formats, the data and error callbacks,
// opening the microphone, building a loopback capture of an output device, and the device
// list for the page. Each opened stream starts its own channel processor.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/capture_ring.h"
#include "audio/channel.h"
#include "audio/channel_processor.h"
#include "audio/engine_state.h"
#include "database/page_records.h"
#include "platform/audio/audio_backend.h"

namespace vokt::audio {

// The data callbacks proper: one interleaved buffer of a stream with `channels` channels,
// down-mixed (media/downmix.h) straight into the ring as one block with the back end's capture
// time (nothing for an empty buffer, nothing once the processor is gone). They allocate
// nothing, never wait, and nothing leaves them.
// `clock` dates the block's arrival.
void capture_data_callback_f32(std::span<const float> buffer, std::size_t channels, CaptureRing& samples,
                               const Clock& clock);
void capture_data_callback_i16(std::span<const std::int16_t> buffer, std::size_t channels, CaptureRing& samples,
                               const Clock& clock);
void capture_data_callback_u16(std::span<const std::uint16_t> buffer, std::size_t channels, CaptureRing& samples,
                               const Clock& clock);
// The error callback proper: logs "Stream error: {}" (error stream), then sets the flag.
void stream_error_callback(const std::string& error_text, std::atomic<bool>& stream_failed);

// The data callback for the format, writing into `samples`; the ring closes for its reader
// when the last copy of the callback is released. Nullopt for a format the engine does not
// take.
std::optional<platform::DataCallback> make_capture_callback(platform::SampleFormat format, std::uint16_t channels,
                                                            std::shared_ptr<CaptureRing> samples,
                                                            std::shared_ptr<Clock> clock);
// Room in a stream's ring: about eight seconds of its audio.
std::shared_ptr<CaptureRing> make_capture_ring(std::uint32_t sample_rate);
// Logs "Stream error: {}" and sets the flag.
platform::ErrorCallback make_stream_error_callback(std::shared_ptr<std::atomic<bool>> failed);

// Where a capture stream's processor sends and what it reads, and where the stream is registered.
struct CaptureTargets : ProcessorWiring {
  std::shared_ptr<CaptureRegistry> captures;  // may be null: streams are not registered
};

// The capture side of one engine generation, wired to the engine state's cells.
CaptureTargets capture_targets(AppHandle& app, const AudioEngineState& state, std::shared_ptr<Clock> clock,
                               Sender<ChannelLevel> levels, Sender<TaggedSamples> sessions);

struct MicStream {
  std::unique_ptr<platform::InputStream> stream;  // destroying it ends capture and the processor's input
  std::string device_name;
  std::optional<std::string> requested_device;
  std::shared_ptr<std::atomic<bool>> stream_failed;
  std::shared_ptr<const CaptureRing> samples;
  // Set while the stream stands by to take over from another microphone (see ProcessorInputs).
  std::shared_ptr<std::atomic<bool>> standby;
  bool delivered() const { return samples && samples->delivered(); }
};

struct LoopbackStream {
  std::unique_ptr<platform::InputStream> stream;
  std::string device_name;
  std::shared_ptr<std::atomic<bool>> stream_failed;
};

// get_audio_devices over a back end (an empty list when enumeration fails).
std::vector<AudioDevice> list_input_devices(platform::AudioBackend& backend);

// The first input device whose readable name equals `name` byte for byte.
platform::DeviceHandle find_input_device_by_name(platform::AudioBackend& backend, const std::string& name);

// Opens the requested (or default) input device, starts it and its "DU" processor; `standby`:
// the processor stands by until the stream's flag is cleared.
Result<MicStream> open_microphone_stream(platform::AudioBackend& backend, const CaptureTargets& targets,
                                         const std::optional<std::string>& requested_device, bool standby = false);

// Why the microphone could not be opened, as the page says it after "utan din egen
// mikrofonkanal —": no microphone, the sound server gone, or (for any other failure) busy.
std::string microphone_unavailable_reason(platform::AudioBackend* backend, const std::string& error);

// Loopback capture of one output device with its "MÖTET" processor; nullopt on any failure
// (logged).
std::optional<LoopbackStream> build_loopback_stream(platform::AudioBackend& backend,
                                                    const platform::DeviceHandle& device,
                                                    const CaptureTargets& targets);

}  // namespace vokt::audio
