#pragma once
// Compact JSON text with the number forms the page expects: the shortest decimal text that
// reads back to the same value (32-bit floats at 32-bit precision), whole numbers with a
// trailing ".0", non-finite values as null, non-ASCII text written as UTF-8.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vokt {

// Shortest round-trip text of a finite value ("0.008", "3.0", "1e21", "1.5e-7");
// "null" for NaN and infinities.
std::string format_f64(double value);
std::string format_f32(float value);

// Appends `text` as a JSON string literal. Invalid UTF-8 is replaced by U+FFFD.
void append_json_string(std::string& out, std::string_view text);

class JsonWriter {
 public:
  JsonWriter& begin_object();
  JsonWriter& end_object();
  JsonWriter& begin_array();
  JsonWriter& end_array();
  JsonWriter& key(std::string_view name);

  JsonWriter& null();
  JsonWriter& boolean(bool value);
  JsonWriter& i64(std::int64_t value);
  JsonWriter& u64(std::uint64_t value);
  JsonWriter& f64(double value);
  JsonWriter& f32(float value);
  JsonWriter& string(std::string_view value);
  // Inserts already formed JSON text as one value.
  JsonWriter& raw(std::string_view json);

  JsonWriter& opt_i64(const std::optional<std::int64_t>& value);
  JsonWriter& opt_i32(const std::optional<std::int32_t>& value);
  JsonWriter& opt_u64(const std::optional<std::uint64_t>& value);
  JsonWriter& opt_string(const std::optional<std::string>& value);

  const std::string& text() const& { return out_; }
  std::string text() && { return std::move(out_); }

 private:
  void before_value();

  std::string out_;
  // One entry per open container: whether a value was written in it yet.
  std::vector<bool> has_value_;
  bool after_key_ = false;
};

}  // namespace vokt
