#pragma once
// How the tool bodies read their arguments. The arguments are the request's "arguments" object
// (an empty object when absent); a value of the wrong type for a count falls back to the default.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/core/result.h"

namespace vokt::mcp {

// A count counts only when written as a whole number without sign, fraction or exponent.
std::optional<std::uint64_t> read_count(const nlohmann::json& args, std::string_view key);

// "limit": the given count capped at `max`, else `fallback`. 0 stays 0.
std::uint64_t read_limit(const nlohmann::json& args, std::uint64_t fallback, std::uint64_t max);
std::uint64_t read_offset(const nlohmann::json& args);

// Turns are wanted only for the exact JSON string "turns".
bool wants_turns(const nlohmann::json& args);

// The "query" string (empty when absent or not a string), trimmed.
std::string read_query(const nlohmann::json& args);

Result<std::int64_t> parse_meeting_id(const nlohmann::json& args);

// Absent (or not a string): nothing. A date-shaped string: the text. Else the error text.
Result<std::optional<std::string>> parse_date_arg(const nlohmann::json& args, std::string_view key);

}  // namespace vokt::mcp
