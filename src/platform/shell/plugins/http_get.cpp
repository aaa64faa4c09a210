/*
 * Both entry points build a Transfer and run it through perform, which sets up one libcurl handle,
 * blocks until the exchange ends and turns the result into a status. Meanwhile libcurl calls
 * collect with pieces of the body; collect stores and counts them, and stops the exchange by
 * returning 0 after noting the reason in the Transfer. perform reads those notes before libcurl's
 * own code, since such a stop would otherwise pass for a network failure. The network flag reaches
 * the caller through http_get_to_file; http_get drops it.
 */
#include "platform/shell/plugins/http_get.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "lib/core/fd_io.h"
#include "lib/logging/log_line.h"
#include "platform/release/os_reason.h"

namespace vokt::shell::plugins {

namespace {

struct EasyDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

// Shared by perform and collect for one exchange. perform sets `curl` and frees that handle on
// return, so the callers may read the other results afterwards but not use `curl`.
struct Transfer {
  CURL* curl = nullptr;
  const HttpGetOptions* options = nullptr;
  int fd = -1;  // the body goes here when set, else into `body`
  std::vector<std::uint8_t> body;
  std::size_t received = 0;
  bool started = false;
  bool too_large = false;
  int write_error = 0;
};

size_t collect(char* data, size_t size, size_t items, void* arg) {
  auto* transfer = static_cast<Transfer*>(arg);
  const std::size_t length = size * items;
  if (!transfer->started) {
    transfer->started = true;
    if (transfer->options->on_start) {
      // The first piece of the body arrives after the headers, so the announced length can be
      // asked for here; it stays -1 when the server gave none.
      curl_off_t announced = -1;
      curl_easy_getinfo(transfer->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
      transfer->options->on_start(announced >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(announced))
                                                 : std::nullopt);
    }
  }
  // Checked before storing, so the piece that would cross the limit is dropped whole: with the
  // default 1048576, 1048000 received and 1000 more gives 1049000, and the transfer ends.
  if (transfer->received + length > transfer->options->max_bytes) {
    transfer->too_large = true;
    return 0;  // ends the transfer
  }
  if (transfer->fd >= 0) {
    transfer->write_error = write_all_or_errno(transfer->fd, data, length);
    if (transfer->write_error != 0) return 0;
  } else {
    transfer->body.insert(transfer->body.end(), data, data + length);
  }
  transfer->received += length;
  if (transfer->options->on_chunk && length > 0) transfer->options->on_chunk(length);
  return length;
}

void global_init() {
  static std::once_flag once;
  // libcurl's global set-up must not run in several threads at once; the flag makes later callers
  // wait for the first and then skip it.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string network_reason(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return "servern hittades inte";
    case CURLE_COULDNT_CONNECT: return "servern svarar inte";
    case CURLE_OPERATION_TIMEDOUT: return "servern svarade inte i tid";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM: return "den säkra anslutningen till servern kunde inte upprättas";
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING: return "anslutningen bröts";
    default: return "nätverksfel";
  }
}

struct Outcome {
  Status status = ok_status();
  bool network = false;
};

Outcome perform(const std::string& url, const HttpGetOptions& options, Transfer& transfer) {
  if (!url.starts_with("https://") && !url.starts_with("http://"))
    return {Error{fmt::format("Adressen {} är inte en http- eller https-adress", url)}};
  global_init();
  std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
  if (!curl) return {Error{"Nätverket kunde inte användas"}};
  transfer.curl = curl.get();
  transfer.options = &options;
  // Starts out empty because libcurl may fail without writing a text; the log line then falls back
  // to curl_easy_strerror.
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from using signals for its time-outs, which would affect the other threads of
  // the process.
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT_MS, 30000L);
  curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_TIME, 60L);
  if (options.timeout) curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout->count()));
  curl_easy_setopt(curl.get(), CURLOPT_USERAGENT, "Vokt-updater");

  const CURLcode code = curl_easy_perform(curl.get());
  // collect may never run for an empty body, so the start is reported here with length 0.
  if (code == CURLE_OK && !transfer.started && options.on_start) options.on_start(std::uint64_t{0});
  // These two come before the look at `code`: a 0 from collect makes libcurl answer a write error,
  // and trying again would not help.
  if (transfer.too_large) return {Error{fmt::format("Svaret från {} är för stort", url)}};
  if (transfer.write_error != 0)
    return {
        Error{fmt::format("Hämtningen av {} kunde inte sparas: {}", url, release::os_reason(transfer.write_error))}};
  if (code == CURLE_PARTIAL_FILE) return {Error{fmt::format("Hämtningen av {} bröts av", url)}, true};
  if (code != CURLE_OK) {
    log_line(
        fmt::format("UPDATER: hämtningen av {} misslyckades: {}", url, errbuf[0] ? errbuf : curl_easy_strerror(code)),
        LogStream::Stderr);
    return {Error{fmt::format("Hämtningen av {} misslyckades: {}", url, network_reason(code))}, true};
  }
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  // Redirects are not followed, so a 301 ends here too. 503, 408 and 429 count as worth another
  // try; 404 and 301 do not.
  if (status != 200)
    return {Error{fmt::format("Servern svarade {} på {}", status, url)},
            status >= 500 || status == 408 || status == 429};
  curl_off_t announced = -1;
  curl_easy_getinfo(curl.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
  if (announced >= 0 && static_cast<std::uint64_t>(announced) != transfer.received)
    return {Error{fmt::format("Hämtningen av {} bröts av", url)}, true};
  return {};
}

}  // namespace

Result<std::vector<std::uint8_t>> http_get(const std::string& url, const HttpGetOptions& options) {
  Transfer transfer;
  Outcome outcome = perform(url, options, transfer);
  if (!outcome.status) return Error{outcome.status.error()};
  return std::move(transfer.body);
}

// The body is written before the status is known, so after a failure `fd` may hold part of a file
// or the text of an error answer. The descriptor is neither rewound nor closed here.
HttpFileOutcome http_get_to_file(const std::string& url, const HttpGetOptions& options, int fd) {
  Transfer transfer;
  transfer.fd = fd;
  Outcome outcome = perform(url, options, transfer);
  return {std::move(outcome.status), outcome.network};
}

}  // namespace vokt::shell::plugins
