/*
 * Answers levels and names from one list that the test sets, or with the test's error text while
 * that is not empty. One mutex guards it all, so the test can change the answers while another
 * thread polls.
 */
#include "support/fake_endpoint_meter.h"

namespace vokt::audio_meter {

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

int FakeEndpointMeter::rests() const {
  std::lock_guard guard(mutex_);
  return rests_;
}

void FakeEndpointMeter::rest() {
  std::lock_guard guard(mutex_);
  ++rests_;
}

Result<std::vector<EndpointLevel>> FakeEndpointMeter::levels() {
  std::lock_guard guard(mutex_);
  // Counted before the error check, so failed calls count too; names() adds to the same counter.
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
