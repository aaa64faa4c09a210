/*
 * Reads tool arguments out of a JSON object and turns them into checked C++ values. Every reader
 * looks its key up through one helper, which treats a non-object like an object without the key.
 * Counts, the format and the query fall back quietly when the value is unusable, whereas a bad
 * meeting id or a misshapen date string gives an error text for the client.
 */
#include "mcp/args.h"

#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "mcp/text.h"

namespace vokt::mcp {
namespace {

// The pointer leads into `args`, so it is valid only while that object lives unchanged.
const nlohmann::json* member(const nlohmann::json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  const auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<std::uint64_t> read_count(const nlohmann::json& args, std::string_view key) {
  const auto* value = member(args, key);
  // The JSON parser stores 5 as unsigned, -5 as signed and 5.0 as a float, so only the first
  // passes. A whole number above 64 bits becomes a float and is refused too.
  if (value == nullptr || !value->is_number_unsigned()) return std::nullopt;
  return value->get<std::uint64_t>();
}

std::uint64_t read_limit(const nlohmann::json& args, std::uint64_t fallback, std::uint64_t max) {
  const auto value = read_count(args, "limit");
  if (!value) return fallback;
  // With max 100, a limit of 500 gives 100 and 20 stays 20.
  return *value < max ? *value : max;
}

std::uint64_t read_offset(const nlohmann::json& args) { return read_count(args, "offset").value_or(0); }

bool wants_turns(const nlohmann::json& args) {
  const auto* value = member(args, "format");
  return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == "turns";
}

std::string read_query(const nlohmann::json& args) {
  const auto* value = member(args, "query");
  if (value == nullptr || !value->is_string()) return {};
  return std::string(trim(value->get_ref<const std::string&>()));
}

Result<std::int64_t> parse_meeting_id(const nlohmann::json& args) {
  const auto* value = member(args, "id");
  if (value == nullptr || !(value->is_number() || value->is_string())) {
    return Error{"id saknas. Hämta id med vokt_list_meetings eller vokt_search_meetings."};
  }
  // is_number_integer is true for unsigned values as well. The second test leaves the signed ones,
  // which fit the result type without a range check.
  if (value->is_number_integer() && !value->is_number_unsigned()) return value->get<std::int64_t>();
  if (value->is_number_unsigned()) {
    const auto u = value->get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(u);
    }
    return Error{"id ska vara ett heltal."};
  }
  if (value->is_number_float()) return Error{"id ska vara ett heltal."};

  // All number kinds have returned by now, so the value is a string and get_ref cannot throw.
  const auto& raw = value->get_ref<const std::string&>();
  const Error wrong{fmt::format("id ska vara ett mötes-id, fick \"{}\".", raw)};
  std::string_view text = trim(raw);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return wrong;
  // One sign was removed above, so "+-5" stops here at the second, as do inner spaces and
  // fractions.
  for (const char c : text) {
    if (!is_ascii_digit(c)) return wrong;
  }
  std::uint64_t magnitude = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  // With only digits left, this fails when the number exceeds 64 unsigned bits.
  if (ec != std::errc{} || ptr != text.data() + text.size()) return wrong;
  constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (!negative) {
    if (magnitude > max) return wrong;
    return static_cast<std::int64_t>(magnitude);
  }
  // The negative range reaches one further than the positive. 9223372036854775808 has no positive
  // int64 form to negate, so the minimum is returned directly.
  if (magnitude > max + 1) return wrong;
  if (magnitude == max + 1) return std::numeric_limits<std::int64_t>::min();
  return -static_cast<std::int64_t>(magnitude);
}

Result<std::optional<std::string>> parse_date_arg(const nlohmann::json& args, std::string_view key) {
  const auto* value = member(args, key);
  if (value == nullptr || !value->is_string()) return std::optional<std::string>{};
  const auto& text = value->get_ref<const std::string&>();
  // Only the shape is tested, in bytes: "2024-01-05" passes, while "2024-1-5" has 8 bytes and
  // fails. The loop stops at the first mismatch.
  bool shaped = text.size() == 10;
  for (std::size_t i = 0; shaped && i < text.size(); ++i) {
    shaped = (i == 4 || i == 7) ? text[i] == '-' : is_ascii_digit(text[i]);
  }
  if (!shaped) return Error{fmt::format("{} ska vara ett datum som ÅÅÅÅ-MM-DD, fick \"{}\".", key, text)};
  return std::optional<std::string>{text};
}

}  // namespace vokt::mcp
