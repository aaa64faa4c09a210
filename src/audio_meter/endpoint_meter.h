#pragma once
// Render endpoint meters: which output devices play sound right now, with each one's current
// peak, independent of any loopback capture. Endpoints are named by their friendly names, the
// same text the audio back end reports as a device's name.
//
// An EndpointMeter is used from one thread (the audio monitor loop's) and kept for that
// thread's life.

#include <memory>
#include <string>
#include <vector>

#include "lib/core/result.h"

namespace vokt::audio_meter {

struct EndpointLevel {
  std::string name;
  float peak = 0.0f;  // 0.0 silence .. 1.0 full scale
};

class EndpointMeter {
 public:
  virtual ~EndpointMeter() = default;
  // All active render endpoints with their current peak, in the system's order. Endpoints
  // whose name or meter cannot be read are left out.
  virtual Result<std::vector<EndpointLevel>> levels() = 0;
  // Friendly names of all active render endpoints.
  virtual Result<std::vector<std::string>> names() = 0;
  // Nobody reads the levels for a while: what the meter keeps running between readings can
  // stop. The next reading starts it again (its peaks then count from that moment).
  virtual void rest() {}
};

// Never fails: an error logs "AUDIO METER: endpoint-enumerering misslyckades: {}" and gives an
// empty list.
std::vector<EndpointLevel> enumerate_render_endpoints(EndpointMeter& meter);

// True when an active endpoint has exactly this name. Never fails: an error logs
// "AUDIO METER: exists-kontroll misslyckades: {}" and answers true.
bool render_endpoint_exists(EndpointMeter& meter, const std::string& name);

}  // namespace vokt::audio_meter
