#include "platform/shell/plugins/http_get.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include <fmt/format.h>

namespace vokt::shell::plugins {

namespace {

struct EasyDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

struct Transfer {
  CURL* curl = nullptr;
  const HttpGetOptions* options = nullptr;
  std::vector<std::uint8_t> body;
  bool started = false;
  bool too_large = false;
};

size_t collect(char* data, size_t size, size_t items, void* arg) {
  auto* transfer = static_cast<Transfer*>(arg);
  const std::size_t length = size * items;
  if (!transfer->started) {
    transfer->started = true;
    if (transfer->options->on_start) {
      curl_off_t announced = -1;
      curl_easy_getinfo(transfer->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
      transfer->options->on_start(announced >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(announced))
                                                 : std::nullopt);
    }
  }
  if (transfer->body.size() + length > transfer->options->max_bytes) {
    transfer->too_large = true;
    return 0;  // ends the transfer
  }
  transfer->body.insert(transfer->body.end(), data, data + length);
  if (transfer->options->on_chunk && length > 0) transfer->options->on_chunk(length);
  return length;
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

Result<std::vector<std::uint8_t>> http_get(const std::string& url, const HttpGetOptions& options) {
  if (!url.starts_with("https://") && !url.starts_with("http://"))
    return Error{fmt::format("Adressen {} är inte en http- eller https-adress", url)};
  global_init();
  std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
  if (!curl) return Error{"Nätverket kunde inte användas"};
  Transfer transfer;
  transfer.curl = curl.get();
  transfer.options = &options;
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 0L);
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
  if (code == CURLE_OK && !transfer.started && options.on_start) options.on_start(std::uint64_t{0});
  if (transfer.too_large) return Error{fmt::format("Svaret från {} är för stort", url)};
  if (code == CURLE_PARTIAL_FILE) return Error{fmt::format("Hämtningen av {} bröts av", url)};
  if (code != CURLE_OK)
    return Error{fmt::format("Hämtningen av {} misslyckades: {}", url, errbuf[0] ? errbuf : curl_easy_strerror(code))};
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) return Error{fmt::format("Servern svarade {} på {}", status, url)};
  curl_off_t announced = -1;
  curl_easy_getinfo(curl.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
  if (announced >= 0 && static_cast<std::uint64_t>(announced) != transfer.body.size())
    return Error{fmt::format("Hämtningen av {} bröts av", url)};
  return std::move(transfer.body);
}

}  // namespace vokt::shell::plugins
