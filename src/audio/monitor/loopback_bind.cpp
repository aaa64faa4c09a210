/*
 * Tries the pinned output device first and the default one second, then hands the result over
 * through a channel. The bind leaves the receiver in LoopbackBuild, and the first poll that finds
 * an outcome removes it again, which makes the build idle. A build therefore reports its outcome
 * once, and polls after that have nothing to report.
 */
#include "audio/monitor/loopback_bind.h"

#include "lib/logging/log_line.h"

namespace vokt::audio::monitor {
namespace {

platform::DeviceHandle find_output_device(platform::AudioBackend& backend, const std::string& name) {
  auto devices = backend.output_devices();
  if (!devices) return nullptr;
  for (const auto& device : devices.value()) {
    auto device_name = device->name();
    // A device whose name cannot be read is passed over, and the first exact match wins.
    if (device_name && device_name.value() == name) return device;
  }
  return nullptr;
}

}  // namespace

void bind_system_loopback(platform::AudioBackend* backend, LoopbackBuild& build, const CaptureTargets& targets,
                          const std::optional<std::string>& pinned) {
  build.pinned_request = pinned;
  auto channel = make_channel<std::optional<LoopbackStream>>();

  std::optional<LoopbackStream> outcome;
  bool decided = false;
  if (pinned) {
    auto device = backend ? find_output_device(*backend, *pinned) : nullptr;
    if (device) {
      outcome = build_loopback_stream(*backend, device, targets);
      if (outcome) {
        // Set only when the pinned device gave a stream, so both a missing device and a failed
        // start go on to the default.
        decided = true;
      } else {
        log_errf("DEBUG: Pinned device {} failed to start, falling back to default", *pinned);
      }
    } else {
      log_errf("DEBUG: Pinned output device {} not found, falling back to default", *pinned);
    }
  }
  if (!decided) {
    auto device = backend ? backend->default_output_device() : nullptr;
    if (device) {
      outcome = build_loopback_stream(*backend, device, targets);
    } else {
      log_errf("DEBUG: No output device found");
    }
  }

  // Sent even when empty: a failed bind arrives as a message without a stream, while a closed
  // channel means that no outcome was sent.
  channel.sender.send(std::move(outcome));
  channel.sender.reset();
  // An older receiver still in place goes now, with any stream it held.
  build.receiver.reset();
  build.receiver.emplace(std::move(channel.receiver));
}

BuildPoll poll_loopback_build(LoopbackBuild& build) {
  if (!build.receiver) return {};
  std::optional<LoopbackStream> message;
  switch (build.receiver->try_recv(message)) {
    case RecvStatus::Timeout: return {};
    case RecvStatus::Closed:
      build.receiver.reset();
      log_errf("DEBUG: MÖTET-byggtråden försvann utan resultat");
      return BuildPoll{BuildState::FinishedWithoutStream, std::nullopt};
    case RecvStatus::Message: break;
  }
  build.receiver.reset();
  if (!message) return BuildPoll{BuildState::FinishedWithoutStream, std::nullopt};
  return BuildPoll{BuildState::FinishedWithStream, std::move(message)};
}

}  // namespace vokt::audio::monitor
