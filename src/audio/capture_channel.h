#pragma once
// The two channels the engine captures: the user's microphone and the meeting's loopback.

#include <cstddef>

namespace vokt::audio {

enum class CaptureChannel : std::size_t { Mic = 0, System = 1 };

// The channel's name where the user or the library sees it: speaker labels, log lines.
constexpr const char* channel_label(CaptureChannel channel) { return channel == CaptureChannel::Mic ? "DU" : "MÖTET"; }

// The name of the channel's processor thread (ASCII: tools that list threads show it as is).
constexpr const char* processor_thread_name(CaptureChannel channel) {
  return channel == CaptureChannel::Mic ? "vokt-du" : "vokt-motet";
}

constexpr std::size_t channel_index(CaptureChannel channel) { return static_cast<std::size_t>(channel); }

}  // namespace vokt::audio
