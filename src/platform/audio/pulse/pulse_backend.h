#pragma once
// The PulseAudio audio back end. Input devices are the sources that are not monitors; output
// devices are the sinks, and an input stream on a sink records its monitor source (loopback).
// Devices are named by their description and opened by their PulseAudio name. When the default
// source is a monitor there is no default input device.
//
// Every stream is opened with PA_STREAM_DONT_MOVE and a fragment of about 20 ms. A stream whose
// device goes away, or whose connection to the server is lost, reaches its error callback once;
// the next call on the back end connects again.

#include <memory>

#include "platform/audio/audio_backend.h"
#include "platform/audio/pulse/pulse_connection.h"

namespace vokt::platform::pulse {

std::shared_ptr<AudioBackend> make_pulse_backend(PulseOptions options = {});

}  // namespace vokt::platform::pulse
