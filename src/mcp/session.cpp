/*
 * Reads the stored session record, checks it strictly and sorts the outcome into missing, invalid,
 * expired or valid. The file's bytes go through the parser, whose helpers throw on the first
 * fault; the parser turns that into an error value, and the reader reduces it to a state. Writing
 * uses the same keys, so a written record can be read back. Small helpers for the clock, folder
 * comparison and system error texts stand beside this path, and no state is kept between calls.
 */
#include "mcp/session.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lib/core/json_limits.h"
#include "lib/paths/folders.h"

namespace vokt::mcp {
namespace {

using nlohmann::json;

// Thrown by the helpers below and caught in parse_session, so it must not escape from other
// callers. It does not derive from std::exception, and a handler for that type would miss it.
struct SessionFault {
  std::string text;
};

// Parses strictly: a key that occurs twice in the record, nesting deeper than the JSON depth limit
// and a NUL byte anywhere are faults. The values of keys other than the record's are skipped
// whatever they hold, so keys inside them are not compared.
json parse_strict(std::string_view text) {
  // Checked on the raw text before the parser starts, so the callback below never meets such
  // input.
  switch (json_text_fault(text)) {
    case JsonTextFault::NulByte: throw SessionFault{"ogiltigt tecken (NUL) i texten"};
    case JsonTextFault::TooDeep: throw SessionFault{"för djup nästling"};
    case JsonTextFault::None: break;
  }
  std::set<std::string> keys;  // the record's own keys
  // One entry per open container, true for an object and false for an array. Its size is the
  // current depth.
  std::vector<bool> is_object;
  auto callback = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
      case json::parse_event_t::array_start: is_object.push_back(event == json::parse_event_t::object_start); break;
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        if (!is_object.empty()) is_object.pop_back();
        break;
      case json::parse_event_t::key:
        // Size 1 with an object in front means the key belongs to the record itself. {"a":1,"a":2}
        // is a fault, while {"a":{"x":1,"x":2}} passes because the inner keys arrive at size 2.
        // Without this check the parser would quietly keep one of the two values.
        if (is_object.size() == 1 && is_object.front() && !keys.insert(parsed.get<std::string>()).second) {
          throw SessionFault{fmt::format("nyckeln \"{}\" förekommer två gånger", parsed.get<std::string>())};
        }
        break;
      case json::parse_event_t::value: break;
    }
    // Returning false would make the parser drop the element from the result.
    return true;
  };
  // The last two arguments let syntax errors throw, which parse_session catches as
  // json::exception, and make comments in the text an error.
  return json::parse(text.begin(), text.end(), callback, true, false);
}

// Null counts as missing. An empty string passes here; read_session decides which fields must not
// be empty.
std::string required_text(const json& doc, const char* key) {
  const auto it = doc.find(key);
  if (it == doc.end() || it->is_null()) throw SessionFault{fmt::format("fältet \"{}\" saknas", key)};
  if (!it->is_string()) throw SessionFault{fmt::format("fältet \"{}\" ska vara en text", key)};
  return it->get<std::string>();
}

// A missing key and null mean the same, which matches serialize_session writing null for an absent
// value.
std::optional<std::string> optional_text(const json& doc, const char* key) {
  const auto it = doc.find(key);
  if (it == doc.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw SessionFault{fmt::format("fältet \"{}\" ska vara en text eller null", key)};
  return it->get<std::string>();
}

// Splits on slashes and drops empty parts and ".", so "/a//b/./" gives "/", "a", "b". The root is
// an element of its own, which keeps "/a" apart from "a". A ".." is kept as it stands.
std::vector<std::string> path_elements(const std::filesystem::path& p) {
  std::vector<std::string> elements;
  const std::string& s = p.native();
  if (!s.empty() && s.front() == '/') elements.emplace_back("/");
  std::size_t pos = 0;
  while (pos <= s.size()) {
    const std::size_t next = std::min(s.find('/', pos), s.size());
    std::string part = s.substr(pos, next - pos);
    if (!part.empty() && part != ".") elements.push_back(std::move(part));
    // When no slash is left, `next` is the length, so this steps past the end and stops the loop.
    pos = next + 1;
  }
  return elements;
}

}  // namespace

