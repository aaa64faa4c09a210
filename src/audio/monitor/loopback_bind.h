#pragma once
// Binding the meeting channel: one attempt to start a loopback capture on the pinned output
// device or the default one, whose outcome waits in a one-slot result channel until the monitor
// loop polls it.

#include <optional>
#include <string>

#include "audio/capture.h"
#include "audio/channel.h"
#include "platform/audio/audio_backend.h"

namespace vokt::audio::monitor {

struct LoopbackBuild {
  // Present from a bind until the poll that collects its outcome.
  std::optional<Receiver<std::optional<LoopbackStream>>> receiver;
  // The pinned name the latest bind asked for; the monitor loop takes it out with the outcome.
  std::optional<std::string> pinned_request;

  bool idle() const { return !receiver.has_value(); }
};

enum class BuildState { NothingToReport, FinishedWithoutStream, FinishedWithStream };

struct BuildPoll {
  BuildState state = BuildState::NothingToReport;
  std::optional<LoopbackStream> stream;
};

// Runs to its end on the calling thread. `backend` may be null (no devices at all).
void bind_system_loopback(platform::AudioBackend* backend, LoopbackBuild& build, const CaptureTargets& targets,
                          const std::optional<std::string>& pinned);

// Never waits. Leaves pinned_request in place.
BuildPoll poll_loopback_build(LoopbackBuild& build);

}  // namespace vokt::audio::monitor
