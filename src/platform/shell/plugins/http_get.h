#pragma once
// Plain GET requests of the updater, through libcurl: http and https only, no redirects, the
// body in memory or streamed into a file, with a size limit, and the body's chunks reported as
// they arrive. Error texts are Swedish; libcurl's own text goes to the log.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/core/result.h"

namespace vokt::shell::plugins {

struct HttpGetOptions {
  std::size_t max_bytes = 1 << 20;
  // Limit of the whole exchange; nothing: only a stalled transfer (no byte for a minute) ends it.
  std::optional<std::chrono::milliseconds> timeout;
  // Called once the headers are in, with the announced length when the server gave one.
  std::function<void(std::optional<std::uint64_t>)> on_start;
  // Called with the length of every chunk of the body.
  std::function<void(std::size_t)> on_chunk;
};

// The body of a 200 answer; every other status, a failed or broken-off exchange and a body
// longer than announced or than the limit is an error.
Result<std::vector<std::uint8_t>> http_get(const std::string& url, const HttpGetOptions& options);

struct HttpFileOutcome {
  Status status = ok_status();
  // The failure lay with the network or the server (a lost connection, a time-out, a 5xx
  // answer): trying again may help.
  bool network = false;
};

// As http_get, but the body is written to `fd` as it arrives; nothing of it is held.
HttpFileOutcome http_get_to_file(const std::string& url, const HttpGetOptions& options, int fd);

}  // namespace vokt::shell::plugins
