#pragma once
// One "mcp_call" analytics event per tool call, sent in the background on the server's loop and
// dropped unread: it never delays an answer or the exit.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "mcp/session.h"

typedef void CURLM;
typedef void CURL;

namespace vokt::mcp {

// The analytics service's EU capture host, used when the session names none.
inline constexpr std::string_view kDefaultAnalyticsHost = "https://eu.i.posthog.com";

// "pro" only for exactly "pro", else "free".
std::string plan_label(const Session& session);

// The capture address, or nothing when no event may be sent: no key, or a host that is not a
// plain http or https address.
std::optional<std::string> capture_url(const Session& session);

std::string mcp_call_body(const Session& session, std::string_view tool, std::string_view plan,
                          std::string_view outcome, std::uint64_t duration_ms);

class Telemetry {
 public:
  // `timeout_ms` bounds each request in all, from sending to the complete response.
  explicit Telemetry(long timeout_ms = 3000);
  Telemetry(const Telemetry&) = delete;
  Telemetry& operator=(const Telemetry&) = delete;
  ~Telemetry();

  // Starts the send and returns at once; failures are dropped.
  void report_mcp_call(const Session& session, std::string_view tool, std::string_view plan, std::string_view outcome,
                       std::uint64_t duration_ms);

  // Drives the transfers under way; called by the loop after every wake-up.
  void perform();
  CURLM* multi() const { return multi_; }
  std::size_t in_flight() const { return transfers_.size(); }

 private:
  struct Transfer;
  CURLM* multi_ = nullptr;
  long timeout_ms_;
  std::unordered_map<CURL*, std::unique_ptr<Transfer>> transfers_;
};

}  // namespace vokt::mcp
