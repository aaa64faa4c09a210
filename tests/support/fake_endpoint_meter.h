#pragma once
// An endpoint meter whose endpoints and failures the test sets.

#include <mutex>
#include <string>
#include <vector>

#include "audio_meter/endpoint_meter.h"

namespace vokt::audio_meter {

// A meter whose endpoints and failures the test sets.
class FakeEndpointMeter : public EndpointMeter {
 public:
  void set_levels(std::vector<EndpointLevel> levels);
  void set_error(std::string text);  // empty: works
  int calls() const;
  int rests() const;  // how often the meter was let rest

  Result<std::vector<EndpointLevel>> levels() override;
  Result<std::vector<std::string>> names() override;
  void rest() override;

 private:
  mutable std::mutex mutex_;
  std::vector<EndpointLevel> levels_;
  std::string error_;
  int calls_ = 0;
  int rests_ = 0;
};

}  // namespace vokt::audio_meter
