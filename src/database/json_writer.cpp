/*
 * Builds JSON text by appending to one string, with commas and colons placed by a small state
 * machine. Each value and each key first passes before_value, which decides on a comma from the
 * innermost open container and from whether a key has just been written. Nesting is not checked,
 * so the caller has to pair each begin with its end and follow each key with one value. Numbers
 * are laid out by hand from their shortest scientific digits.
 */
#include "database/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include "lib/core/utf8.h"

namespace vokt {
namespace {

// Lays out the shortest digits the way the page's JSON has always looked: plain decimal for
// moderate magnitudes (whole numbers keep ".0"), otherwise "1e21" / "1.5e-7".
template <typename F>
std::string format_shortest(F value, int max_int_digits, int min_frac_exponent) {
  // JSON has no NaN or infinity, and the digit parsing below expects a number.
  if (!std::isfinite(value)) return "null";
  char buf[64];
  // Without a precision, to_chars gives the fewest digits that read back to the same value: 1234.5
  // becomes "1.2345e+03". That splits into digits "12345" and exponent 3, so kk is 4 and k is -1.
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));

  std::string out;
  std::size_t pos = 0;
  if (!sci.empty() && sci[0] == '-') {
    out.push_back('-');
    pos = 1;
  }
  std::string digits;
  for (; pos < sci.size() && sci[pos] != 'e'; ++pos) {
    if (sci[pos] != '.') digits.push_back(sci[pos]);
  }
  int exponent = 0;
  if (pos < sci.size()) {
    std::string_view exp_text = sci.substr(pos + 1);
    // from_chars does not accept a leading plus sign.
    if (!exp_text.empty() && exp_text[0] == '+') exp_text.remove_prefix(1);
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  }
  const int length = static_cast<int>(digits.size());
  const int kk = exponent + 1;  // digits before the decimal point
  const int k = kk - length;    // power of ten of the last digit

  // Whole numbers: 100 has digits "1", kk 3 and k 2, giving "100.0". Zero has digits "0" and kk 1,
  // giving "0.0".
  if (k >= 0 && kk <= max_int_digits) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= max_int_digits) {
    // The point falls inside the digits: "12345" with kk 4 gives "1234.5".
    out.append(digits, 0, static_cast<std::size_t>(kk));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(kk), std::string::npos);
  } else if (kk > min_frac_exponent && kk <= 0) {
    // Small fractions: 0.008 has digits "8" and kk -2, so two zeros follow the point.
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    // Outside the limits one digit stands before the point: "15" with kk -6 gives "1.5e-7", and a
    // single digit gets no point.
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out.append(digits, 1, std::string::npos);
    }
    out.push_back('e');
    out += std::to_string(kk - 1);
  }
  return out;
}

}  // namespace

// For doubles 1e15 (kk 16) is still written out and 1e16 is not; 0.00001 (kk -4) is plain and 1e-6
// is not. Floats turn to exponents earlier at the top and one decimal place later at the bottom.
std::string format_f64(double value) { return format_shortest(value, 16, -5); }
std::string format_f32(float value) { return format_shortest(value, 13, -6); }

// Clean bytes are copied in whole runs: `i` scans ahead, and the pending run is flushed before
// each escape or replacement and once more at the end.
void append_json_string(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t i = 0;
  std::size_t run = 0;  // start of the pending run of bytes that need no escape
  const auto flush = [&](std::size_t end) { out.append(text.data() + run, end - run); };
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const Utf8Step step = utf8_step(text, i);
      if (step.valid) {
        i += step.length;
        continue;
      }
      flush(i);
      // These are the UTF-8 bytes of U+FFFD, one for each invalid step.
      out += "\xEF\xBF\xBD";
      i += step.length;
      run = i;
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    flush(i);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 0xF]);
    }
    run = ++i;
  }
  flush(i);
  out.push_back('"');
}

// In {"a":1,"b":2} the key "b" finds a value already written and adds the comma; the 2 comes right
// after a key, so it adds nothing and clears the flag. At the top level no container is open and
// no comma is written.
void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!has_value_.empty()) {
    if (has_value_.back()) out_.push_back(',');
    has_value_.back() = true;
  }
}

JsonWriter& JsonWriter::begin_object() {
  before_value();
  out_.push_back('{');
  has_value_.push_back(false);
  return *this;
}

// Needs an open container, since popping an empty vector is undefined. The parent was already
// marked as holding a value by the matching begin.
JsonWriter& JsonWriter::end_object() {
  out_.push_back('}');
  has_value_.pop_back();
  return *this;
}

JsonWriter& JsonWriter::begin_array() {
  before_value();
  out_.push_back('[');
  has_value_.push_back(false);
  return *this;
}

JsonWriter& JsonWriter::end_array() {
  out_.push_back(']');
  has_value_.pop_back();
  return *this;
}

// The key takes the comma for the whole pair, and after_key_ then keeps its value from adding
// another.
JsonWriter& JsonWriter::key(std::string_view name) {
  before_value();
  append_json_string(out_, name);
  out_.push_back(':');
  after_key_ = true;
  return *this;
}

JsonWriter& JsonWriter::null() {
  before_value();
  out_ += "null";
  return *this;
}

JsonWriter& JsonWriter::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::i64(std::int64_t value) {
  before_value();
  out_ += std::to_string(value);
  return *this;
}

JsonWriter& JsonWriter::u64(std::uint64_t value) {
  before_value();
  out_ += std::to_string(value);
  return *this;
}

JsonWriter& JsonWriter::f64(double value) {
  before_value();
  out_ += format_f64(value);
  return *this;
}

JsonWriter& JsonWriter::f32(float value) {
  before_value();
  out_ += format_f32(value);
  return *this;
}

JsonWriter& JsonWriter::string(std::string_view value) {
  before_value();
  append_json_string(out_, value);
  return *this;
}

// The text goes in unchecked and unescaped, so malformed input makes the whole output malformed.
JsonWriter& JsonWriter::raw(std::string_view json) {
  before_value();
  out_ += json;
  return *this;
}

// An absent value is written as null and not skipped, because a key already written must get its
// value.
JsonWriter& JsonWriter::opt_i64(const std::optional<std::int64_t>& value) { return value ? i64(*value) : null(); }

JsonWriter& JsonWriter::opt_i32(const std::optional<std::int32_t>& value) { return value ? i64(*value) : null(); }

JsonWriter& JsonWriter::opt_u64(const std::optional<std::uint64_t>& value) { return value ? u64(*value) : null(); }

JsonWriter& JsonWriter::opt_string(const std::optional<std::string>& value) { return value ? string(*value) : null(); }

}  // namespace vokt