// Checks form and types but not expiry, and reports the first fault met. Both kinds of exception
// become an Error here.
Result<Session> parse_session(std::string_view text) {
  // A byte-order mark is not JSON: the file is written without one.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return Error{"ogiltigt tecken i början av texten"};
  try {
    const json doc = parse_strict(text);
    if (!doc.is_object()) throw SessionFault{"texten är inget JSON-objekt"};
    Session s;
    s.user_id = required_text(doc, "user_id");
    s.token = required_text(doc, "token");
    s.plan = required_text(doc, "plan");
    const auto exp = doc.find("exp");
    if (exp == doc.end() || exp->is_null()) throw SessionFault{"fältet \"exp\" saknas"};
    // Must come before the test for any integer, which is also true for unsigned values. The
    // library stores non-negative numbers as unsigned, so 9223372036854775808 arrives here and is
    // refused instead of wrapping to a negative time.
    if (exp->is_number_unsigned()) {
      const auto u = exp->get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(INT64_MAX)) throw SessionFault{"fältet \"exp\" ryms inte i 64 bitar"};
      s.exp = static_cast<std::int64_t>(u);
    } else if (exp->is_number_integer()) {
      s.exp = exp->get<std::int64_t>();
    } else {
      // Also reached by 1700000000.0, which the parser stores as a floating-point number.
      throw SessionFault{"fältet \"exp\" ska vara ett heltal"};
    }
    s.api_base = required_text(doc, "api_base");
    s.posthog_key = optional_text(doc, "posthog_key");
    s.posthog_host = optional_text(doc, "posthog_host");
    s.app_version = optional_text(doc, "app_version");
    return s;
  } catch (const SessionFault& fault) {
    return Error{fault.text};
  } catch (const json::exception& e) {
    return Error{e.what()};
  }
}

// The ordered type keeps the keys in the order written here, where plain json would sort them.
// Absent optional fields are written as null, so the set of keys is the same in each record.
std::string serialize_session(const Session& s) {
  auto optional = [](const std::optional<std::string>& v) { return v ? nlohmann::ordered_json(*v) : nullptr; };
  const nlohmann::ordered_json doc = {{"user_id", s.user_id},
                                      {"token", s.token},
                                      {"plan", s.plan},
                                      {"exp", s.exp},
                                      {"api_base", s.api_base},
                                      {"posthog_key", optional(s.posthog_key)},
                                      {"posthog_host", optional(s.posthog_host)},
                                      {"app_version", optional(s.app_version)}};
  return doc.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Drops the reason for a failure; callers learn only that there is no folder.
std::optional<std::filesystem::path> mcp_data_dir() {
  auto dir = mcp_data_dir_path();
  if (!dir) return std::nullopt;
  return dir.value();
}

std::int64_t unix_now() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  // A clock set before 1970 gives 0 rather than a negative time.
  return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

SessionStatus read_session(const std::filesystem::path& data_dir, std::int64_t now) {
  const std::filesystem::path path = data_dir / kSessionFileName;
  // Non-blocking, so that a pipe put in the file's place cannot stall the server.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  // Any failure to open counts as Missing, not just an absent file; denied access looks the same
  // to the caller.
  if (fd < 0) return {SessionState::Missing, {}};
  std::string content;
  char buffer[8192];
  bool failed = false;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      content.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      failed = true;
      break;
    }
  }
  ::close(fd);
  // A failed read discards what was collected, so half a record is never parsed. A directory in
  // the file's place can end here, since opening it for reading may succeed while reading it
  // fails.
  if (failed) return {SessionState::Missing, {}};
  auto parsed = parse_session(content);
  if (!parsed) return {SessionState::Invalid, {}};
  Session& s = parsed.value();
  // The plan may be empty; these three may not.
  if (s.user_id.empty() || s.token.empty() || s.api_base.empty()) return {SessionState::Invalid, {}};
  // The expiry second itself is already too late: with exp 1000 the session is valid at 999 and
  // expired at 1000.
  if (now >= s.exp) return {SessionState::Expired, {}};
  return {SessionState::Valid, std::move(s)};
}

// Compares spelling only, without touching the disk. "/a/b/" equals "/a//b", but a symbolic link
// and its target differ, as do "/a/../b" and "/b".
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
  return path_elements(a) == path_elements(b);
}

std::string os_error_text(int error_number) {
  return fmt::format("{} (os error {})", std::strerror(error_number), error_number);
}

}  // namespace vokt::mcp
