/*
 * Sends one multipart POST with libcurl and blocks until the answer is complete. The file part is
 * streamed from the caller's buffer through a cursor that the read and seek callbacks share, while
 * the answer is gathered in a local string. Header values are checked before libcurl is touched,
 * and the handles are owned by smart pointers so that every early return frees them.
 */
#include "cloud_upload/http_upload.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "lib/core/utf8.h"

namespace vokt::cloud_upload {

namespace {

struct EasyDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct MimeDeleter {
  void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

bool has_control_char(std::string_view value) {
  return std::any_of(value.begin(), value.end(), [](char c) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would count
    // as control characters. Tab, CR, LF and NUL are all refused.
    auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
  });
}

// Points at the request's bytes without copying them, so the request must outlive the transfer.
struct ByteCursor {
  const std::vector<std::uint8_t>* bytes;
  std::size_t pos = 0;
};

// Hands out at most what libcurl has room for. Once the cursor reaches the end this returns 0,
// which libcurl takes as the end of the data.
size_t read_part(char* buffer, size_t size, size_t items, void* arg) {
  auto* cursor = static_cast<ByteCursor*>(arg);
  std::size_t room = size * items;
  std::size_t left = cursor->bytes->size() - cursor->pos;
  std::size_t take = std::min(room, left);
  if (take > 0) std::memcpy(buffer, cursor->bytes->data() + cursor->pos, take);
  cursor->pos += take;
  return take;
}

// Lets libcurl rewind the part when it must send the body again. Only absolute positions from 0 up
// to and including the size are accepted, so pos never passes the end and the subtraction in
// read_part cannot wrap.
int seek_part(void* arg, curl_off_t offset, int origin) {
  auto* cursor = static_cast<ByteCursor*>(arg);
  if (origin != SEEK_SET || offset < 0 || static_cast<std::uint64_t>(offset) > cursor->bytes->size()) {
    return CURL_SEEKFUNC_CANTSEEK;
  }
  cursor->pos = static_cast<std::size_t>(offset);
  return CURL_SEEKFUNC_OK;
}

// Returning any other count than the one received would make libcurl abort the transfer.
size_t collect_body(char* data, size_t size, size_t items, void* arg) {
  static_cast<std::string*>(arg)->append(data, size * items);
  return size * items;
}

void global_init() {
  // Uploads may start on several threads; call_once runs the process-wide setup a single time and
  // makes the others wait for it.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string network_error(CURLcode code, const char* errbuf) {
  // The buffer holds the more detailed text but may be left empty, in which case the general text
  // for the code is used.
  return fmt::format("NETWORK: {}", errbuf && errbuf[0] ? errbuf : curl_easy_strerror(code));
}

}  // namespace

Result<HttpAnswer> send_upload_request(const UploadRequest& request) {
  // Refused before anything is sent, so a token cannot smuggle headers into the request.
  if (has_control_char(request.token)) {
    return Error{"NETWORK: invalid value for header Authorization (control character)"};
  }
  if (request.idempotency_key && has_control_char(*request.idempotency_key)) {
    return Error{"NETWORK: invalid value for header X-Idempotency-Key (control character)"};
  }

  global_init();
  std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
  if (!curl) return Error{"NETWORK: the HTTP client could not be created"};
  char errbuf[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, errbuf);

  std::unique_ptr<curl_mime, MimeDeleter> mime(curl_mime_init(curl.get()));
  if (!mime) return Error{"NETWORK: the HTTP client could not be created"};
  ByteCursor cursor{&request.file_bytes};
  curl_mimepart* file = curl_mime_addpart(mime.get());
  curl_mime_name(file, "file");
  // Passing the size up front lets libcurl announce the length of the body.
  curl_mime_data_cb(file, static_cast<curl_off_t>(request.file_bytes.size()), read_part, seek_part, nullptr, &cursor);
  curl_mime_filename(file, request.file_name.c_str());
  if (CURLcode rc = curl_mime_type(file, request.mime_type.c_str()); rc != CURLE_OK) {
    return Error{curl_easy_strerror(rc)};
  }
  for (const auto& [name, value] : request.fields) {
    curl_mimepart* part = curl_mime_addpart(mime.get());
    curl_mime_name(part, name.c_str());
    // The explicit length keeps a value with a NUL byte whole.
    curl_mime_data(part, value.data(), value.size());
  }

  curl_slist* headers = nullptr;
  auto append = [&headers](const std::string& line) {
    curl_slist* next = curl_slist_append(headers, line.c_str());
    // A failed append returns null and leaves the old list intact. Keeping the old head lets
    // header_guard free what was already built.
    if (next) headers = next;
    return next != nullptr;
  };
  std::unique_ptr<curl_slist, SlistDeleter> header_guard;
  bool built = append("Authorization: Bearer " + request.token);
  if (request.idempotency_key) built = built && append("X-Idempotency-Key: " + *request.idempotency_key);
  // No "Expect: 100-continue" round trip before the body.
  built = built && append("Expect:");
  header_guard.reset(headers);
  if (!built) return Error{"NETWORK: the HTTP client could not be created"};

  std::string body;
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect is not followed, so its 3xx status reaches the caller like any other answer.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from using signals for time-outs, which would be unsafe in a program with
  // several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  if (request.timeout) {
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
    // libcurl reads 0 as no limit, so a requested time-out of 0 becomes 1 ms.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(request.timeout->count(), 1)));
  }

  CURLcode rc = curl_easy_perform(h);
  // An HTTP error status is not a failure here: a 404 or 500 leaves rc at CURLE_OK and is returned
  // with its body.
  if (rc != CURLE_OK) return Error{network_error(rc, errbuf)};
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  HttpAnswer answer;
  answer.status = static_cast<std::uint16_t>(std::clamp<long>(status, 0, 65535));
  answer.body = utf8_lossy(body);
  return answer;
}

}  // namespace vokt::cloud_upload
