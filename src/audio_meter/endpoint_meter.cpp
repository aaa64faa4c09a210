/*
 * Turns failed meter readings into plain answers for callers, logging the error and falling back
 * to a fixed result.
 */
#include "audio_meter/endpoint_meter.h"

#include "lib/logging/log_line.h"

namespace vokt::audio_meter {

std::vector<EndpointLevel> enumerate_render_endpoints(EndpointMeter& meter) {
  auto levels = meter.levels();
  if (!levels) {
    log_errf("AUDIO METER: endpoint-enumerering misslyckades: {}", levels.error());
    return {};
  }
  return std::move(levels).value();
}

bool render_endpoint_exists(EndpointMeter& meter, const std::string& name) {
  auto names = meter.names();
  if (!names) {
    log_errf("AUDIO METER: exists-kontroll misslyckades: {}", names.error());
    // A failed listing proves nothing about the endpoint, so it is not reported as gone.
    return true;
  }
  for (const auto& candidate : names.value()) {
    if (candidate == name) return true;
  }
  return false;
}

}  // namespace vokt::audio_meter
