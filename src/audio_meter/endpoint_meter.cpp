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
    return true;
  }
  for (const auto& candidate : names.value()) {
    if (candidate == name) return true;
  }
  return false;
}

void FakeEndpointMeter::set_levels(std::vector<EndpointLevel> levels) {
  std::lock_guard guard(mutex_);
  levels_ = std::move(levels);
}

void FakeEndpointMeter::set_error(std::string text) {
  std::lock_guard guard(mutex_);
  error_ = std::move(text);
}

int FakeEndpointMeter::calls() const {
  std::lock_guard guard(mutex_);
  return calls_;
}

Result<std::vector<EndpointLevel>> FakeEndpointMeter::levels() {
  std::lock_guard guard(mutex_);
  ++calls_;
  if (!error_.empty()) return Error{error_};
  return levels_;
}

Result<std::vector<std::string>> FakeEndpointMeter::names() {
  std::lock_guard guard(mutex_);
  ++calls_;
  if (!error_.empty()) return Error{error_};
  std::vector<std::string> out;
  for (const auto& level : levels_) out.push_back(level.name);
  return out;
}

}  // namespace vokt::audio_meter
