// One contract for every audio back end: the fake one and PulseAudio (against the test daemon
// with its null sinks "meeting" (Meeting) and "micfeed" (MicFeed) and the source "fakemic"
// (FakeMic) remapped from micfeed's monitor).

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "audio_meter/endpoint_meter.h"
#include "audio_meter/pulse_endpoint_meter.h"
#include "platform/audio/pulse/client_config.h"
#include "platform/audio/pulse/pulse_backend.h"
#include "pulse_test_support.h"
#include "support/fake_audio_backend.h"
#include "support/fake_endpoint_meter.h"

namespace vokt {
namespace {

using platform::AudioBackend;
using platform::DeviceHandle;
using platform::SampleFormat;
using platform::StreamConfig;
namespace tp = testing::pulse;

constexpr double kPi = 3.14159265358979323846;

// What a test needs of a back end beyond the interface itself.
class Rig {
 public:
  virtual ~Rig() = default;
  virtual AudioBackend& backend() = 0;
  virtual audio_meter::EndpointMeter& meter() = 0;
  // Plays a sine of `amplitude` into the named output device until stop_playing().
  virtual void play(const std::string& output, double amplitude) = 0;
  virtual void stop_playing() = 0;
  // An extra output device with its own format; removed by remove_output.
  virtual bool add_output(const std::string& name, SampleFormat format, std::uint32_t rate) = 0;
  virtual void remove_output(const std::string& name) = 0;
  virtual bool add_input(const std::string& name) = 0;
  virtual void remove_input(const std::string& name) = 0;
  // Makes a monitor (pulse) or nothing (fake) the default source; false restores FakeMic.
  virtual void default_source_is_monitor(bool on) = 0;
  // How long a played tone may take to reach a capture: only a bound, every wait ends as soon as
  // its condition holds, so it leaves room for a loaded machine.
  virtual std::chrono::milliseconds settle() const = 0;
};

class FakeRig : public Rig {
 public:
  FakeRig() {
    StreamConfig stereo{2, 48000, SampleFormat::F32};
    meeting_ = fake_.add_output_device("Meeting", stereo);
    outputs_["Meeting"] = meeting_;
    outputs_["MicFeed"] = fake_.add_output_device("MicFeed", stereo);
    mic_ = fake_.add_input_device("FakeMic", StreamConfig{1, 48000, SampleFormat::F32});
    fake_.set_default_output(meeting_);
    fake_.set_default_input(mic_);
    update_meter();
  }
  ~FakeRig() override { stop_playing(); }

  AudioBackend& backend() override { return fake_; }
  audio_meter::EndpointMeter& meter() override { return meter_; }

