#pragma once
// Reading the records taken from command arguments (Recording, list of Segment, LeftoverMarker)
// and the scalar arguments.
//
// Readers accept an object with exact snake_case keys (unknown keys ignored, a repeated key
// refused) or an array in field order, and answer the error texts of the JSON layer ("missing
// field `x`", "duplicate field `x`", "invalid type: ..., expected ...", "invalid length N,
// expected ...", "invalid value: ..., expected ...").

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "database/records.h"
#include "lib/core/result.h"

namespace vokt {

// Parses JSON text into a DOM that keeps repeated object keys as separate entries, in order
// (lookups with find()/at() see the first one), so that the readers below can refuse them.
// Command arguments should be parsed with this. The error is the parser's message.
Result<nlohmann::ordered_json> parse_json_keeping_duplicates(std::string_view text);

Result<Recording> read_recording(const nlohmann::ordered_json& value);
Result<Segment> read_segment(const nlohmann::ordered_json& value);
// A JSON array whose elements are each read as a Segment.
Result<std::vector<Segment>> read_segments(const nlohmann::ordered_json& value);
Result<LeftoverMarker> read_leftover_marker(const nlohmann::ordered_json& value);
// Null (or no value at all: nullptr) reads as no marker.
Result<std::optional<LeftoverMarker>> read_optional_leftover_marker(const nlohmann::ordered_json* value);

// Scalar readers with the same error texts, for command arguments of these types.
namespace json_read {
Result<std::int64_t> i64(const nlohmann::ordered_json& v);
Result<std::int32_t> i32(const nlohmann::ordered_json& v);
Result<std::uint64_t> u64(const nlohmann::ordered_json& v);
Result<std::uint32_t> u32(const nlohmann::ordered_json& v);
Result<double> f64(const nlohmann::ordered_json& v);
Result<float> f32(const nlohmann::ordered_json& v);
Result<bool> boolean(const nlohmann::ordered_json& v);
Result<std::string> string(const nlohmann::ordered_json& v);
// "invalid type: {what v is}, expected {expected}"
std::string invalid_type(const nlohmann::ordered_json& v, std::string_view expected);
// How the JSON layer names a value in its errors: "null", "boolean `true`", "integer `5`",
// "floating point `3.5`", "string \"abc\"", "sequence", "map".
std::string describe(const nlohmann::ordered_json& v);
}  // namespace json_read

}  // namespace vokt
