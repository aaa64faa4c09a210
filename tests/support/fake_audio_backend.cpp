/*
 * Joins the engine's side of an audio stream to the test's side through one shared
 * FakeStreamControl. build_input_stream puts the engine's callbacks into a control, keeps it in
 * the back end's list and returns a FakeInputStream, which sets the control's flags on play, pause
 * and destruction; the test finds the control with wait_for_stream and pushes buffers through it.
 * Controls, devices and the back end have a mutex each, and where this code holds two, the back
 * end's is taken first. Streams keep a plain pointer to the back end, so it must outlive them.
 */
#include "support/fake_audio_backend.h"

#include <algorithm>
#include <utility>

namespace vokt::platform {

// ---- FakeStreamControl ----

template <typename T>
bool FakeStreamControl::push(std::span<const T> samples, std::optional<CaptureTime> captured) {
  // Held while the callback runs, so destroying the stream waits for a push in progress. The mutex
  // is not recursive: a callback must not call this control's locking methods or destroy its own
  // stream.
  std::lock_guard lock(mutex_);
  ScopedCaptureTime at(captured);
  if (!alive_ || !playing_) return false;
  using Callback = std::function<void(std::span<const T>)>;
  // Null when the stream was built for another sample type: push_i16 on a stream that holds a
  // DataCallbackF32 returns false and runs nothing.
  auto* callback = std::get_if<Callback>(&data_);
  if (callback == nullptr || !*callback) return false;
  (*callback)(samples);
  return true;
}

bool FakeStreamControl::push_f32(std::span<const float> samples, std::optional<CaptureTime> captured) {
  return push<float>(samples, captured);
}
bool FakeStreamControl::push_i16(std::span<const std::int16_t> samples, std::optional<CaptureTime> captured) {
  return push<std::int16_t>(samples, captured);
}
bool FakeStreamControl::push_u16(std::span<const std::uint16_t> samples, std::optional<CaptureTime> captured) {
  return push<std::uint16_t>(samples, captured);
}

bool FakeStreamControl::raise_error(const std::string& text) {
  std::lock_guard lock(mutex_);
  // playing_ is not asked, so a paused or not yet started stream can still report an error.
  if (!alive_ || !error_) return false;
  error_(text);
  return true;
}

bool FakeStreamControl::playing() const {
  std::lock_guard lock(mutex_);
  return alive_ && playing_;
}

bool FakeStreamControl::started() const {
  std::lock_guard lock(mutex_);
  return alive_ && started_;
}

int FakeStreamControl::pauses() const {
  std::lock_guard lock(mutex_);
  return pauses_;
}

bool FakeStreamControl::alive() const {
  std::lock_guard lock(mutex_);
  return alive_;
}

// ---- the stream object handed to the engine ----

class FakeInputStream : public InputStream {
 public:
  FakeInputStream(std::shared_ptr<FakeStreamControl> control, std::shared_ptr<FakeDevice> device,
                  const FakeAudioBackend* backend)
      : control_(std::move(control)), device_(std::move(device)), backend_(backend) {}

  ~FakeInputStream() override {
    // These take the callbacks out of the control so that what they own is destroyed with the
    // mutex free; a captured object whose destructor asked the control for its state would
    // otherwise deadlock.
    DataCallback data;
    ErrorCallback error;
    {
      std::lock_guard lock(control_->mutex_);
      control_->alive_ = false;
      control_->playing_ = false;
      data = std::move(control_->data_);
      error = std::move(control_->error_);
      // A moved-from std::function has an unspecified value, so both members are emptied
      // explicitly.
      control_->data_ = DataCallbackF32{};
      control_->error_ = nullptr;
    }
    // The callbacks (and the senders they hold) go here, before the destructor returns.
    data = DataCallbackF32{};
    error = nullptr;
    backend_->notify_changed();
  }

  Status play() override {
    // An injected failure returns before any flag changes, so a stream that failed to play does
    // not count as started.
    std::string failure = device_->play_error();
    if (!failure.empty()) return Error{failure};
    {
      std::lock_guard lock(control_->mutex_);
      control_->playing_ = true;
      // Stays set through later pauses, which is how wait_for_stream can return a paused stream.
      control_->started_ = true;
    }
    backend_->notify_changed();
    return ok_status();
  }