  void play(const std::string& output, double amplitude) override {
    stop_playing();
    playing_ = output;
    amplitude_ = amplitude;
    update_meter();
    running_ = true;
    thread_ = std::thread([this, output, amplitude] {
      double phase = 0;
      while (running_) {
        for (const auto& control : fake_.streams()) {
          if (!control->playing() || control->device_name() != output) continue;
          auto config = control->config();
          const std::size_t frames = config.sample_rate / 100;
          std::vector<float> f32;
          std::vector<std::int16_t> i16;
          double p = phase;
          for (std::size_t i = 0; i < frames; ++i) {
            double v = amplitude * std::sin(p);
            p += 2 * kPi * 1000.0 / config.sample_rate;
            for (int c = 0; c < config.channels; ++c) {
              f32.push_back(static_cast<float>(v));
              i16.push_back(static_cast<std::int16_t>(std::lround(v * 32767)));
            }
          }
          if (config.format == SampleFormat::I16) {
            control->push_i16(i16);
          } else {
            control->push_f32(f32);
          }
        }
        phase += 2 * kPi * 1000.0 / 100.0;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
  }
  void stop_playing() override {
    running_ = false;
    if (thread_.joinable()) thread_.join();
    playing_.clear();
    update_meter();
  }
  bool add_output(const std::string& name, SampleFormat format, std::uint32_t rate) override {
    outputs_[name] = fake_.add_output_device(name, StreamConfig{2, rate, format});
    update_meter();
    return true;
  }
  void remove_output(const std::string& name) override {
    remove(outputs_[name]);
    outputs_.erase(name);
  }
  bool add_input(const std::string& name) override {
    inputs_[name] = fake_.add_input_device(name, StreamConfig{2, 44100, SampleFormat::I16});
    return true;
  }
  void remove_input(const std::string& name) override { remove(inputs_[name]); }
  void default_source_is_monitor(bool on) override { fake_.set_default_input(on ? nullptr : mic_); }
  std::chrono::milliseconds settle() const override { return std::chrono::milliseconds(10000); }

 private:
  // A device that goes away takes its streams down with an error, as a real server does.
  void remove(const std::shared_ptr<platform::FakeDevice>& device) {
    fake_.remove_device(device);
    for (const auto& control : fake_.streams()) {
      if (control->alive() && control->device_name() == device->raw_name()) control->raise_error("Entity killed");
    }
    update_meter();
  }
  void update_meter() {
    std::vector<audio_meter::EndpointLevel> levels;
    for (const auto& [name, device] : outputs_) {
      levels.push_back({name, name == playing_ ? static_cast<float>(amplitude_) : 0.0f});
    }
    meter_.set_levels(levels);
  }

  platform::FakeAudioBackend fake_;
  audio_meter::FakeEndpointMeter meter_;
  std::shared_ptr<platform::FakeDevice> meeting_;
  std::shared_ptr<platform::FakeDevice> mic_;
  std::map<std::string, std::shared_ptr<platform::FakeDevice>> outputs_;
  std::map<std::string, std::shared_ptr<platform::FakeDevice>> inputs_;
  std::string playing_;
  double amplitude_ = 0;
  std::atomic<bool> running_{false};
  std::thread thread_;
};

class PulseRig : public Rig {
 public:
  PulseRig() : backend_(platform::pulse::make_pulse_backend()), meter_(audio_meter::make_pulse_endpoint_meter()) {
    char templ[] = "/tmp/vokt-pulse-contract-XXXXXX";
    dir_ = ::mkdtemp(templ);
  }
  ~PulseRig() override {
    stop_playing();
    for (auto& [name, index] : modules_) tp::unload_module(index);
    tp::run("pactl set-default-source fakemic");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  AudioBackend& backend() override { return *backend_; }
  audio_meter::EndpointMeter& meter() override { return *meter_; }

  void play(const std::string& output, double amplitude) override {
    stop_playing();
    auto file = tp::tone_file(dir_, 1000, amplitude, 30);
    player_ = tp::play(sink_of(output), file);
  }
  void stop_playing() override { player_.reset(); }
  bool add_output(const std::string& name, SampleFormat format, std::uint32_t rate) override {
    std::string pa_format = format == SampleFormat::I16 ? "s16le" : "float32le";
    std::string index = tp::load_module("module-null-sink sink_name=" + name + " format=" + pa_format + " rate=" +
                                        std::to_string(rate) + " sink_properties=device.description=" + name);
    modules_[name] = index;
    return !index.empty();
  }
  void remove_output(const std::string& name) override { unload(name); }
  bool add_input(const std::string& name) override {
    std::string index = tp::load_module("module-remap-source source_name=" + name +
                                        " master=micfeed.monitor source_properties=device.description=" + name);
    modules_[name] = index;
    return !index.empty();
  }
  void remove_input(const std::string& name) override { unload(name); }
  void default_source_is_monitor(bool on) override {
    tp::run(on ? "pactl set-default-source meeting.monitor" : "pactl set-default-source fakemic");
  }
  std::chrono::milliseconds settle() const override { return std::chrono::milliseconds(4000); }

 private:
  static std::string sink_of(const std::string& friendly) {
    if (friendly == "Meeting") return "meeting";
    if (friendly == "MicFeed") return "micfeed";
    return friendly;
  }
  void unload(const std::string& name) {
    tp::unload_module(modules_[name]);
    modules_.erase(name);
  }

  std::shared_ptr<AudioBackend> backend_;
  std::unique_ptr<audio_meter::EndpointMeter> meter_;
  std::filesystem::path dir_;
  std::map<std::string, std::string> modules_;
  std::unique_ptr<tp::Player> player_;
};

// Collects what a stream delivers, as floats, and its errors.
class Capture {
 public:
  platform::DataCallback callback(SampleFormat format) {
    if (format == SampleFormat::I16) {
      return platform::DataCallbackI16([this](std::span<const std::int16_t> data) {
        std::lock_guard lock(mutex_);
        for (auto s : data) samples_.push_back(s / 32768.0f);
        typed_i16_ = true;
        changed_.notify_all();
      });
    }
    return platform::DataCallbackF32([this](std::span<const float> data) {
      std::lock_guard lock(mutex_);
      samples_.insert(samples_.end(), data.begin(), data.end());
      changed_.notify_all();
    });
  }
  platform::ErrorCallback on_error() {
    return [this](const std::string& text) {
      {
        std::lock_guard lock(mutex_);
        ++errors_;
        error_text_ = text;
      }
      changed_.notify_all();
    };
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return samples_.size();
  }
  // RMS of the last n samples (0 when fewer arrived).
  double rms_of_last(std::size_t n) {
    std::lock_guard lock(mutex_);
    if (samples_.size() < n || n == 0) return 0;
    double sum = 0;
    for (std::size_t i = samples_.size() - n; i < samples_.size(); ++i) sum += samples_[i] * samples_[i];
    return std::sqrt(sum / n);
  }
  // Waits until at least n samples have arrived.
  bool wait_count(std::size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return samples_.size() >= n; });
  }
  // The first channel of the last `frames` frames.
  std::vector<float> first_channel_of_last(std::size_t frames, std::size_t channels) {
    std::lock_guard lock(mutex_);
    std::vector<float> out;
    const std::size_t whole = samples_.size() / channels * channels;
    if (whole < frames * channels) return out;
    for (std::size_t i = whole - frames * channels; i < whole; i += channels) out.push_back(samples_[i]);
    return out;
  }
  // Frames whose first channel is above `level`: how much of a played tone arrived. A player
  // that a busy machine starves adds silence, never tone.
  std::size_t loud_frames(std::size_t channels, float level) {
    std::lock_guard lock(mutex_);
    std::size_t loud = 0;
    for (std::size_t i = 0; i + channels <= samples_.size(); i += channels) {
      if (std::abs(samples_[i]) > level) ++loud;
    }
    return loud;
  }
  bool wait_error(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return errors_ > 0; });
  }
  int errors() {
    std::lock_guard lock(mutex_);
    return errors_;
  }
  std::string error_text() {
    std::lock_guard lock(mutex_);
    return error_text_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<float> samples_;
  bool typed_i16_ = false;
  int errors_ = 0;
  std::string error_text_;
};

DeviceHandle find(const Result<std::vector<DeviceHandle>>& devices, const std::string& name) {
  if (!devices) return nullptr;
  for (const auto& d : devices.value()) {
    auto n = d->name();
    if (n && n.value() == name) return d;
  }
  return nullptr;
}

std::vector<std::string> names(const Result<std::vector<DeviceHandle>>& devices) {
  std::vector<std::string> out;
  if (!devices) return out;
  for (const auto& d : devices.value()) {
    auto n = d->name();
    if (n) out.push_back(n.value());
  }
  return out;
}

// The median distance in samples between upward zero crossings: the period of a tone.
double median_period(const std::vector<float>& samples) {
  std::vector<std::size_t> periods;
  std::size_t last = 0;
  for (std::size_t i = 1; i < samples.size(); ++i) {
    if (!(samples[i - 1] < 0.0f && samples[i] >= 0.0f)) continue;
    if (last != 0) periods.push_back(i - last);
    last = i;
  }
  if (periods.empty()) return 0;
  std::nth_element(periods.begin(), periods.begin() + static_cast<std::ptrdiff_t>(periods.size() / 2), periods.end());
  return static_cast<double>(periods[periods.size() / 2]);
}

bool contains(const std::vector<std::string>& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// Waits until the capture's last 100 ms have the wanted RMS (within 10 %).
bool wait_for_level(Capture& capture, std::size_t window, double want, std::chrono::milliseconds timeout, double* got) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    *got = capture.rms_of_last(window);
    if (std::fabs(*got - want) < want * 0.1) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

class BackendContract : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (GetParam() == "pulse") {
      if (!tp::have_daemon()) GTEST_SKIP() << "PULSE_SERVER is not set: run under tests/harness/with-test-env.sh";
      rig_ = std::make_unique<PulseRig>();
    } else {
      rig_ = std::make_unique<FakeRig>();
    }
  }
  std::unique_ptr<Rig> rig_;
};

TEST_P(BackendContract, ListsDevicesAndDefaults) {
  auto& backend = rig_->backend();
  auto inputs = names(backend.input_devices());
  auto outputs = names(backend.output_devices());
  EXPECT_TRUE(contains(inputs, "FakeMic"));
  // Monitors are not input devices; sinks are output devices.
  for (const auto& name : inputs) EXPECT_EQ(name.find("Monitor"), std::string::npos) << name;
  EXPECT_TRUE(contains(outputs, "Meeting"));
  EXPECT_TRUE(contains(outputs, "MicFeed"));
  EXPECT_FALSE(contains(outputs, "FakeMic"));

  auto default_out = backend.default_output_device();
  ASSERT_NE(default_out, nullptr);
  EXPECT_EQ(default_out->name().value(), "Meeting");
  EXPECT_TRUE(default_out->default_output_config().ok());
  auto default_in = backend.default_input_device();
  ASSERT_NE(default_in, nullptr);
  EXPECT_EQ(default_in->name().value(), "FakeMic");
  auto config = default_in->default_input_config();
  ASSERT_TRUE(config.ok());
  EXPECT_GE(config.value().channels, 1);
  EXPECT_TRUE(config.value().format == SampleFormat::F32 || config.value().format == SampleFormat::I16);
}

TEST_P(BackendContract, MonitorAsDefaultSourceMeansNoMicrophone) {
  rig_->default_source_is_monitor(true);
  EXPECT_EQ(rig_->backend().default_input_device(), nullptr);
  // The microphone itself is still listed.
  EXPECT_TRUE(contains(names(rig_->backend().input_devices()), "FakeMic"));
  rig_->default_source_is_monitor(false);
  ASSERT_NE(rig_->backend().default_input_device(), nullptr);
}

struct FormatCase {
  SampleFormat format;
  std::uint32_t rate;
};

TEST_P(BackendContract, LoopbackCarriesAToneAtItsLevelInEveryFormat) {
  const FormatCase cases[] = {
      {SampleFormat::F32, 44100}, {SampleFormat::F32, 48000}, {SampleFormat::I16, 44100}, {SampleFormat::I16, 48000}};
  for (const auto& c : cases) {
    std::string name =
        std::string("fmt_") + std::string(platform::sample_format_name(c.format)) + "_" + std::to_string(c.rate);
    SCOPED_TRACE(name);
    ASSERT_TRUE(rig_->add_output(name, c.format, c.rate));
    auto device = find(rig_->backend().output_devices(), name);
    ASSERT_NE(device, nullptr);
    auto config = device->default_output_config();
    ASSERT_TRUE(config.ok());
    // PipeWire's PulseAudio service reports every sink in its own float format.
    const bool pipewire = GetParam() == std::string("pulse") && tp::sound_server() == "pipewire";
    EXPECT_EQ(config.value().format, pipewire ? SampleFormat::F32 : c.format);
    EXPECT_EQ(config.value().sample_rate, c.rate);
    EXPECT_EQ(config.value().channels, 2);

    Capture capture;
    auto stream = rig_->backend().build_input_stream(device, config.value(), capture.callback(config.value().format),
                                                     capture.on_error());
    ASSERT_TRUE(stream.ok()) << stream.error();
    ASSERT_TRUE(stream.value()->play().ok());
    rig_->play(name, 0.5);
    double got = 0;
    // 100 ms of both channels.
    EXPECT_TRUE(wait_for_level(capture, c.rate / 10 * 2, 0.5 / std::sqrt(2.0), rig_->settle(), &got)) << "rms " << got;
    // The samples come at the device's rate: one period of the 1 kHz tone spans rate / 1000
    // samples. Judged from the content (the median period, so that a player starved by a busy
    // machine cannot fail it), never from how fast samples arrive.
    const std::size_t half_second = c.rate / 2;
    const std::size_t wanted = capture.count() + 2 * half_second;
    ASSERT_TRUE(capture.wait_count(wanted, rig_->settle() + std::chrono::seconds(10)));
    EXPECT_NEAR(median_period(capture.first_channel_of_last(half_second, 2)), c.rate / 1000.0, 1.0);
    rig_->stop_playing();
    stream.value().reset();
    EXPECT_EQ(capture.errors(), 0);
    rig_->remove_output(name);
  }
}

TEST_P(BackendContract, ToneIntoOneSinkStaysOffTheOther) {
  auto outputs = rig_->backend().output_devices();
  auto meeting = find(outputs, "Meeting");
  auto micfeed = find(outputs, "MicFeed");
  ASSERT_NE(meeting, nullptr);
  ASSERT_NE(micfeed, nullptr);
  Capture on_meeting, on_micfeed;
  auto mc = meeting->default_output_config().value();
  auto fc = micfeed->default_output_config().value();
  auto s1 = rig_->backend().build_input_stream(meeting, mc, on_meeting.callback(mc.format), on_meeting.on_error());
  auto s2 = rig_->backend().build_input_stream(micfeed, fc, on_micfeed.callback(fc.format), on_micfeed.on_error());
  ASSERT_TRUE(s1.ok() && s2.ok());
  ASSERT_TRUE(s1.value()->play().ok());
  ASSERT_TRUE(s2.value()->play().ok());
  rig_->play("Meeting", 0.25);
  double got = 0;
  EXPECT_TRUE(
      wait_for_level(on_meeting, mc.sample_rate / 10 * mc.channels, 0.25 / std::sqrt(2.0), rig_->settle(), &got))
      << "rms " << got;
  EXPECT_LT(on_micfeed.rms_of_last(fc.sample_rate / 10 * fc.channels), 0.001);
}

TEST_P(BackendContract, RemovedOutputOrInputReachesTheErrorCallback) {
  ASSERT_TRUE(rig_->add_output("gone_out", SampleFormat::F32, 48000));
  ASSERT_TRUE(rig_->add_input("gone_in"));
  auto out = find(rig_->backend().output_devices(), "gone_out");
  auto in = find(rig_->backend().input_devices(), "gone_in");
  ASSERT_NE(out, nullptr);
  ASSERT_NE(in, nullptr);
  Capture out_capture, in_capture;
  auto oc = out->default_output_config().value();
  auto ic = in->default_input_config().value();
  auto s1 = rig_->backend().build_input_stream(out, oc, out_capture.callback(oc.format), out_capture.on_error());
  auto s2 = rig_->backend().build_input_stream(in, ic, in_capture.callback(ic.format), in_capture.on_error());
  ASSERT_TRUE(s1.ok()) << s1.error();
  ASSERT_TRUE(s2.ok()) << s2.error();
  ASSERT_TRUE(s1.value()->play().ok());
  ASSERT_TRUE(s2.value()->play().ok());

  rig_->remove_output("gone_out");
  EXPECT_TRUE(out_capture.wait_error(std::chrono::seconds(3)));
  EXPECT_FALSE(out_capture.error_text().empty());
  EXPECT_EQ(in_capture.errors(), 0);
  rig_->remove_input("gone_in");
  EXPECT_TRUE(in_capture.wait_error(std::chrono::seconds(3)));
  // Reported once, and destroying the failed streams is clean.
  s1.value().reset();
  s2.value().reset();
  EXPECT_EQ(out_capture.errors(), 1);
  EXPECT_EQ(in_capture.errors(), 1);
  EXPECT_EQ(find(rig_->backend().output_devices(), "gone_out"), nullptr);
}

// A paused stream stays open on its device but delivers nothing; played again it carries the
// sound on. A device that goes away while its stream is paused still reaches the error callback.
TEST_P(BackendContract, APausedStreamDeliversNothingUntilItPlaysAgain) {
  auto device = find(rig_->backend().output_devices(), "Meeting");
  ASSERT_NE(device, nullptr);
  auto config = device->default_output_config().value();
  Capture capture;
  auto stream = rig_->backend().build_input_stream(device, config, capture.callback(config.format), capture.on_error());
  ASSERT_TRUE(stream.ok()) << stream.error();
  ASSERT_TRUE(stream.value()->play().ok());
  rig_->play("Meeting", 0.5);
  const std::size_t window = config.sample_rate / 10 * config.channels;
  double got = 0;
  ASSERT_TRUE(wait_for_level(capture, window, 0.5 / std::sqrt(2.0), rig_->settle(), &got)) << "rms " << got;

  ASSERT_TRUE(stream.value()->pause().ok());
  const std::size_t paused_at = capture.count();
  // The tone plays on meanwhile; a span of it, not a rate: nothing at all may arrive.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(capture.count(), paused_at);

  ASSERT_TRUE(stream.value()->play().ok());
  ASSERT_TRUE(capture.wait_count(paused_at + window, rig_->settle()));
  EXPECT_TRUE(wait_for_level(capture, window, 0.5 / std::sqrt(2.0), rig_->settle(), &got)) << "rms " << got;
  rig_->stop_playing();
  EXPECT_EQ(capture.errors(), 0);

  ASSERT_TRUE(rig_->add_output("paused_out", SampleFormat::F32, 48000));
  auto out = find(rig_->backend().output_devices(), "paused_out");
  ASSERT_NE(out, nullptr);
  auto out_config = out->default_output_config().value();
  Capture gone;
  auto paused = rig_->backend().build_input_stream(out, out_config, gone.callback(out_config.format), gone.on_error());
  ASSERT_TRUE(paused.ok()) << paused.error();
  ASSERT_TRUE(paused.value()->play().ok());
  ASSERT_TRUE(paused.value()->pause().ok());
  rig_->remove_output("paused_out");
  EXPECT_TRUE(gone.wait_error(std::chrono::seconds(3)));
  paused.value().reset();
  EXPECT_EQ(gone.errors(), 1);
}

TEST_P(BackendContract, MetersPickOutTheSinkThatPlays) {
  rig_->play("MicFeed", 0.5);
  auto deadline = std::chrono::steady_clock::now() + rig_->settle() + std::chrono::seconds(1);
  float micfeed = 0, meeting = 1;
  while (std::chrono::steady_clock::now() < deadline) {
    auto levels = audio_meter::enumerate_render_endpoints(rig_->meter());
    for (const auto& l : levels) {
      if (l.name == "MicFeed") micfeed = l.peak;
      if (l.name == "Meeting") meeting = l.peak;
    }
    if (micfeed > 0.4f && meeting < 0.001f) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_NEAR(micfeed, 0.5f, 0.06f);
  EXPECT_LT(meeting, 0.001f);
  EXPECT_TRUE(audio_meter::render_endpoint_exists(rig_->meter(), "Meeting"));
  EXPECT_FALSE(audio_meter::render_endpoint_exists(rig_->meter(), "meeting"));  // exact friendly name only
  EXPECT_FALSE(audio_meter::render_endpoint_exists(rig_->meter(), "Meeting "));
}

INSTANTIATE_TEST_SUITE_P(Backends, BackendContract, ::testing::Values("fake", "pulse"),
                         [](const auto& param_info) { return param_info.param; });

// The server going away: live streams get their error, calls fail, and once the server is
// back the next call connects again.
TEST(PulseBackend, KilledDaemonGivesAnErrorAndThenReconnects) {
  char templ[] = "/tmp/vokt-pulse-private-XXXXXX";
  std::filesystem::path dir = ::mkdtemp(templ);
  {
    tp::PrivateDaemon daemon(dir);  // removes the folder
    if (!daemon.start()) GTEST_SKIP() << "could not start a private pulseaudio daemon";
    platform::pulse::PulseOptions options;
    options.server = daemon.server();
    options.call_timeout = std::chrono::milliseconds(2000);
    auto backend = platform::pulse::make_pulse_backend(options);

    auto sink = backend->default_output_device();
    ASSERT_NE(sink, nullptr);
    EXPECT_EQ(sink->name().value(), "Private");
    auto config = sink->default_output_config().value();
    Capture capture;
    auto stream = backend->build_input_stream(sink, config, capture.callback(config.format), capture.on_error());
    ASSERT_TRUE(stream.ok()) << stream.error();
    ASSERT_TRUE(stream.value()->play().ok());

    daemon.kill();
    EXPECT_TRUE(capture.wait_error(std::chrono::seconds(3)));
    EXPECT_FALSE(backend->output_devices().ok());
    EXPECT_EQ(backend->default_output_device(), nullptr);
    stream.value().reset();

    ASSERT_TRUE(daemon.start());
    Result<std::vector<DeviceHandle>> outputs = Error{""};
    for (int i = 0; i < 20 && !outputs.ok(); ++i) {
      outputs = backend->output_devices();
      if (!outputs.ok()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(outputs.ok()) << outputs.error();
    auto again = find(outputs, "Private");
    ASSERT_NE(again, nullptr);
    Capture second;
    auto restarted = backend->build_input_stream(again, config, second.callback(config.format), second.on_error());
    ASSERT_TRUE(restarted.ok()) << restarted.error();
    EXPECT_TRUE(restarted.value()->play().ok());
    restarted.value().reset();
    EXPECT_EQ(second.errors(), 0);
  }
}

// While a stream is paused its bytes stand still and time goes on: what follows a pause is dated
// from the server's figures after it. Dated by the count from before, the first block after a
// pause would lie the whole pause too early.
TEST(PulseBackend, AResumedStreamDatesWhatFollowsThePauseAfresh) {
  if (!tp::have_daemon()) GTEST_SKIP() << "PULSE_SERVER is not set: run under tests/harness/with-test-env.sh";
  using Steady = std::chrono::steady_clock;
  struct Block {
    std::optional<platform::CaptureTime> captured;
    Steady::time_point arrived;
  };
  struct Blocks {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Block> all;
    void add() {
      {
        std::lock_guard lock(mutex);
        all.push_back(Block{platform::current_capture_time(), Steady::now()});
      }
      changed.notify_all();
    }
    // The first dated block that arrived at or after `since`.
    std::optional<Block> wait_dated(Steady::time_point since, std::chrono::seconds timeout) {
      std::unique_lock lock(mutex);
      std::optional<Block> found;
      changed.wait_for(lock, timeout, [&] {
        for (const auto& b : all) {
          if (b.arrived >= since && b.captured) {
            found = b;
            return true;
          }
        }
        return false;
      });
      return found;
    }
  };
  auto blocks = std::make_shared<Blocks>();
  // A sink of its own: what other tests play elsewhere meanwhile does not matter.
  tp::ScopedModule sink("module-null-sink sink_name=pause_sink sink_properties=device.description=PauseSink");
  ASSERT_TRUE(sink.ok());
  auto backend = platform::pulse::make_pulse_backend();
  auto device = find(backend->output_devices(), "PauseSink");
  ASSERT_NE(device, nullptr);
  auto config = device->default_output_config().value();
  platform::DataCallback callback =
      config.format == SampleFormat::I16
          ? platform::DataCallback(
                platform::DataCallbackI16([blocks](std::span<const std::int16_t>) { blocks->add(); }))
          : platform::DataCallback(platform::DataCallbackF32([blocks](std::span<const float>) { blocks->add(); }));
  auto stream = backend->build_input_stream(device, config, std::move(callback), nullptr);
  ASSERT_TRUE(stream.ok()) << stream.error();
  char templ[] = "/tmp/vokt-pulse-pause-XXXXXX";
  std::filesystem::path dir = ::mkdtemp(templ);
  auto player = tp::play("pause_sink", tp::tone_file(dir, 1000, 0.3, 30));
  ASSERT_TRUE(stream.value()->play().ok());
  ASSERT_TRUE(blocks->wait_dated(Steady::time_point{}, std::chrono::seconds(10)));

  constexpr auto kPause = std::chrono::seconds(2);
  ASSERT_TRUE(stream.value()->pause().ok());
  std::this_thread::sleep_for(kPause);
  const auto resumed = Steady::now();
  ASSERT_TRUE(stream.value()->play().ok());
  auto first = blocks->wait_dated(resumed, std::chrono::seconds(10));
  ASSERT_TRUE(first);
  EXPECT_GT(*first->captured, resumed - kPause / 2)
      << "dated " << std::chrono::duration<double>(resumed - *first->captured).count() << " s before the resume";
  EXPECT_LE(*first->captured, first->arrived);
  player.reset();
  stream.value().reset();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

// A stream that starts asks the server for its timing at once; one ended before that answer is in
// must not be reached by it (the answer came to the freed stream when the server had not yet seen
// the stream go: a use after free under the address sanitizer).
TEST(PulseBackend, AStreamEndedBeforeItsTimingAnswerIsNotReachedByIt) {
  if (!tp::have_daemon()) GTEST_SKIP() << "PULSE_SERVER is not set: run under tests/harness/with-test-env.sh";
  tp::ScopedModule sink("module-null-sink sink_name=ended_sink sink_properties=device.description=EndedSink");
  ASSERT_TRUE(sink.ok());
  auto backend = platform::pulse::make_pulse_backend();
  auto device = find(backend->output_devices(), "EndedSink");
  ASSERT_NE(device, nullptr);
  auto config = device->default_output_config().value();
  for (int i = 0; i < 20; ++i) {
    Capture capture;
    auto stream = backend->build_input_stream(device, config, capture.callback(config.format), capture.on_error());
    ASSERT_TRUE(stream.ok()) << stream.error();
    ASSERT_TRUE(stream.value()->play().ok());
    stream.value().reset();
  }
  // The server answers in order: once a later call is answered, every answer to the ended streams
  // has been handled.
  EXPECT_NE(find(backend->output_devices(), "EndedSink"), nullptr);
}

// The meter's peak streams run from a reading until the meter rests, and a reading after the
// rest opens them again.
TEST(PulseEndpointMeter, RestingClosesItsStreams) {
  if (!tp::have_daemon()) GTEST_SKIP() << "PULSE_SERVER is not set: run under tests/harness/with-test-env.sh";
  auto meter_streams = [] { return tp::run("pactl list source-outputs | grep -c 'Vokt nivåmätare'"); };
  // The server drops a stream a moment after its client let it go.
  auto wait_for = [&](const std::function<bool(const std::string&)>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string count = meter_streams();
    while (!done(count) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      count = meter_streams();
    }
    return count;
  };
  auto meter = audio_meter::make_pulse_endpoint_meter();
  ASSERT_FALSE(audio_meter::enumerate_render_endpoints(*meter).empty());
  EXPECT_NE(meter_streams(), "0");
  meter->rest();
  EXPECT_EQ(wait_for([](const std::string& count) { return count == "0"; }), "0");
  ASSERT_FALSE(audio_meter::enumerate_render_endpoints(*meter).empty());
  EXPECT_NE(meter_streams(), "0");
}

// PulseAudio converts: a sink whose native format is neither float32 nor s16 is captured as
// float32.
TEST(PulseBackend, OtherNativeFormatsAreReportedAsFloat) {
  if (!tp::have_daemon()) GTEST_SKIP() << "PULSE_SERVER is not set: run under tests/harness/with-test-env.sh";
  tp::ScopedModule sink(
      "module-null-sink sink_name=s32sink format=s32le rate=32000 channels=1 "
      "sink_properties=device.description=S32");
  ASSERT_TRUE(sink.ok());
  auto backend = platform::pulse::make_pulse_backend();
  auto device = find(backend->output_devices(), "S32");
  ASSERT_NE(device, nullptr);
  auto config = device->default_output_config();
  ASSERT_TRUE(config.ok());
  EXPECT_EQ(config.value().format, SampleFormat::F32);
  EXPECT_EQ(config.value().sample_rate, 32000u);
  EXPECT_EQ(config.value().channels, 1);
  Capture capture;
  auto stream =
      backend->build_input_stream(device, config.value(), capture.callback(SampleFormat::F32), capture.on_error());
  ASSERT_TRUE(stream.ok()) << stream.error();
  ASSERT_TRUE(stream.value()->play().ok());
  char templ[] = "/tmp/vokt-pulse-s32-XXXXXX";
  std::filesystem::path dir = ::mkdtemp(templ);
  auto player = tp::play("s32sink", tp::tone_file(dir, 1000, 0.5, 10));
  double got = 0;
  EXPECT_TRUE(wait_for_level(capture, 3200, 0.5 / std::sqrt(2.0), std::chrono::milliseconds(4000), &got))
      << "rms " << got;
  player.reset();
  stream.value().reset();
  // The engine does not take unsigned 16-bit samples from PulseAudio.
  StreamConfig u16 = config.value();
  u16.format = SampleFormat::U16;
  EXPECT_FALSE(backend->build_input_stream(device, u16, platform::DataCallbackU16{}, nullptr).ok());
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

// The program reads its microphone and its loopback over one connection: a tone played into both
// arrives whole on both, however the reads are paced.
TEST(PulseBackend, TwoCapturesOnOneConnectionLoseNothing) {
  if (!tp::have_daemon()) GTEST_SKIP() << "PULSE_SERVER is not set: run under tests/harness/with-test-env.sh";
  char templ[] = "/tmp/vokt-pulse-whole-XXXXXX";
  std::filesystem::path dir = ::mkdtemp(templ);
  // Over the socket, as the program reads: every packet then comes in two reads.
  ASSERT_TRUE(platform::pulse::use_socket_transport(dir).ok());
  auto backend = platform::pulse::make_pulse_backend();
  const DeviceHandle devices[] = {find(backend->output_devices(), "Meeting"),
                                  find(backend->input_devices(), "FakeMic")};
  Capture captures[2];
  std::unique_ptr<platform::InputStream> streams[2];
  StreamConfig configs[2];
  for (int i = 0; i < 2; ++i) {
    ASSERT_NE(devices[i], nullptr);
    auto config = i == 0 ? devices[i]->default_output_config() : devices[i]->default_input_config();
    ASSERT_TRUE(config.ok());
    configs[i] = config.value();
    auto stream = backend->build_input_stream(devices[i], configs[i], captures[i].callback(configs[i].format),
                                              captures[i].on_error());
    ASSERT_TRUE(stream.ok()) << stream.error();
    streams[i] = std::move(stream).value();
    ASSERT_TRUE(streams[i]->play().ok());
  }
  constexpr double kSeconds = 4.0;
  const auto tone = tp::tone_file(dir, 1000, 0.5, kSeconds);
  // Reads that fall behind show after a while: the streams run a few seconds first.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  auto meeting = tp::play("meeting", tone);
  auto mic = tp::play("micfeed", tone);
  meeting->wait();
  mic->wait();
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i == 0 ? "Meeting" : "FakeMic");
    // The tone's end has come through once another half second followed it.
    const std::size_t channels = configs[i].channels;
    ASSERT_TRUE(
        captures[i].wait_count(captures[i].count() + configs[i].sample_rate / 2 * channels, std::chrono::seconds(20)));
    // A sine of amplitude 0.5 lies above 0.05 for all but 2 asin(0.1) / pi of its time.
    const double loud_share = 1.0 - 2.0 * std::asin(0.1) / kPi;
    const double arrived =
        static_cast<double>(captures[i].loud_frames(channels, 0.05f)) / configs[i].sample_rate / loud_share;
    EXPECT_NEAR(arrived, kSeconds, 0.1);
    EXPECT_EQ(captures[i].errors(), 0);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

TEST(PulseBackend, NoServerIsAnErrorWithinTheDeadline) {
  platform::pulse::PulseOptions options;
  options.server = "unix:/nonexistent/vokt/native";
  options.call_timeout = std::chrono::milliseconds(500);
  auto backend = platform::pulse::make_pulse_backend(options);
  auto t0 = std::chrono::steady_clock::now();
  auto devices = backend->input_devices();
  EXPECT_FALSE(devices.ok());
  EXPECT_EQ(backend->default_input_device(), nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
}

}  // namespace
}  // namespace vokt
