/*
 * Builds one JSON event per tool call and posts it through a libcurl multi handle without waiting
 * for the answer. report_mcp_call fills a Transfer, attaches its easy handle to multi_ and files
 * it in transfers_ under that handle. perform then moves the sends on and frees those that have
 * finished, so a send advances only while perform keeps being called.
 */
#include "mcp/telemetry.h"

#include <stdexcept>
#include <vector>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

namespace vokt::mcp {
namespace {

bool starts_with_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// Returning the full byte count tells curl the data was taken; a smaller count would abort the
// transfer.
std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

}  // namespace

// curl keeps only pointers to the body and the header list, so a Transfer must outlive its send.
// It has no destructor for `easy` and `headers`: whoever drops one frees both.
struct Telemetry::Transfer {
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  std::string url;
  std::string body;
};

std::string plan_label(const Session& session) { return session.plan == "pro" ? "pro" : "free"; }

std::optional<std::string> capture_url(const Session& session) {
  if (!session.posthog_key || session.posthog_key->empty()) return std::nullopt;
  std::string host = session.posthog_host ? *session.posthog_host : std::string(kDefaultAnalyticsHost);
  while (!host.empty() && host.back() == '/') host.pop_back();
  if (!starts_with_ci(host, "http://") && !starts_with_ci(host, "https://")) return std::nullopt;
  for (const char c : host) {
    // Unsigned, so that bytes from 0x80 up do not compare as negative and get refused as control
    // characters.
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F) return std::nullopt;
  }
  return host + "/capture/";
}

std::string mcp_call_body(const Session& session, std::string_view tool, std::string_view plan,
                          std::string_view outcome, std::uint64_t duration_ms) {
  const nlohmann::json body = {
      {"api_key", session.posthog_key.value_or("")},
      {"distinct_id", session.user_id},
      {"event", "mcp_call"},
      {"properties",
       {{"app_version", session.app_version ? nlohmann::json(*session.app_version) : nlohmann::json()},
        {"duration_ms", duration_ms},
        {"outcome", outcome},
        {"plan", plan},
        {"platform", "desktop_mcp"},
        {"tool", tool}}}};
  // Invalid UTF-8 becomes the replacement character; the default handler would throw.
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Telemetry::Telemetry(long timeout_ms) : multi_(curl_multi_init()), timeout_ms_(timeout_ms) {
  if (multi_ == nullptr) throw std::runtime_error("curl_multi_init failed");
}

Telemetry::~Telemetry() {
  // Sends still under way are abandoned with the process: cleaning them up could wait for a
  // name lookup in progress, and nothing may hold up the exit.
  if (!transfers_.empty()) {
    // Kept reachable on purpose: the process ends right after this.
    static auto* abandoned = new std::vector<std::unique_ptr<Transfer>>();
    for (auto& [easy, transfer] : transfers_) abandoned->push_back(std::move(transfer));
    return;
  }
  curl_multi_cleanup(multi_);
}

void Telemetry::report_mcp_call(const Session& session, std::string_view tool, std::string_view plan,
                                std::string_view outcome, std::uint64_t duration_ms) {
  const auto url = capture_url(session);
  if (!url) return;
  auto transfer = std::make_unique<Transfer>();
  transfer->url = *url;
  transfer->body = mcp_call_body(session, tool, plan, outcome, duration_ms);
  transfer->easy = curl_easy_init();
  if (transfer->easy == nullptr) return;
  CURL* easy = transfer->easy;
  transfer->headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(easy, CURLOPT_URL, transfer->url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, timeout_ms_);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->headers);
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, transfer->body.c_str());
  curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(transfer->body.size()));
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard);
  // The transfer is not in transfers_ yet, so perform would never free these two.
  if (curl_multi_add_handle(multi_, easy) != CURLM_OK) {
    curl_slist_free_all(transfer->headers);
    curl_easy_cleanup(easy);
    return;
  }
  transfers_.emplace(easy, std::move(transfer));
  // May already finish and erase the transfer, so `easy` must not be used afterwards.
  perform();
}

void Telemetry::perform() {
  if (transfers_.empty()) return;
  int running = 0;
  curl_multi_perform(multi_, &running);
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    // Copied first, because removing the handle invalidates `msg`. The transfer's result is not
    // read: failed and successful sends are cleaned up alike.
    CURL* easy = msg->easy_handle;
    curl_multi_remove_handle(multi_, easy);
    const auto it = transfers_.find(easy);
    if (it != transfers_.end()) {
      curl_slist_free_all(it->second->headers);
      transfers_.erase(it);
    }
    curl_easy_cleanup(easy);
  }
}

}  // namespace vokt::mcp