  Status pause() override {
    std::string failure = device_->pause_error();
    if (!failure.empty()) return Error{failure};
    {
      std::lock_guard lock(control_->mutex_);
      control_->playing_ = false;
      // Counts successful calls, including one on a stream that is already paused; a call that
      // fails by injection is not counted.
      ++control_->pauses_;
    }
    backend_->notify_changed();
    return ok_status();
  }

 private:
  std::shared_ptr<FakeStreamControl> control_;
  std::shared_ptr<FakeDevice> device_;
  const FakeAudioBackend* backend_;
};

// ---- FakeDevice ----

FakeDevice::FakeDevice(std::string name, std::optional<StreamConfig> input, std::optional<StreamConfig> output)
    : name_(std::move(name)), input_(input), output_(output) {}

Result<std::string> FakeDevice::name() const {
  std::lock_guard lock(mutex_);
  if (name_unreadable_) return Error{"enhetens namn kunde inte läsas"};
  return name_;
}

Result<StreamConfig> FakeDevice::default_input_config() const {
  std::lock_guard lock(mutex_);
  // The injected error comes before the check of the direction: with "busy" set, an output-only
  // device answers "busy" here, not that the stream type is unsupported.
  if (!config_error_.empty()) return Error{config_error_};
  if (!input_) return Error{"The requested stream type is not supported by the device."};
  return *input_;
}

Result<StreamConfig> FakeDevice::default_output_config() const {
  std::lock_guard lock(mutex_);
  if (!config_error_.empty()) return Error{config_error_};
  if (!output_) return Error{"The requested stream type is not supported by the device."};
  return *output_;
}

void FakeDevice::set_name_unreadable(bool unreadable) {
  std::lock_guard lock(mutex_);
  name_unreadable_ = unreadable;
}
void FakeDevice::set_config_error(std::string text) {
  std::lock_guard lock(mutex_);
  config_error_ = std::move(text);
}
void FakeDevice::set_build_error(std::string text) {
  std::lock_guard lock(mutex_);
  build_error_ = std::move(text);
}
void FakeDevice::set_play_error(std::string text) {
  std::lock_guard lock(mutex_);
  play_error_ = std::move(text);
}
void FakeDevice::set_config(StreamConfig config) {
  std::lock_guard lock(mutex_);
  // Replaces only a configuration that exists, so an input-only device stays input-only.
  if (input_) input_ = config;
  if (output_) output_ = config;
}
std::string FakeDevice::build_error() const {
  std::lock_guard lock(mutex_);
  return build_error_;
}
void FakeDevice::set_pause_error(std::string text) {
  std::lock_guard lock(mutex_);
  pause_error_ = std::move(text);
}
std::string FakeDevice::pause_error() const {
  std::lock_guard lock(mutex_);
  return pause_error_;
}
std::string FakeDevice::play_error() const {
  std::lock_guard lock(mutex_);
  return play_error_;
}

// ---- FakeAudioBackend ----

std::shared_ptr<FakeDevice> FakeAudioBackend::add_input_device(std::string name, StreamConfig config) {
  auto device = std::make_shared<FakeDevice>(std::move(name), config, std::nullopt);
  std::lock_guard lock(mutex_);
  devices_.push_back(device);
  return device;
}

std::shared_ptr<FakeDevice> FakeAudioBackend::add_output_device(std::string name, StreamConfig config) {
  auto device = std::make_shared<FakeDevice>(std::move(name), std::nullopt, config);
  std::lock_guard lock(mutex_);
  devices_.push_back(device);
  return device;
}

// Streams built on the device share its ownership and go on working. The defaults are cleared too,
// so that they do not return a device that is no longer listed.
void FakeAudioBackend::remove_device(const std::shared_ptr<FakeDevice>& device) {
  std::lock_guard lock(mutex_);
  std::erase(devices_, device);
  if (default_input_ == device) default_input_ = nullptr;
  if (default_output_ == device) default_output_ = nullptr;
}

void FakeAudioBackend::set_default_input(std::shared_ptr<FakeDevice> device) {
  std::lock_guard lock(mutex_);
  default_input_ = std::move(device);
}

void FakeAudioBackend::set_default_output(std::shared_ptr<FakeDevice> device) {
  std::lock_guard lock(mutex_);
  default_output_ = std::move(device);
}

void FakeAudioBackend::set_enumeration_error(std::string text) {
  std::lock_guard lock(mutex_);
  enumeration_error_ = std::move(text);
}

std::vector<std::shared_ptr<FakeStreamControl>> FakeAudioBackend::streams() const {
  std::lock_guard lock(mutex_);
  return streams_;
}

int FakeAudioBackend::build_count() const {
  std::lock_guard lock(mutex_);
  // Entries are not taken out when a stream is destroyed, so this counts dead streams too. Refused
  // builds return before they are listed and do not count.
  return static_cast<int>(streams_.size());
}

std::shared_ptr<FakeStreamControl> FakeAudioBackend::wait_for_stream(const std::string& device_name,
                                                                     std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  std::shared_ptr<FakeStreamControl> found;
  // The condition is tested before the first wait, so a stream already started is returned at
  // once. With two live streams on "mic" of which only the older has been played, the older is
  // found; on timeout the result stays null.
  changed_.wait_for(lock, timeout, [&] {
    for (auto it = streams_.rbegin(); it != streams_.rend(); ++it) {
      if ((*it)->device_name() == device_name && (*it)->started()) {
        found = *it;
        return true;
      }
    }
    return false;
  });
  return found;
}

// Stream flags change under the control's mutex, not this one. Taking this mutex for a moment lets
// a waiter that has just tested its condition get to sleep first, so the notification is not lost.
// Call it with no control's mutex held, since wait_for_stream locks in the opposite order.
void FakeAudioBackend::notify_changed() const {
  { std::lock_guard lock(mutex_); }
  changed_.notify_all();
}

Result<std::vector<DeviceHandle>> FakeAudioBackend::input_devices() {
  std::lock_guard lock(mutex_);
  // Fails both device lists, but not the default device lookups.
  if (!enumeration_error_.empty()) return Error{enumeration_error_};
  std::vector<DeviceHandle> out;
  for (const auto& device : devices_) {
    if (device->is_input()) out.push_back(device);
  }
  return out;
}

Result<std::vector<DeviceHandle>> FakeAudioBackend::output_devices() {
  std::lock_guard lock(mutex_);
  if (!enumeration_error_.empty()) return Error{enumeration_error_};
  std::vector<DeviceHandle> out;
  for (const auto& device : devices_) {
    if (device->is_output()) out.push_back(device);
  }
  return out;
}

DeviceHandle FakeAudioBackend::default_input_device() {
  std::lock_guard lock(mutex_);
  return default_input_;
}

DeviceHandle FakeAudioBackend::default_output_device() {
  std::lock_guard lock(mutex_);
  return default_output_;
}

Result<std::unique_ptr<InputStream>> FakeAudioBackend::build_input_stream(const DeviceHandle& device,
                                                                          const StreamConfig& config, DataCallback data,
                                                                          ErrorCallback error) {
  // Gives null for a null handle as well as for a device of another type.
  auto fake = std::dynamic_pointer_cast<FakeDevice>(device);
  if (!fake) return Error{"unknown device"};
  std::string failure = fake->build_error();
  if (!failure.empty()) return Error{failure};
  // The format must agree with the callback's type, as push later picks the callback by type: I16
  // with a DataCallbackF32 is refused.
  bool format_matches = (config.format == SampleFormat::F32 && std::holds_alternative<DataCallbackF32>(data)) ||
                        (config.format == SampleFormat::I16 && std::holds_alternative<DataCallbackI16>(data)) ||
                        (config.format == SampleFormat::U16 && std::holds_alternative<DataCallbackU16>(data));
  if (!format_matches) return Error{"The requested stream configuration is not supported by the device."};
  // Filled without its mutex because no other thread can reach it before it is listed. The
  // configuration, name and loopback flag do not change afterwards, so their getters need no lock.
  auto control = std::make_shared<FakeStreamControl>();
  control->config_ = config;
  // The stored name, even while name() is set to fail, so the test can still find the stream by
  // it.
  control->device_name_ = fake->raw_name();
  control->loopback_ = fake->is_output();
  control->data_ = std::move(data);
  control->error_ = std::move(error);
  {
    std::lock_guard lock(mutex_);
    streams_.push_back(control);
  }
  notify_changed();
  return std::unique_ptr<InputStream>(std::make_unique<FakeInputStream>(control, fake, this));
}

}  // namespace vokt::platform
