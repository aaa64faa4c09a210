#pragma once
// An in-process audio back end for tests: devices of any name and format, injected failures,
// and samples pushed by the test through the streams it built. Pushing runs the stream's data
// callback synchronously on the pushing thread, which plays the part of the capture thread.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/audio/audio_backend.h"

namespace vokt::platform {

// The test's side of one built stream. Stays valid after the stream itself is destroyed.
class FakeStreamControl {
 public:
  // Runs the data callback with the buffer when the stream is alive and playing, and the
  // buffer's type matches the stream's format. Returns whether the callback ran. `captured`
  // plays the back end's capture time of the buffer's first frame (absent: not known).
  bool push_f32(std::span<const float> samples, std::optional<CaptureTime> captured = std::nullopt);
  bool push_i16(std::span<const std::int16_t> samples, std::optional<CaptureTime> captured = std::nullopt);
  bool push_u16(std::span<const std::uint16_t> samples, std::optional<CaptureTime> captured = std::nullopt);
  // Runs the error callback (alive streams only).
  bool raise_error(const std::string& text);

  bool playing() const;  // started and not paused: pushed buffers reach the callback
  bool started() const;  // play() has succeeded at least once (it may be paused now)
  int pauses() const;    // how often the engine paused it
  bool alive() const;    // not yet destroyed
  StreamConfig config() const { return config_; }
  std::string device_name() const { return device_name_; }
  bool loopback() const { return loopback_; }

 private:
  friend class FakeAudioBackend;
  friend class FakeInputStream;
  template <typename T>
  bool push(std::span<const T> samples, std::optional<CaptureTime> captured);

  mutable std::mutex mutex_;
  StreamConfig config_;
  std::string device_name_;
  bool loopback_ = false;
  bool alive_ = true;
  bool playing_ = false;
  bool started_ = false;
  int pauses_ = 0;
  DataCallback data_;
  ErrorCallback error_;
};

class FakeDevice : public BackendDevice {
 public:
  FakeDevice(std::string name, std::optional<StreamConfig> input, std::optional<StreamConfig> output);

  Result<std::string> name() const override;
  Result<StreamConfig> default_input_config() const override;
  Result<StreamConfig> default_output_config() const override;

  // Injected failures (an empty text clears one).
  void set_name_unreadable(bool unreadable);
  void set_config_error(std::string text);
  void set_build_error(std::string text);
  void set_play_error(std::string text);
  void set_pause_error(std::string text);
  void set_config(StreamConfig config);  // for both directions the device has

  const std::string& raw_name() const { return name_; }
  bool is_input() const { return input_.has_value(); }
  bool is_output() const { return output_.has_value(); }
  std::string build_error() const;
  std::string play_error() const;
  std::string pause_error() const;

 private:
  mutable std::mutex mutex_;
  std::string name_;
  std::optional<StreamConfig> input_;
  std::optional<StreamConfig> output_;
  bool name_unreadable_ = false;
  std::string config_error_;
  std::string build_error_;
  std::string play_error_;
  std::string pause_error_;
};

class FakeAudioBackend : public AudioBackend {
 public:
  std::shared_ptr<FakeDevice> add_input_device(std::string name, StreamConfig config);
  std::shared_ptr<FakeDevice> add_output_device(std::string name, StreamConfig config);
  void remove_device(const std::shared_ptr<FakeDevice>& device);
  void set_default_input(std::shared_ptr<FakeDevice> device);  // null: none
  void set_default_output(std::shared_ptr<FakeDevice> device);
  void set_enumeration_error(std::string text);  // empty: enumeration works

  // Every stream built so far, oldest first.
  std::vector<std::shared_ptr<FakeStreamControl>> streams() const;
  // The newest alive and started stream on the named device (paused or not), waiting up to
  // `timeout`.
  std::shared_ptr<FakeStreamControl> wait_for_stream(const std::string& device_name,
                                                     std::chrono::milliseconds timeout) const;
  int build_count() const;

  Result<std::vector<DeviceHandle>> input_devices() override;
  Result<std::vector<DeviceHandle>> output_devices() override;
  DeviceHandle default_input_device() override;
  DeviceHandle default_output_device() override;
  Result<std::unique_ptr<InputStream>> build_input_stream(const DeviceHandle& device, const StreamConfig& config,
                                                          DataCallback data, ErrorCallback error) override;

 private:
  friend class FakeInputStream;
  void notify_changed() const;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::shared_ptr<FakeDevice>> devices_;
  std::shared_ptr<FakeDevice> default_input_;
  std::shared_ptr<FakeDevice> default_output_;
  std::string enumeration_error_;
  std::vector<std::shared_ptr<FakeStreamControl>> streams_;
};

}  // namespace vokt::platform
