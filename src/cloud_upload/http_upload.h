#pragma once
// The multipart POST of a recording, through libcurl.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/core/result.h"

namespace vokt::cloud_upload {

struct UploadRequest {
  std::string url;  // the checked, normalised address
  std::string token;
  std::vector<std::pair<std::string, std::string>> fields;
  std::vector<std::uint8_t> file_bytes;
  std::string file_name;
  std::string mime_type;
  std::optional<std::string> idempotency_key;
  // Total time limit of the exchange, body included; none = no time limits at all.
  std::optional<std::chrono::milliseconds> timeout;
  // Connect time-out, applied only together with `timeout`.
  std::chrono::milliseconds connect_timeout{30000};
};

struct HttpAnswer {
  std::uint16_t status = 0;
  std::string body;  // decoded as UTF-8, invalid sequences replaced by U+FFFD
};

// Sends once, never retries, never follows a redirect. Any failure of the exchange,
// a body that breaks off included, is "NETWORK: {}". A header value with a control character
// fails the same way before any connection is made.
Result<HttpAnswer> send_upload_request(const UploadRequest& request);

}  // namespace vokt::cloud_upload
