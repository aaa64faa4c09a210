#pragma once
// The audio device and stream back end the engine records through: device lists and names,
// default devices, a device's default configuration, and input streams (on an input device:
// capture; on an output device: loopback of what that device plays).
//
// Implementations: the PulseAudio back end, and FakeAudioBackend (tests/support) for tests.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/core/result.h"

namespace vokt::platform {

// Sample formats a device may report. The engine captures only F32, I16 and U16; the others
// exist so that an unsupported format can be named in its error text.
enum class SampleFormat { I8, I16, I32, I64, U8, U16, U32, U64, F32, F64 };

// Upper-case name as error texts spell it: "I8", "I16", ..., "F64".
std::string_view sample_format_name(SampleFormat format);

struct StreamConfig {
  std::uint16_t channels = 0;  // at least 1 for a usable stream
  std::uint32_t sample_rate = 0;
  SampleFormat format = SampleFormat::F32;
};

// One device as the back end lists it. Cheap to copy through the shared pointer.
class BackendDevice {
 public:
  virtual ~BackendDevice() = default;
  // The device's friendly name, or an error when it cannot be read.
  virtual Result<std::string> name() const = 0;
  // Default configuration for capture from an input device.
  virtual Result<StreamConfig> default_input_config() const = 0;
  // Default configuration for loopback capture of an output device.
  virtual Result<StreamConfig> default_output_config() const = 0;
};
using DeviceHandle = std::shared_ptr<BackendDevice>;

// One interleaved buffer per call. The span is valid only during the call.
using DataCallbackF32 = std::function<void(std::span<const float>)>;
using DataCallbackI16 = std::function<void(std::span<const std::int16_t>)>;
using DataCallbackU16 = std::function<void(std::span<const std::uint16_t>)>;
// Must match the configuration's sample format.
using DataCallback = std::variant<DataCallbackF32, DataCallbackI16, DataCallbackU16>;

// While a data callback runs, a back end that knows when the buffer's first frame was captured
// says so here (steady clock); absent otherwise.
using CaptureTime = std::chrono::steady_clock::time_point;
std::optional<CaptureTime> current_capture_time();

// Sets the capture time for the data callbacks run while it lives (on this thread).
class ScopedCaptureTime {
 public:
  explicit ScopedCaptureTime(std::optional<CaptureTime> time);
  ~ScopedCaptureTime();
  ScopedCaptureTime(const ScopedCaptureTime&) = delete;
  ScopedCaptureTime& operator=(const ScopedCaptureTime&) = delete;

 private:
  std::optional<CaptureTime> previous_;
};

// Called with the back end's error text when a running stream fails.
using ErrorCallback = std::function<void(const std::string& error_text)>;

// A built input stream. Destroying it stops capture; once the destructor has returned no
// callback runs any more and both callbacks (with everything they hold) have been released.
class InputStream {
 public:
  virtual ~InputStream() = default;
  // Starts delivering data, also again after a pause. Fails with the back end's error text.
  virtual Status play() = 0;
  // Stops delivering data while the stream stays open on its device: a failure of the device
  // still reaches the error callback, and play() resumes at once. What the device captured
  // meanwhile is never delivered; after a pause the capture times start afresh. Fails with the
  // back end's error text.
  virtual Status pause() = 0;
};

class AudioBackend {
 public:
  virtual ~AudioBackend() = default;

  // Devices with at least one supported input configuration, in enumeration order.
  virtual Result<std::vector<DeviceHandle>> input_devices() = 0;
  // Devices with at least one supported output configuration (loopback-capable).
  virtual Result<std::vector<DeviceHandle>> output_devices() = 0;
  // Null when there is none.
  virtual DeviceHandle default_input_device() = 0;
  virtual DeviceHandle default_output_device() = 0;

  // Builds (but does not start) an input stream with the back end's default buffer size.
  // On an output device this is a loopback capture. The data callback's alternative must
  // match config.format. Callbacks run on the back end's capture thread and must not block.
  virtual Result<std::unique_ptr<InputStream>> build_input_stream(const DeviceHandle& device,
                                                                  const StreamConfig& config, DataCallback data,
                                                                  ErrorCallback error) = 0;
};

}  // namespace vokt::platform
