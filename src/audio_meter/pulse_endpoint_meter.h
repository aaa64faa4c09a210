#pragma once
// Endpoint meters over PulseAudio: one peak-detect record stream on the monitor source of every
// sink. A sink's peak is the highest value its meter delivered in about the last second. The
// meter keeps its own server connection; when a query fails the connection is dropped and the
// next call connects again.

#include <memory>

#include "audio_meter/endpoint_meter.h"
#include "platform/audio/pulse/pulse_connection.h"

namespace vokt::audio_meter {

std::unique_ptr<EndpointMeter> make_pulse_endpoint_meter(platform::pulse::PulseOptions options = {});

}  // namespace vokt::audio_meter
